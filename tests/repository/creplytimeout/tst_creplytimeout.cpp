/*
 * Tests CReplyTimeout against replies from a local repository server. A reply given the Silence
 * answer must finish with OperationCanceledError once a 100 ms time-out runs out. A reply that has
 * already finished must keep its data and state when the time-out fires. The time-out object must
 * be a child of its reply, so deleting the reply deletes it too. Each test sets its server answers
 * afresh, because init clears the answers earlier tests left behind.
 */
#include "CReplyTimeout.h"
#include "CTestRepositoryServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class tst_CReplyTimeout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void closesRunningReplyWhenTimeIsUp();
    void leavesFinishedReplyAlone();
    void diesWithItsReply();

private:
    QNetworkReply* Get(const QString& path);

    CTestRepositoryServer m_Server;
    QNetworkAccessManager m_Manager;
};

void tst_CReplyTimeout::initTestCase()
{
    QVERIFY(m_Server.Start());
    // data.txt serves the four bytes "data", which leavesFinishedReplyAlone reads back after the
    // time-out has fired.
    m_Server.SetFile(QStringLiteral("data.txt"), "data");
}

void tst_CReplyTimeout::init()
{
    // Runs before every test, so a Silence answer from one test never reaches the next.
    m_Server.ClearAnswers();
}

QNetworkReply* tst_CReplyTimeout::Get(const QString& path)
{
    return m_Manager.get(QNetworkRequest(QUrl(m_Server.Url(path))));
}

void tst_CReplyTimeout::closesRunningReplyWhenTimeIsUp()
{
    m_Server.SetAnswer(QStringLiteral("data.txt"), TestRepositoryAnswer_t::Silence());
    std::unique_ptr<QNetworkReply> reply(Get(QStringLiteral("data.txt")));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // Never deleted here: its parent is the reply, which the unique_ptr deletes at the end of the
    // test.
    auto* timeout = new CReplyTimeout(reply.get(), 100);
    QCOMPARE(timeout->parent(), reply.get());
    QVERIFY(finished.wait(5000));
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
}

void tst_CReplyTimeout::leavesFinishedReplyAlone()
{
    std::unique_ptr<QNetworkReply> reply(Get(QStringLiteral("data.txt")));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);

    // The time-out is fired by hand, by slot name, on a reply that has already finished;
    // invokeMethod returns false if there is no invokable named timeout.
    QPointer<CReplyTimeout> timeout = new CReplyTimeout(reply.get(), 0);
    QVERIFY(QMetaObject::invokeMethod(timeout, "timeout"));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(reply->isOpen());
    QCOMPARE(reply->readAll(), QByteArray("data"));
    QCOMPARE(finished.count(), 1);
    // The QPointer would be null had the time-out object been deleted, so this proves it is still
    // alive.
    QVERIFY(timeout);
}

void tst_CReplyTimeout::diesWithItsReply()
{
    m_Server.SetAnswer(QStringLiteral("data.txt"), TestRepositoryAnswer_t::Silence());
    QNetworkReply* reply = Get(QStringLiteral("data.txt"));
    QPointer<CReplyTimeout> timeout = new CReplyTimeout(reply, 60000);
    // The request function relies on this: the reply owns its time-out.
    QCOMPARE(timeout->parent(), static_cast<QObject*>(reply));
    reply->abort();
    delete reply;
    // QPointer turns null when its QObject is destroyed, so this proves the child went with its
    // parent.
    QVERIFY(timeout.isNull());
}

QTEST_MAIN(tst_CReplyTimeout)
#include "tst_creplytimeout.moc"

// The update-run fixture, walked with the real repository client and read back through
// the keyboard's own model: what it serves must be what the engine's tests expect.
#include "UpdateRunFixture.h"

#include "CKordalisRepositoryHttpClient.h"
#include "KtfImageBuilder.h"

#include <QSignalSpy>
#include <QtTest>

class tst_UpdateRunFixture : public QObject
{
    Q_OBJECT

private slots:
    void servesTheTreeARunWalks();
    void knobsChangeWhatIsServed();
    void expectedFlashCoversInstalledLanguagesAnd202();
};

namespace {

// Asks for file 0, 1, 2 and so on until DownloadFile returns false, and decodes each file's base64
// data under the name the client reports for it.
QMap<QString, QByteArray> downloadAll(CKordalisRepositoryHttpClient& client)
{
    QMap<QString, QByteArray> files;
    for (int i = 0; client.DownloadFile(i, nullptr); ++i)
        files.insert(client.m_CurrentFile.name, QByteArray::fromBase64(client.m_CurrentFile.data));
    return files;
}

} // namespace

void tst_UpdateRunFixture::servesTheTreeARunWalks()
{
    UpdateRunFixture fixture;
    QVERIFY(fixture.isValid());
    CKordalisRepositoryHttpClient client;
    client.SetServerUrl(fixture.repositoryAddress());
    // The client lists the base directory first, and 0 is the return expected from that listing.
    QCOMPARE(client.RequestFileList(), 0);
    const QMap<QString, QByteArray> languages = downloadAll(client);
    QCOMPARE(languages, fixture.languageFiles());
    QCOMPARE(languages.size(), 6);
    for (const quint16 id : {150, 180, 200, 202, 265, 282}) {
        const QByteArray image = languages.value(UpdateRunFixture::languageFileName(id));
        QVERIFY(KtfImageBuilder::isValidImage(image));
        QCOMPARE(KtfImageBuilder::languageIdField(image), id);
        // The repository's image must differ from the keyboard's for the same id, so that a file
        // left unwritten shows in a flash comparison.
        QVERIFY(image != fixture.keyboard()->languageFile(id));
    }

    client.ChangeDirectory(UpdateRunFixture::SystemImagesDirectory);
    const QMap<QString, QByteArray> images = downloadAll(client);
    // The keys come back in name order, and the "0-" and "1-" prefixes put the string table first.
    QCOMPARE(images.keys(),
             QStringList({UpdateRunFixture::StringTableName, UpdateRunFixture::U2kcTableName}));
    // The first byte of each decoded image is compared with its image type.
    QCOMPARE(quint8(images.first().at(0)), KtfImageBuilder::StringTableImageType);
    QCOMPARE(quint8(images.last().at(0)), KtfImageBuilder::U2kcTableImageType);
    QSignalSpy listed(&client, &CKordalisRepositoryHttpClient::sig_FileListAvailable);
    // The relative path moves from SystemImages to the sibling Firmware directory. The spy shows
    // exactly one listing arrived, holding only the firmware file.
    client.ChangeDirectory(QStringLiteral("../Firmware"));
    QCOMPARE(listed.size(), 1);
    QCOMPARE(client.m_FileList.keys(), QStringList({UpdateRunFixture::FirmwareName}));

    // The log is relative to the base: the first request is the root listing and the last is the
    // Firmware listing.
    QCOMPARE(fixture.requestedPaths().first(), QStringLiteral("filelist.php"));
    QCOMPARE(fixture.requestedPaths().last(), QStringLiteral("Firmware/filelist.php"));
}

void tst_UpdateRunFixture::knobsChangeWhatIsServed()
{
    UpdateRunFixture fixture;
    // All knobs are applied before the client connects, and each republishes or sets an answer at
    // once.
    fixture.removeLanguageFile(150);
    fixture.corruptLanguageFile(180);
    fixture.keepSingleSystemImage();
    fixture.setStringTableType(7);
    fixture.failRequest(QStringLiteral("language-282.ktf"), 500);
    CKordalisRepositoryHttpClient client;
    client.SetServerUrl(fixture.repositoryAddress());
    client.RequestFileList();
    // A removed file is missing from the listing as well, because publish rebuilds every
    // filelist.php.
    QVERIFY(!client.m_FileList.contains(UpdateRunFixture::languageFileName(150)));
    QSignalSpy finished(&client, &CKordalisRepositoryHttpClient::sig_DownloadFinished);
    const QMap<QString, QByteArray> languages = downloadAll(client);
    // One flipped byte is enough for the image to fail its check.
    QVERIFY(
        !KtfImageBuilder::isValidImage(languages.value(UpdateRunFixture::languageFileName(180))));
    // The 500 answer leaves no data for this file.
    QVERIFY(languages.value(UpdateRunFixture::languageFileName(282)).isEmpty());
    // Checks the first argument of the last finished signal.
    QCOMPARE(finished.last().first().toBool(), true);

    client.ChangeDirectory(UpdateRunFixture::SystemImagesDirectory);
    const QMap<QString, QByteArray> images = downloadAll(client);
    QCOMPARE(images.size(), 1);
    // Type byte 7 from setStringTableType, and the image still passes its check.
    QCOMPARE(quint8(images.first().at(0)), quint8(7));
    QVERIFY(KtfImageBuilder::isValidImage(images.first()));
}

void tst_UpdateRunFixture::expectedFlashCoversInstalledLanguagesAnd202()
{
    UpdateRunFixture fixture;
    // The default installed languages {180, 200, 265}, with 202 appended after 200.
    QCOMPARE(fixture.expectedUpdateLanguages(), QList<quint16>({180, 200, 265, 202}));
    const UpdateRunFixture::FlashContents_t expected = fixture.expectedFlashAfterUpdate();
    // The u2kc table (2, 0), the string table (3, 0) and four type-5 language slots, one per
    // expected language, whose indexes come from KeyboardFlash; 202's slot is index 52, as checked
    // below.
    QList<UpdateRunFixture::FileKey_t> changed = {{2, 0},  {3, 0},  {5, 30},
                                                  {5, 50}, {5, 52}, {5, 115}};
    QCOMPARE(UpdateRunFixture::differingFiles(fixture.initialFlash(), expected), changed);
    QCOMPARE(expected.value({5, 52}),
             fixture.languageFiles().value(QStringLiteral("language-202.ktf")));
    // Working out expectations writes nothing to the keyboard: its flash still equals the
    // snapshot.
    QCOMPARE(fixture.flash(), fixture.initialFlash());
}

QTEST_MAIN(tst_UpdateRunFixture)
#include "tst_updaterunfixture.moc"

/*
 * Checks with Qt Test that CHttpUpdateCheckerWidget's meta-object adds nothing to QWidget's and
 * that its cast functions answer only for its own class name and for QWidget. Both slots build
 * real widgets, which need the application object that QTEST_MAIN creates.
 */
#include "CHttpUpdateCheckerWidget.h"

#include <QTest>

class tst_CHttpUpdateCheckerWidget : public QObject
{
    Q_OBJECT

private slots:
    void metaObjectAddsNothingToQWidget();
    void castsToItsOwnClassOnly();
};

void tst_CHttpUpdateCheckerWidget::metaObjectAddsNothingToQWidget()
{
    const QMetaObject& meta = CHttpUpdateCheckerWidget::staticMetaObject;
    QCOMPARE(meta.className(), "CHttpUpdateCheckerWidget");
    QCOMPARE(meta.superClass(), &QWidget::staticMetaObject);
    // methodCount includes inherited methods, so equal counts mean the class declares no signals,
    // slots or invokables of its own.
    QCOMPARE(meta.methodCount(), QWidget::staticMetaObject.methodCount());
    QCOMPARE(meta.propertyCount(), QWidget::staticMetaObject.propertyCount());
    QCOMPARE(meta.enumeratorCount(), QWidget::staticMetaObject.enumeratorCount());
    QCOMPARE(meta.classInfoCount(), 0);
    QCOMPARE(meta.constructorCount(), 0);

    CHttpUpdateCheckerWidget widget;
    QCOMPARE(widget.metaObject(), &meta);
}

void tst_CHttpUpdateCheckerWidget::castsToItsOwnClassOnly()
{
    CHttpUpdateCheckerWidget widget;
    QCOMPARE(widget.qt_metacast("CHttpUpdateCheckerWidget"), static_cast<void*>(&widget));
    QCOMPARE(widget.qt_metacast(nullptr), nullptr);
    // Casting by the base name goes up the superclass chain and returns the address of the QWidget
    // subobject.
    QCOMPARE(widget.qt_metacast("QWidget"), static_cast<void*>(static_cast<QWidget*>(&widget)));
    QCOMPARE(widget.qt_metacast("CSomethingElse"), nullptr);
    QWidget plain;
    QCOMPARE(qobject_cast<CHttpUpdateCheckerWidget*>(&plain), nullptr);
}

QTEST_MAIN(tst_CHttpUpdateCheckerWidget)
#include "tst_chttpupdatecheckerwidget.moc"

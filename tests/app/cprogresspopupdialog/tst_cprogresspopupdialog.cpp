// The progress pop-up dialog: its form, the message log that every show
// empties, the delayed hide and the texts after a language change.
#include "CProgressPopupDialog.h"

#include "FormLayoutPlace.h"
#include "TaggingTranslator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QtTest>

class tst_CProgressPopupDialog : public QObject
{
    Q_OBJECT

private slots:
    void formWidgetsAndPlaces_data();
    void formWidgetsAndPlaces();
    void dialogSettings();
    void buttonRowHoldsSpacerThenHiddenCancel();
    void waitAnimationRunsInIndicator();
    void everyShowStartsWithEmptyLog();
    void delayedHideHidesWhateverWasShownInBetween();
    void languageChangeSetsTextsAgain();
};

// Each row names a child object, its class, and its place in the dialog's gridLayout. Every place
// spans one row.
void tst_CProgressPopupDialog::formWidgetsAndPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("columnSpan");

    QTest::newRow("label_2") << "label_2" << QByteArray("QLabel") << 0 << 1 << 1;
    QTest::newRow("labelIndicator") << "labelIndicator" << QByteArray("QLabel") << 1 << 0 << 1;
    QTest::newRow("plainTextEdit") << "plainTextEdit" << QByteArray("QPlainTextEdit") << 1 << 1
                                   << 1;
    QTest::newRow("horizontalLayout") << "horizontalLayout" << QByteArray("QHBoxLayout") << 2 << 0
                                      << 2;
}

void tst_CProgressPopupDialog::formWidgetsAndPlaces()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, columnSpan);

    CProgressPopupDialog dialog;
    // The object is looked up as a QObject, so the nested horizontalLayout is found too;
    // PlaceInGrid matches layouts as well as widgets.
    QObject* object = dialog.findChild<QObject*>(name);
    QVERIFY2(object, qPrintable(name));
    QCOMPARE(QByteArray(object->metaObject()->className()), className);

    QGridLayout* grid = FindGridLayout(&dialog, "gridLayout");
    QVERIFY(grid);
    // gridLayout must be the dialog's own top-level layout, not one nested deeper.
    QCOMPARE(grid->parentWidget(), static_cast<QWidget*>(&dialog));
    FormLayoutPlace expected;
    expected.row = row;
    expected.column = column;
    expected.rowSpan = 1;
    expected.columnSpan = columnSpan;
    QCOMPARE(PlaceInGrid(grid, object), expected);
}

void tst_CProgressPopupDialog::dialogSettings()
{
    CProgressPopupDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("CProgressPopupDialog"));
    // The window title, modality, size and label texts are the form's untranslated values.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Work in progress"));
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    QCOMPARE(dialog.size(), QSize(380, 203));
    // The form names an icon that no resource bundle holds.
    QVERIFY(dialog.windowIcon().pixmap(32, 32).isNull());
    QCOMPARE(dialog.findChild<QLabel*>("label_2")->text(), QStringLiteral("Progress:"));
    QCOMPARE(dialog.findChild<QLabel*>("labelIndicator")->alignment(), Qt::AlignCenter);
}

void tst_CProgressPopupDialog::buttonRowHoldsSpacerThenHiddenCancel()
{
    CProgressPopupDialog dialog;
    // The dialog is shown, so that isHidden and isVisible reflect the form's own settings.
    dialog.show();
    auto* row = dialog.findChild<QHBoxLayout*>("horizontalLayout");
    auto* cancel = dialog.findChild<QPushButton*>("pushButtonCancel");
    QVERIFY(row && cancel);
    QCOMPARE(row->count(), 2);
    QSpacerItem* spacer = row->itemAt(0)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(40, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(row->itemAt(1)->widget(), static_cast<QWidget*>(cancel));
    // The spacer's Expanding policy together with the button's zero stretch pushes Cancel to the
    // right edge of the row.
    QCOMPARE(row->stretch(1), 0);

    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(cancel->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(cancel->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QVERIFY(cancel->isHidden());
    // Clicking it by hand (it is hidden) changes nothing.
    cancel->click();
    QVERIFY(dialog.isVisible());
}

void tst_CProgressPopupDialog::waitAnimationRunsInIndicator()
{
    CProgressPopupDialog dialog;
    QMovie* movie = dialog.findChild<QLabel*>("labelIndicator")->movie();
    QVERIFY(movie);
    // The movie is parented to the dialog, so it lives exactly as long as the dialog does.
    QCOMPARE(movie->parent(), static_cast<QObject*>(&dialog));
    QCOMPARE(movie->fileName(), QStringLiteral(":/animations/res/wait.gif"));
    // The animation is already running right after construction, before any show().
    QCOMPARE(movie->state(), QMovie::Running);
    QCOMPARE(movie->frameCount(), 12);
    // The label showed the animation's first frame as its pixmap before the movie took over.
    QCOMPARE(movie->currentImage().size(), QSize(32, 32));
}

void tst_CProgressPopupDialog::everyShowStartsWithEmptyLog()
{
    CProgressPopupDialog dialog;
    auto* log = dialog.findChild<QPlainTextEdit*>("plainTextEdit");

    // While shown, each message becomes one line of the log, in the order it was appended.
    dialog.show();
    dialog.slotAppendMessage(QStringLiteral("first"));
    dialog.slotAppendMessage(QStringLiteral("second"));
    QCOMPARE(log->toPlainText(), QStringLiteral("first\nsecond"));

    dialog.hide();
    // Messages appended while the dialog is hidden still go to the log. Only the next show()
    // empties it.
    dialog.slotAppendMessage(QStringLiteral("while hidden"));
    QCOMPARE(log->toPlainText(), QStringLiteral("first\nsecond\nwhile hidden"));
    dialog.show();
    QCOMPARE(log->toPlainText(), QString());
}

void tst_CProgressPopupDialog::delayedHideHidesWhateverWasShownInBetween()
{
    CProgressPopupDialog dialog;
    dialog.show();
    // The clock starts just before the delayed hide is requested, so the elapsed time below bounds
    // the delay from that call.
    QElapsedTimer clock;
    clock.start();
    dialog.slot_DelayHide();
    // A hide and show in between does not cancel the pending hide: the dialog ends up hidden
    // anyway.
    dialog.hide();
    dialog.show();
    QVERIFY(dialog.isVisible());

    // The generous timeout only bounds a slow run. The lower bound on the elapsed time is checked
    // separately.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 10000);
    // The hide must not come before 1800 ms have passed since slot_DelayHide was called.
    QVERIFY2(clock.elapsed() >= 1800, qPrintable(QString::number(clock.elapsed())));
}

void tst_CProgressPopupDialog::languageChangeSetsTextsAgain()
{
    CProgressPopupDialog dialog;
    auto* label = dialog.findChild<QLabel*>("label_2");
    auto* cancel = dialog.findChild<QPushButton*>("pushButtonCancel");

    TaggingTranslator translator("CProgressPopupDialog");
    // The translator answers only in the dialog's context, so tagged texts show that they were
    // translated there.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // The application hands the language change on to its windows as posted events.
    QTRY_COMPARE(dialog.windowTitle(), TaggingTranslator::Tagged(QStringLiteral("Work in progress")));
    // Once the title has changed, the label and button texts are expected to have been set in the
    // same pass.
    QCOMPARE(label->text(), TaggingTranslator::Tagged(QStringLiteral("Progress:")));
    QCOMPARE(cancel->text(), TaggingTranslator::Tagged(QStringLiteral("Cancel")));

    // Removing the translator triggers another language change, which puts the form's source texts
    // back.
    QVERIFY(QCoreApplication::removeTranslator(&translator));
    QTRY_COMPARE(dialog.windowTitle(), QStringLiteral("Work in progress"));
    QCOMPARE(label->text(), QStringLiteral("Progress:"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
}

// QTEST_MAIN creates the application and runs each private slot as a test.
QTEST_MAIN(tst_CProgressPopupDialog)
#include "tst_cprogresspopupdialog.moc"

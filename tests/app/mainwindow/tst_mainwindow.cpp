// The main window: its form, and the window driven with its real engine
// against the simulated keyboard and the test repository server: the button
// cycle, the log, the serial number, the language table with its flags and
// bars, the status label, a Retry after an error, and the heartbeat LED.
#include "MainWindow.h"

#include "CLed.h"
#include "FormLayoutPlace.h"
#include "TaggingTranslator.h"
#include "UpdateRunFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QTextFrame>
#include <QtTest>

#include <memory>

namespace {

// The last log line of a run that ends with the device up to date.
const QString Verdict = QStringLiteral("YOUR KORDALIS ZORBEL IS NOW UP-TO-DATE !!!");
// The following texts appear both in the status label and as the last log line of a run that ends
// in that error.
const QString NotFoundText =
    QStringLiteral("Kordalis not found. Make sure it is connected and hit the Retry-button.");
const QString DeviceLostText =
    QStringLiteral("Kordalis connection lost. Please hit the Retry-button.");
const QString InternetLostText =
    QStringLiteral("Internet connection lost. Please hit the Retry-button.");
const QString MissingText =
    QStringLiteral("A file was missing or corrupted. Please hit the Retry-button.");
// The status label's text for a window that is idle and has not run yet.
const QString ReadyText = QStringLiteral("Ready to install/update your Kordalis!");
// Resource paths of the flag images. Flags are identified by comparing images, since a label keeps
// only the pixmap.
const char* const RedFlag = ":/icons/res/flag_red.gif";
const char* const GreenFlag = ":/icons/res/flag_green.gif";
// A whole run against the local repository takes well under a second; this
// bounds a loaded, sanitized run.
const int RunTimeoutMs = 60000;

// The window with its engine pointed at the fixture's repository. The fixture
// is declared first: its keyboard and server outlive the window.
struct Rig
{
    explicit Rig(const UpdateRunOptions& options = UpdateRunOptions())
        : fixture(options), window(std::make_unique<MainWindow>())
    {
        // The repository address is set before the window is shown and before any press, so every
        // run fetches from the fixture's server.
        window->GetUpdateEngine().SetRepositoryBaseAddress(fixture.repositoryAddress());
        window->show();
    }

    CUpdateEngine& engine() { return window->GetUpdateEngine(); }
    // The one button that moves through Next, Close and Retry.
    QPushButton* button() const { return window->findChild<QPushButton*>("pushButtonNext"); }
    // The status label belongs to the engine, which the window's status bar shows.
    QLabel* status() { return engine().m_pStatusLabel; }
    QPlainTextEdit* log() const
    {
        return window->findChild<QPlainTextEdit*>("plainTextEditUpdateProgress");
    }
    // An empty log gives a list with one empty string, not an empty list.
    QStringList logLines() const { return log()->toPlainText().split(QLatin1Char('\n')); }
    QString serial() const { return window->findChild<QLabel*>("labelSerialNumber")->text(); }
    QTableWidget* table() const
    {
        return window->findChild<QTableWidget*>("tableWidgetUpdateItems");
    }
    // Page 0 is the introduction, and page 1 is the update page.
    int page() const { return window->findChild<QStackedWidget*>("stackedWidget")->currentIndex(); }
    // The first CLed below the window: the status bar's LED.
    CLed* led() const { return window->findChild<CLed*>(); }

    // A real mouse click, which a disabled button ignores.
    void press() { QTest::mouseClick(button(), Qt::LeftButton); }
    // Presses the button and waits until the run ends (the button comes back).
    bool pressAndWaitForEnd()
    {
        press();
        // Events are processed while waiting, which lets the run go on. False after RunTimeoutMs,
        // so the caller's QVERIFY fails.
        return QTest::qWaitFor([this] { return button()->isEnabled(); }, RunTimeoutMs);
    }

    QString barText(int row) const
    {
        // The bar's format string, which carries the language's name. "<no bar>" makes a missing
        // bar fail a comparison visibly.
        auto* bar = qobject_cast<QProgressBar*>(table()->cellWidget(row, 1));
        return bar ? bar->format() : QStringLiteral("<no bar>");
    }
    QProgressBar* bar(int row) const
    {
        return qobject_cast<QProgressBar*>(table()->cellWidget(row, 1));
    }
    bool flagIs(int row, const char* path) const
    {
        // The flag is a QLabel in column 0, beside the progress bar in column 1.
        auto* label = qobject_cast<QLabel*>(table()->cellWidget(row, 0));
        if (!label) {
            return false;
        }
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        const QPixmap shown = label->pixmap();
#else
        const QPixmap shown = label->pixmap(Qt::ReturnByValue);
#endif
        // A null pixmap is no flag. Otherwise it must be pixel-equal to a fresh load of the
        // resource.
        return !shown.isNull() && shown.toImage() == QPixmap(QLatin1String(path)).toImage();
    }

    UpdateRunFixture fixture;
    std::unique_ptr<MainWindow> window;
};

QStringList NamesOf(CUpdateEngine& engine, const QList<quint16>& ids)
{
    QStringList names;
    for (const quint16 id : ids) {
        // value() gives an empty string for an id the engine has no name for.
        names << engine.m_LanguageNames.value(id);
    }
    return names;
}

QString FlagRow(const Rig& rig, int row)
{
    // "none" covers a cell without a label and a label showing some other image.
    if (rig.flagIs(row, RedFlag)) {
        return QStringLiteral("red");
    }
    return rig.flagIs(row, GreenFlag) ? QStringLiteral("green") : QStringLiteral("none");
}

// Calls the private progress slot by name with a direct connection, so its effect is visible on
// return. False if the window has no slot with this signature.
bool InvokeProgress(MainWindow* window, int index, quint64 done, quint64 total)
{
    return QMetaObject::invokeMethod(window, "slot_UpdateUploadProgressLanguageFile",
                                     Qt::DirectConnection, Q_ARG(int, index),
                                     Q_ARG(quint64, done), Q_ARG(quint64, total));
}

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void formWidgetsAndPlaces_data();
    void formWidgetsAndPlaces();
    void windowAndWidgetSettings();
    void statusBarHoldsLedLabelAndBar();
    void introductionText();
    void formTextsAreTranslatedInContextMainWindow();

    void successfulRunThenClose();
    void keyboardMissingThenRetry();
    void retryKeepsTableUntilEngineReportsLanguages();
    void runEndingInErrorOffersRetry_data();
    void runEndingInErrorOffersRetry();
    void languageWithoutNameShowsEmptyBar();
    void perLanguageProgress();
    void progressWithoutARowChangesNothing_data();
    void progressWithoutARowChangesNothing();
    void heartbeatDrivesLed();
    void heartbeatStreamBlinksLed();
    void closingMidRunTearsDownQuietly();
};

// Rows name widgets in the central gridLayout, the introduction page's gridLayout_6 and the update
// page's gridLayout_7. Every place spans one row.
void tst_MainWindow::formWidgetsAndPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("columnSpan");

    QTest::newRow("stackedWidget") << "stackedWidget" << QByteArray("QStackedWidget")
                                   << QByteArray("gridLayout") << 0 << 0 << 2;
    QTest::newRow("pushButtonNext") << "pushButtonNext" << QByteArray("QPushButton")
                                    << QByteArray("gridLayout") << 1 << 1 << 1;
    QTest::newRow("textEditIntroduction") << "textEditIntroduction" << QByteArray("QTextEdit")
                                          << QByteArray("gridLayout_6") << 0 << 0 << 1;
    QTest::newRow("label") << "label" << QByteArray("QLabel") << QByteArray("gridLayout_7") << 0
                           << 0 << 1;
    QTest::newRow("labelSerialNumber") << "labelSerialNumber" << QByteArray("QLabel")
                                       << QByteArray("gridLayout_7") << 0 << 1 << 1;
    QTest::newRow("label_2") << "label_2" << QByteArray("QLabel") << QByteArray("gridLayout_7")
                             << 1 << 0 << 2;
    QTest::newRow("tableWidgetUpdateItems") << "tableWidgetUpdateItems"
                                            << QByteArray("QTableWidget")
                                            << QByteArray("gridLayout_7") << 2 << 0 << 2;
    QTest::newRow("label_3") << "label_3" << QByteArray("QLabel") << QByteArray("gridLayout_7")
                             << 3 << 0 << 2;
    QTest::newRow("plainTextEditUpdateProgress") << "plainTextEditUpdateProgress"
                                                 << QByteArray("QPlainTextEdit")
                                                 << QByteArray("gridLayout_7") << 4 << 0 << 2;
}

void tst_MainWindow::formWidgetsAndPlaces()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(QByteArray, layout);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, columnSpan);

    MainWindow window;
    QWidget* widget = window.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(QByteArray(widget->metaObject()->className()), className);
    // The grid is looked up by name below the window, so the pages' nested grids are found as
    // well.
    QGridLayout* grid = FindGridLayout(&window, layout);
    QVERIFY2(grid, layout.constData());
    FormLayoutPlace expected;
    expected.row = row;
    expected.column = column;
    expected.rowSpan = 1;
    expected.columnSpan = columnSpan;
    // The widget must sit directly in that grid, at the tabled place.
    QCOMPARE(PlaceInGrid(grid, widget), expected);
}

void tst_MainWindow::windowAndWidgetSettings()
{
    MainWindow window;
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.size(), QSize(600, 550));
    // The minimum size equals the initial size, so the window cannot be made smaller than its
    // form.
    QCOMPARE(window.minimumSize(), QSize(600, 550));
    QCOMPARE(window.windowTitle(), QStringLiteral("Kordalis Update"));
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(window.windowIcon().pixmap(32, 32).toImage(),
             QPixmap(QStringLiteral(":/icons/res/k-icon-32x32.png")).toImage());
    // simplified() folds the style sheet's line breaks and indentation into single spaces before
    // the comparison.
    QCOMPARE(window.styleSheet().simplified(),
             QStringLiteral("CLed { min-width: 20px; max-width: 20px; min-height: 20px; "
                            "max-height: 20px; }"));

    QWidget* central = window.centralWidget();
    QCOMPARE(central->objectName(), QStringLiteral("centralWidget"));
    auto* grid = qobject_cast<QGridLayout*>(central->layout());
    QVERIFY(grid);
    QCOMPARE(grid->objectName(), QStringLiteral("gridLayout"));
    QCOMPARE(grid->spacing(), 6);
    QCOMPARE(grid->contentsMargins(), QMargins(11, 11, 11, 11));
    // Both page layouts keep the spacing of 6 but have no margins, unlike the central grid with
    // its margins of 11.
    for (const char* pageLayout : {"gridLayout_6", "gridLayout_7"}) {
        QGridLayout* page = FindGridLayout(&window, pageLayout);
        QVERIFY2(page, pageLayout);
        QCOMPARE(page->spacing(), 6);
        QCOMPARE(page->contentsMargins(), QMargins(0, 0, 0, 0));
    }
    // The central grid's first spacer sits left of the Next button, in row 1, column 0.
    FormLayoutPlace spacerPlace;
    QSpacerItem* spacer = FirstSpacerInGrid(grid, &spacerPlace);
    QVERIFY(spacer);
    QCOMPARE(spacerPlace.row, 1);
    QCOMPARE(spacerPlace.column, 0);
    QCOMPARE(spacer->sizeHint(), QSize(40, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    auto* stack = window.findChild<QStackedWidget*>("stackedWidget");
    QCOMPARE(stack->count(), 2);
    QCOMPARE(stack->widget(0)->objectName(), QStringLiteral("pageIntroduction"));
    QCOMPARE(stack->widget(1)->objectName(), QStringLiteral("pageUpdate"));
    // The window opens on the introduction page.
    QCOMPARE(stack->currentIndex(), 0);

    auto* button = window.findChild<QPushButton*>("pushButtonNext");
    QCOMPARE(button->text(), QStringLiteral("&Next"));
    // The button is the default, so Enter presses it.
    QVERIFY(button->isDefault());
    QVERIFY(button->isEnabled());

    QCOMPARE(window.findChild<QLabel*>("label")->text(), QStringLiteral("Kordalis ZORBEL #:"));
    auto* serial = window.findChild<QLabel*>("labelSerialNumber");
    QCOMPARE(serial->text(), QStringLiteral("-- serial number --"));
    QCOMPARE(serial->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    QCOMPARE(serial->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(serial->sizePolicy().horizontalStretch(), 0);
    QCOMPARE(window.findChild<QLabel*>("label_2")->text(), QStringLiteral("Installed languages:"));
    QCOMPARE(window.findChild<QLabel*>("label_3")->text(), QStringLiteral("Update progress:"));

    auto* table = window.findChild<QTableWidget*>("tableWidgetUpdateItems");
    // The table is read-only and selects nothing, and both of its headers are hidden.
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
    QVERIFY(table->horizontalHeader()->isHidden());
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QVERIFY(table->verticalHeader()->isHidden());
    QCOMPARE(table->rowCount(), 0);

    QCOMPARE(window.findChild<QTextEdit*>("textEditIntroduction")->textInteractionFlags(),
             Qt::TextSelectableByMouse);
    QCOMPARE(window.findChild<QPlainTextEdit*>("plainTextEditUpdateProgress")
                 ->textInteractionFlags(),
             Qt::TextSelectableByMouse);
}

void tst_MainWindow::statusBarHoldsLedLabelAndBar()
{
    MainWindow window;
    // The window is shown, so that the visibility checks at the end mean the widgets are really on
    // screen.
    window.show();
    QStatusBar* bar = window.statusBar();
    QCOMPARE(bar->objectName(), QStringLiteral("statusBar"));
    CLed* led = window.findChild<CLed*>();
    QVERIFY(led);
    QLabel* label = window.GetUpdateEngine().m_pStatusLabel;
    QProgressBar* progress = window.GetUpdateEngine().m_pProgressBar;
    QVERIFY(label && progress);
    QCOMPARE(label->text(), ReadyText);
    // The LED's own style sheet colours it red. Its minimum and maximum sizes pin it to 20 × 20.
    QCOMPARE(led->styleSheet(),
             QStringLiteral("CLed { color: red; min-width: 20px; max-width: 20px; "
                            "min-height: 20px; max-height: 20px;}"));
    QCOMPARE(led->size(), QSize(20, 20));
    QVERIFY(!led->GetState());

    // The status bar lays its normal widgets out in one box, in order, with their stretch.
    QBoxLayout* box = nullptr;
    const QList<QBoxLayout*> boxes = bar->findChildren<QBoxLayout*>();
    // The box whose index of the LED is not negative holds the LED. The loop keeps the last such
    // box.
    for (QBoxLayout* candidate : boxes) {
        if (candidate->indexOf(led) >= 0) {
            box = candidate;
        }
    }
    QVERIFY(box);
    const int ledIndex = box->indexOf(led);
    QCOMPARE(box->indexOf(label), ledIndex + 1);
    QCOMPARE(box->indexOf(progress), ledIndex + 2);
    // Stretch factors 3, 2 and 1 share the bar's width among LED, label and progress bar in that
    // ratio.
    QCOMPARE(box->stretch(ledIndex), 3);
    QCOMPARE(box->stretch(ledIndex + 1), 2);
    QCOMPARE(box->stretch(ledIndex + 2), 1);
    for (QWidget* widget : {static_cast<QWidget*>(led), static_cast<QWidget*>(label),
                            static_cast<QWidget*>(progress)}) {
        QVERIFY(window.isAncestorOf(widget));
        QVERIFY(widget->isVisible());
    }
}

void tst_MainWindow::introductionText()
{
    MainWindow window;
    QTextDocument* document = window.findChild<QTextEdit*>("textEditIntroduction")->document();
    // The borderless table cell of the form becomes the root frame, with its 4 px margins.
    const QTextFrameFormat root = document->rootFrame()->frameFormat();
    QCOMPARE(root.border(), 0.0);
    QCOMPARE(root.topMargin(), 4.0);
    QCOMPARE(root.bottomMargin(), 4.0);
    QCOMPARE(root.leftMargin(), 4.0);
    QCOMPARE(root.rightMargin(), 4.0);

    // One entry per block of the document, empty paragraphs included. The last block holds only
    // the image's object-replacement character.
    const QStringList paragraphs = {
        QStringLiteral("Dear Kordalis ZORBEL user,"),
        QString(),
        QStringLiteral("This update application allows you to keep your Kordalis ZORBEL up-to-date."),
        QString(),
        QStringLiteral("Your Kordalis ZORBEL is first scanned for installed features and then "
                       "automatically the latest language tables are downloaded from the "
                       "internet and consequently uploaded into your Kordalis ZORBEL."),
        QString(),
        QStringLiteral("Therefore please make sure that:"),
        QStringLiteral("- your Kordalis ZORBEL is connected with a USB cable to your computer."),
        QStringLiteral("- your computer is connected to the internet. "),
        QString(),
        QStringLiteral("Hit the Next-button to proceed..."),
        QString(),
        QString(),
        QString(),
        QString(QChar::ObjectReplacementCharacter),
    };
    QStringList shown;
    QList<QTextBlock> blocks;
    // Blocks are walked from the document's first block, so paragraphs nested in frames still
    // appear in document order.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        shown << block.text();
        blocks << block;
    }
    QCOMPARE(shown, paragraphs);

    for (int i = 0; i < blocks.size(); ++i) {
        const QTextBlockFormat format = blocks[i].blockFormat();
        QCOMPARE(format.topMargin(), 0.0);
        QCOMPARE(format.bottomMargin(), 0.0);
        QCOMPARE(format.indent(), 0);
        // Blocks 7 and 8 are the two "- your …" lines. Block 9 is empty and has no fragments, so
        // its flag is never used.
        const bool bold = i == 7 || i == 8 || i == 9;
        for (auto it = blocks[i].begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat chars = fragment.charFormat();
            // The image fragment is checked for its resource name and its centred block instead of
            // its font.
            if (chars.isImageFormat()) {
                QCOMPARE(chars.toImageFormat().name(), QStringLiteral(":/images/res/k.png"));
                QCOMPARE(blocks[i].blockFormat().alignment() & Qt::AlignHorizontal_Mask,
                         Qt::AlignHCenter);
                continue;
            }
            QCOMPARE(chars.fontPointSize(), 10.0);
            QCOMPARE(chars.font().family(), QStringLiteral("Sans"));
            QCOMPARE(chars.fontWeight() >= QFont::DemiBold, bold);
            // Only the fragment "Next", out of "Hit the Next-button", is italic.
            QCOMPARE(chars.fontItalic(), fragment.text() == QStringLiteral("Next"));
        }
    }
}

void tst_MainWindow::formTextsAreTranslatedInContextMainWindow()
{
    MainWindow window;
    auto* button = window.findChild<QPushButton*>("pushButtonNext");
    auto* serial = window.findChild<QLabel*>("labelSerialNumber");
    // Texts set at run time, which a language change is expected to overwrite with the form's
    // texts.
    button->setText(QStringLiteral("&Retry"));
    serial->setText(QStringLiteral("2013-05-00123"));

    TaggingTranslator translator("MainWindow");
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Wraps a source text as TaggingTranslator would tag it.
    const auto tagged = [](const char* text) { return TaggingTranslator::Tagged(QLatin1String(text)); };
    // The change comes through posted events, so the title is polled before the rest is compared.
    QTRY_COMPARE(window.windowTitle(), tagged("Kordalis Update"));
    QCOMPARE(button->text(), tagged("&Next"));
    // The serial number label is back to the form's placeholder, tagged, and no longer shows the
    // serial number set before.
    QCOMPARE(serial->text(), tagged("-- serial number --"));
    QCOMPARE(window.findChild<QLabel*>("label")->text(), tagged("Kordalis ZORBEL #:"));
    QCOMPARE(window.findChild<QLabel*>("label_2")->text(), tagged("Installed languages:"));
    QCOMPARE(window.findChild<QLabel*>("label_3")->text(), tagged("Update progress:"));
    QVERIFY(window.findChild<QTextEdit*>("textEditIntroduction")
                ->toPlainText()
                .contains(QStringLiteral("[tr] ")));
    // The window's own texts are not translated.
    QCOMPARE(window.GetUpdateEngine().m_pStatusLabel->text(), ReadyText);

    QVERIFY(QCoreApplication::removeTranslator(&translator));
    // After removal, the texts fall back to the form's source texts, and the run-time values set
    // before do not come back.
    QTRY_COMPARE(window.windowTitle(), QStringLiteral("Kordalis Update"));
    QCOMPARE(button->text(), QStringLiteral("&Next"));
    QCOMPARE(serial->text(), QStringLiteral("-- serial number --"));
}

void tst_MainWindow::successfulRunThenClose()
{
    Rig rig;
    QVERIFY(rig.fixture.isValid());
    QSignalSpy restarts(&rig.engine(), &CUpdateEngine::sig_UpdateStateRestart);
    QSignalSpy finishes(&rig.engine(), &CUpdateEngine::sig_UpdateFinish);
    QCOMPARE(rig.status()->text(), ReadyText);

    rig.press();
    // The press clears the status label, switches to Close, disables the button and shows the
    // update page, all before the run goes on.
    QCOMPARE(rig.status()->text(), QString());
    QCOMPARE(rig.button()->text(), QStringLiteral("&Close"));
    QVERIFY(!rig.button()->isEnabled());
    QCOMPARE(rig.page(), 1);
    QCOMPARE(restarts.size(), 1);
    // A disabled button cannot start a second run.
    rig.press();
    QCOMPARE(restarts.size(), 1);

    // The button comes back enabled when the run ends.
    QTRY_VERIFY_WITH_TIMEOUT(rig.button()->isEnabled(), RunTimeoutMs);
    QCOMPARE(finishes.size(), 1);
    QCOMPARE(rig.button()->text(), QStringLiteral("&Close"));
    QCOMPARE(rig.logLines().first(), QStringLiteral("Preparing update process."));
    QVERIFY(rig.logLines().contains(
        QStringLiteral("Kordalis ZORBEL found with serial number: 2013-05-00123")));
    QCOMPARE(rig.logLines().last(), Verdict);
    // The log is scrolled to its end, so the last line is in view.
    QCOMPARE(rig.log()->verticalScrollBar()->value(), rig.log()->verticalScrollBar()->maximum());
    QCOMPARE(rig.serial(), QStringLiteral("2013-05-00123"));
    // Black status text after success, against red after an error.
    QCOMPARE(rig.status()->styleSheet(), QStringLiteral("color: black;"));

    // One row per language to update, 202 added after the scanned ones; every flag stays
    // red and every bar at 0 with the language's name, since the run reports no
    // per-language progress.
    const QList<quint16> languages = {180, 200, 265, 202};
    QCOMPARE(rig.engine().m_UpdateLanguages, (QList<language_id_t>{180, 200, 265, 202}));
    const QStringList names = NamesOf(rig.engine(), languages);
    QCOMPARE(rig.table()->rowCount(), languages.size());
    QCOMPARE(rig.table()->columnCount(), 2);
    for (int row = 0; row < languages.size(); ++row) {
        QVERIFY(!names.at(row).isEmpty());
        QCOMPARE(rig.barText(row), names.at(row));
        QCOMPARE(rig.bar(row)->value(), 0);
        QCOMPARE(rig.bar(row)->text(), names.at(row));
        QVERIFY(rig.bar(row)->styleSheet().startsWith(
            QStringLiteral("QProgressBar { border: 2px solid white;")));
        QCOMPARE(FlagRow(rig, row), QStringLiteral("red"));
        QVERIFY(rig.table()->item(row, 0));
        // Qt 5's header keeps rows at least at its minimum section size.
        QCOMPARE(rig.table()->rowHeight(row),
                 qMax(24, rig.table()->verticalHeader()->minimumSectionSize()));
    }
    QCOMPARE(rig.table()->columnWidth(0),
             qMax(30, rig.table()->horizontalHeader()->minimumSectionSize()));
    // The simulated keyboard's flash must end up as the fixture expects after a complete update.
    QCOMPARE(rig.fixture.flash(), rig.fixture.expectedFlashAfterUpdate());

    // A press on Close hides the window and starts no new run.
    rig.press();
    QVERIFY(!rig.window->isVisible());
    QCOMPARE(rig.status()->text(), QString());
    QCOMPARE(restarts.size(), 1);
}

void tst_MainWindow::keyboardMissingThenRetry()
{
    UpdateRunOptions options;
    // No keyboard is plugged in, so the run ends at the device search.
    options.plugKeyboard = false;
    Rig rig(options);
    QVERIFY(rig.pressAndWaitForEnd());
    QCOMPARE(rig.button()->text(), QStringLiteral("&Retry"));
    QCOMPARE(rig.status()->text(), NotFoundText);
    QCOMPARE(rig.status()->styleSheet(), QStringLiteral("color: red;"));
    QCOMPARE(rig.logLines().last(), NotFoundText);
    QCOMPARE(rig.page(), 1);
    // The run ended before any language was found, so the table has no rows.
    QCOMPARE(rig.table()->rowCount(), 0);

    // The keyboard is plugged in before Retry. The next run's log starts afresh, without the
    // earlier error.
    SimulatedKeyboard::plugInto(rig.fixture.sysfs(), options.keyboard);
    QVERIFY(rig.pressAndWaitForEnd());
    QCOMPARE(rig.button()->text(), QStringLiteral("&Close"));
    QCOMPARE(rig.logLines().first(), QStringLiteral("Preparing update process."));
    QVERIFY(!rig.logLines().contains(NotFoundText));
    QCOMPARE(rig.logLines().last(), Verdict);
    QCOMPARE(rig.serial(), QStringLiteral("2013-05-00123"));
    QCOMPARE(rig.table()->rowCount(), 4);
}

void tst_MainWindow::retryKeepsTableUntilEngineReportsLanguages()
{
    Rig rig;
    // Requests for the file list answer with HTTP status 500, which ends the run as a lost
    // internet connection.
    rig.fixture.failRequest(QStringLiteral("filelist.php"), 500);
    QVERIFY(rig.pressAndWaitForEnd());
    QCOMPARE(rig.button()->text(), QStringLiteral("&Retry"));
    QCOMPARE(rig.status()->text(), InternetLostText);
    QCOMPARE(rig.status()->styleSheet(), QStringLiteral("color: red;"));
    QCOMPARE(rig.logLines().last(), InternetLostText);
    // The failed run still left three rows in the table, and the first row's text is kept to
    // compare after the press.
    QCOMPARE(rig.table()->rowCount(), 3);
    const QString firstName = rig.barText(0);

    // The press resets the engine at once; the table keeps the last run's rows until the
    // engine reports its (now empty) lists.
    rig.fixture.clearAnswers();
    rig.press();
    QCOMPARE(rig.log()->toPlainText(), QString());
    QCOMPARE(rig.serial(), QString());
    QCOMPARE(rig.status()->text(), QString());
    QCOMPARE(rig.table()->rowCount(), 3);
    QCOMPARE(rig.barText(0), firstName);
    // Calls the window's list slot by name, as the engine's report would. The rows are rebuilt
    // from the engine's emptied lists.
    QVERIFY(QMetaObject::invokeMethod(rig.window.get(), "slot_UpdateLanguageFileList"));
    QCOMPARE(rig.table()->rowCount(), 0);

    // With the fault answers cleared, this run completes and fills all four rows.
    QTRY_VERIFY_WITH_TIMEOUT(rig.button()->isEnabled(), RunTimeoutMs);
    QCOMPARE(rig.logLines().last(), Verdict);
    QCOMPARE(rig.table()->rowCount(), 4);
}

void tst_MainWindow::runEndingInErrorOffersRetry_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QStringList>("lastLines");
    QTest::addColumn<int>("rows");

    // A missing file ends the run after the other languages, with the not-up-to-date verdict
    // followed by the error, and all four rows.
    QTest::newRow("file missing")
        << "file missing" << MissingText
        << QStringList({QStringLiteral("YOUR KORDALIS ZORBEL IS NOT UP-TO-DATE !!!"), MissingText})
        << 4;
    // An unplug during the language scan ends the run after the log line for language 200, with
    // two rows.
    QTest::newRow("keyboard unplugged during the language scan")
        << "unplugged at slot 2" << DeviceLostText
        << QStringList({QStringLiteral("Language ID: 200 (1)"), DeviceLostText}) << 2;
}

void tst_MainWindow::runEndingInErrorOffersRetry()
{
    QFETCH(QString, fault);
    QFETCH(QString, statusText);
    QFETCH(QStringList, lastLines);
    QFETCH(int, rows);

    Rig rig;
    if (fault == QLatin1String("file missing")) {
        // The file for language 265 is removed from the repository.
        rig.fixture.removeLanguageFile(265);
    } else {
        // The fault is built to skip the first two commands 0x21 and unplug the keyboard once, on
        // the next one.
        rig.fixture.keyboard()->addFault(
            KeyboardFault::unplug().onCommand(0x21).skipFirst(2).times(1));
    }
    QVERIFY(rig.pressAndWaitForEnd());
    QCOMPARE(rig.button()->text(), QStringLiteral("&Retry"));
    QCOMPARE(rig.status()->text(), statusText);
    QCOMPARE(rig.status()->styleSheet(), QStringLiteral("color: red;"));
    const QStringList lines = rig.logLines();
    // Only the last lines of the log are compared, as many as the row lists.
    QCOMPARE(lines.mid(lines.size() - lastLines.size()), lastLines);
    QVERIFY(!lines.contains(Verdict));
    if (fault == QLatin1String("file missing")) {
        // The missing-file message names the language by the engine's name for 265.
        QVERIFY(lines.contains(QStringLiteral("File for %1 was missing!")
                                   .arg(rig.engine().m_LanguageNames.value(265))));
    }
    QCOMPARE(rig.table()->rowCount(), rows);
    for (int row = 0; row < rows; ++row) {
        // No language reached completion, so every flag stays red.
        QCOMPARE(FlagRow(rig, row), QStringLiteral("red"));
    }
}

void tst_MainWindow::languageWithoutNameShowsEmptyBar()
{
    // 300 lies outside the device's language table, so the engine knows no name for it.
    UpdateRunOptions options;
    options.keyboard.installedLanguages = {180, 300};
    Rig rig(options);
    // The engine has no name for 300 before the run.
    QVERIFY(!rig.engine().m_LanguageNames.contains(300));
    QVERIFY(rig.pressAndWaitForEnd());
    QCOMPARE(rig.engine().m_UpdateLanguages, (QList<language_id_t>{180, 300}));
    QCOMPARE(rig.table()->rowCount(), 2);
    QCOMPARE(rig.barText(0), rig.engine().m_LanguageNames.value(180));
    // The row for 300 still gets a bar, with an empty format and an empty text.
    QCOMPARE(rig.barText(1), QString());
    QCOMPARE(rig.bar(1)->text(), QString());
    QCOMPARE(FlagRow(rig, 1), QStringLiteral("red"));
}

void tst_MainWindow::perLanguageProgress()
{
    Rig rig;
    QVERIFY(rig.pressAndWaitForEnd());
    QCOMPARE(rig.table()->rowCount(), 4);

    // Partial progress sets the bar's maximum to total and its value to done, and the flag stays
    // red.
    QVERIFY(InvokeProgress(rig.window.get(), 1, 50, 200));
    QCOMPARE(FlagRow(rig, 1), QStringLiteral("red"));
    QCOMPARE(rig.bar(1)->maximum(), 200);
    QCOMPARE(rig.bar(1)->value(), 50);

    // Done equal to total turns that row's flag green. The bar keeps the language's name.
    QVERIFY(InvokeProgress(rig.window.get(), 1, 200, 200));
    QCOMPARE(FlagRow(rig, 1), QStringLiteral("green"));
    QCOMPARE(rig.bar(1)->value(), 200);
    QCOMPARE(rig.barText(1), rig.engine().m_LanguageNames.value(200));
    QCOMPARE(FlagRow(rig, 0), QStringLiteral("red"));

    // Done past total counts as complete, compared unsigned.
    QVERIFY(InvokeProgress(rig.window.get(), 3, 300, 100));
    QCOMPARE(FlagRow(rig, 3), QStringLiteral("green"));
    QCOMPARE(FlagRow(rig, 0), QStringLiteral("red"));
    QCOMPARE(FlagRow(rig, 2), QStringLiteral("red"));
    QCOMPARE(rig.bar(0)->value(), 0);
}

void tst_MainWindow::progressWithoutARowChangesNothing_data()
{
    // The run leaves four languages to update and, unless fewer are kept, four rows.
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("rowsKept");
    // Index 4 equals the size of the update list. Index 3 is in the list, but the row for it is
    // removed from the table below.
    QTest::newRow("first index past the update list") << 4 << 4;
    QTest::newRow("negative index") << -1 << 4;
    QTest::newRow("far past the update list") << 1000 << 4;
    QTest::newRow("in the update list, past the table") << 3 << 3;
}

void tst_MainWindow::progressWithoutARowChangesNothing()
{
    QFETCH(int, index);
    QFETCH(int, rowsKept);
    Rig rig;
    QVERIFY(rig.pressAndWaitForEnd());
    QCOMPARE(rig.engine().m_UpdateLanguages.size(), 4);
    // The table is shrunk to rowsKept after the run. With rowsKept 3, index 3 lies in the update
    // list but has no row.
    rig.table()->setRowCount(rowsKept);
    // A flag label that no cell takes stays a parentless widget of its own.
    const int topLevelWidgets = QApplication::topLevelWidgets().size();

    QVERIFY(InvokeProgress(rig.window.get(), index, 10, 10));
    // No new parentless widget appeared, and the rows kept are unchanged.
    QCOMPARE(QApplication::topLevelWidgets().size(), topLevelWidgets);
    QCOMPARE(rig.table()->rowCount(), rowsKept);
    for (int row = 0; row < rowsKept; ++row) {
        QCOMPARE(FlagRow(rig, row), QStringLiteral("red"));
        QCOMPARE(rig.bar(row)->value(), 0);
    }
}

void tst_MainWindow::heartbeatDrivesLed()
{
    // A keyboard without languages: the run connects to it and ends at once.
    UpdateRunOptions options;
    options.keyboard.installedLanguages = {};
    Rig rig(options);
    QVERIFY(rig.pressAndWaitForEnd());
    QCOMPARE(rig.logLines().last(), Verdict);
    QVERIFY(rig.logLines().contains(QStringLiteral("No languages file installed! Nothing to update.")));
    QCOMPARE(rig.table()->rowCount(), 0);
    SimulatedKeyboard* keyboard = rig.fixture.keyboard();
    CLed* led = rig.led();
    QVERIFY(!led->GetState());

    // One keyboard event and the LED state expected after it. Only type 1 is waited on.
    struct Step
    {
        quint8 type;
        quint16 value;
        bool expected;
    };
    // Each ignored event is followed by one that makes its effect visible, had it any.
    const QList<Step> steps = {
        {1, 0, true},     // toggles on
        {1, 0, false},    // toggles off
        {1, 1, true},     // bit 0 set
        {1, 2, false},    // bit 0 clear
        {1, 3, true},
        {2, 0, true},     // not a heartbeat
        {1, 4, false},
        {0x31, 1, false}, // not a heartbeat
        {1, 0, true},
    };
    for (const Step& step : steps) {
        keyboard->sendEvent(step.type, step.value);
        // Other event types are not waited for. The following heartbeat step shows whether they
        // changed anything.
        if (step.type != 1) {
            continue;
        }
        // Events arrive asynchronously, so the state is polled until it matches or the default
        // timeout runs out.
        QTRY_COMPARE(led->GetState(), step.expected);
    }

    // The window's LED is painted red: bright at the rim when on, dark when off.
    const auto rim = [led] { return led->grab().toImage().pixelColor(16, 10); };
    // Pixel 16,10 of the 20 px LED, sampled when the last step has left it on.
    QColor lit = rim();
    // A value of 0 toggles the LED, so it goes off.
    keyboard->sendEvent(1, 0);
    QTRY_COMPARE(led->GetState(), false);
    QColor unlit = rim();
    // Lit is bright red, and unlit is a darker red with hardly any green.
    QVERIFY2(lit.red() > 200 && lit.green() < 60 && lit.blue() < 60, qPrintable(lit.name()));
    QVERIFY2(unlit.red() < 160 && unlit.red() > 60 && unlit.green() < 40, qPrintable(unlit.name()));
}

void tst_MainWindow::heartbeatStreamBlinksLed()
{
    UpdateRunOptions options;
    options.keyboard.installedLanguages = {};
    Rig rig(options);
    QVERIFY(rig.pressAndWaitForEnd());
    CLed* led = rig.led();
    // The keyboard sends heartbeats every 20 ms, and the LED is polled through on, off and on
    // again.
    rig.fixture.keyboard()->setHeartbeatInterval(20);
    // The stream counts 1, 2, 3, ...: on, off, on, ...
    QTRY_VERIFY_WITH_TIMEOUT(led->GetState(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!led->GetState(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(led->GetState(), 10000);
    // The heartbeat interval is set back to 0 before the rig is destroyed.
    rig.fixture.keyboard()->setHeartbeatInterval(0);
}

void tst_MainWindow::closingMidRunTearsDownQuietly()
{
    Rig rig;
    QSignalSpy errors(&rig.engine(), &CUpdateEngine::sig_UpdateError);
    QPointer<QLabel> status = rig.status();
    rig.press();
    // Waits until the run has reached the remote server, so the window is closed while the run is
    // still going.
    QTRY_VERIFY_WITH_TIMEOUT(rig.logLines().contains(QStringLiteral("Connecting to remote server...")),
                             RunTimeoutMs);
    QVERIFY(!rig.button()->isEnabled());

    rig.window->close();
    // Destroying the window also destroys the engine's status label, as the null QPointer shows.
    // No error is reported on the way.
    rig.window.reset();
    QVERIFY(status.isNull());
    QCOMPARE(errors.size(), 0);
    // Longer than the step interval: a timer left behind would fire into freed objects.
    QTest::qWait(4 * CUpdateEngine::StepIntervalMs);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"

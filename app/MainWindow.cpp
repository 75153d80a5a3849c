/*
 * Drives the wizard's window from the engine's signals. The constructor builds the form, puts the
 * LED and the engine's status label and progress bar into the status bar, and wires the engine's
 * signals to the slots here. The language table has one row per language to update, then one per
 * language to remove; upload progress addresses rows by index into the update list alone. The one
 * button starts the engine, then closes the window once the engine has finished.
 */
#include "MainWindow.h"

#include "CLed.h"
#include "ui_mainwindow.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QStringList>
#include <QTableWidgetItem>

namespace {

const char* const RedFlagPath = ":/icons/res/flag_red.gif";
const char* const GreenFlagPath = ":/icons/res/flag_green.gif";
const char* const LedStyleSheet =
    "CLed { color: red; min-width: 20px; max-width: 20px; min-height: 20px; max-height: 20px;}";
const char* const LanguageBarStyleSheet =
    "QProgressBar { border: 2px solid white; background: white; text-align: center;} "
    "QProgressBar::chunk:horizontal { background: lightblue;}";
const char* const ReadyText = "Ready to install/update your Kordalis!";
const char* const CloseText = "&Close";
const char* const RetryText = "&Retry";

const int FlagColumnWidth = 30;
const int LanguageRowHeight = 24;
const int LedStretch = 3;
const int StatusLabelStretch = 2;
const int ProgressBarStretch = 1;
const int IntroductionPage = 0;
const int UpdatePage = 1;

// Keeps the order of ids; an id missing from the map gives an empty string, so the list still has
// one entry per id.
QStringList NamesOf(const QList<language_id_t>& ids, const QMap<language_id_t, QString>& names)
{
    QStringList result;
    for (const language_id_t& id : ids) {
        result << names.value(id);
    }
    return result;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui_MainWindow), m_pLed(nullptr), m_UpdateEngine()
{
    ui->setupUi(this);
    ui->stackedWidget->setCurrentIndex(IntroductionPage);

    m_pLed = new CLed(this);
    m_pLed->setStyleSheet(QString::fromLatin1(LedStyleSheet));

    // Parented to the window, so Qt deletes them in the base destructor, after the engine member
    // has already gone.
    m_UpdateEngine.m_pStatusLabel = new QLabel(this);
    m_UpdateEngine.m_pProgressBar = new QProgressBar(this);

    ui->statusBar->addWidget(m_pLed, LedStretch);
    ui->statusBar->addWidget(m_UpdateEngine.m_pStatusLabel, StatusLabelStretch);
    ui->statusBar->addWidget(m_UpdateEngine.m_pProgressBar, ProgressBarStretch);

    m_UpdateEngine.m_pStatusLabel->setText(QString::fromLatin1(ReadyText));
    m_UpdateEngine.SetParentWidget(this);
    ConnectEngine();
}

MainWindow::~MainWindow() = default;

void MainWindow::ConnectEngine()
{
    CUpdateEngine* engine = &m_UpdateEngine;
    connect(engine, SIGNAL(sig_UpdateStateRestart()), this, SLOT(slot_UpdateStateRestart()));
    connect(engine, SIGNAL(sig_UpdateStateInfo(QString)), this, SLOT(slot_UpdateStateInfo(QString)));
    connect(engine, SIGNAL(sig_UpdateStateSerial(QString)), this,
            SLOT(slot_UpdateStateSerial(QString)));
    connect(engine, SIGNAL(sig_UpdateLanguageFileList()), this,
            SLOT(slot_UpdateLanguageFileList()));
    connect(engine, SIGNAL(sig_UpdateUploadProgressLanguageFile(int, quint64, quint64)), this,
            SLOT(slot_UpdateUploadProgressLanguageFile(int, quint64, quint64)));
    connect(engine, SIGNAL(sig_UpdateFinish()), this, SLOT(slot_UpdateFinish()));
    connect(engine, SIGNAL(sig_UpdateError()), this, SLOT(slot_UpdateError()));
    // The heartbeat comes from the engine's communication object directly, not through the
    // engine's own signals.
    connect(&m_UpdateEngine.m_Comm, SIGNAL(sig_AsyncEvent(ev_event_t)), this,
            SLOT(slot_AsyncEvent(ev_event_t)));
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
    }
}

void MainWindow::slot_AsyncEvent(ev_event_t Event)
{
    // Only heartbeats move the LED: a value of 0 toggles it, any other value sets it from its
    // lowest bit, so 2 turns it off and 3 on.
    if (Event.GetType() != ev_event_t::TypeHeartbeat) {
        return;
    }
    const quint16 value = Event.GetValue();
    if (value == 0) {
        m_pLed->Toggle();
    } else {
        m_pLed->SetState((value & 1) != 0);
    }
}

void MainWindow::slot_UpdateStateInfo(QString Text)
{
    ui->plainTextEditUpdateProgress->appendPlainText(Text);
    // Scrolls to the bottom after every append so the newest line stays in view.
    QScrollBar* bar = ui->plainTextEditUpdateProgress->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void MainWindow::slot_UpdateStateSerial(QString Serial)
{
    ui->labelSerialNumber->setText(Serial);
}

void MainWindow::slot_UpdateStateRestart()
{
    ui->plainTextEditUpdateProgress->clear();
    ui->labelSerialNumber->clear();
}

void MainWindow::slot_UpdateLanguageFileList()
{
    const QStringList names =
        NamesOf(m_UpdateEngine.m_UpdateLanguages, m_UpdateEngine.m_LanguageNames)
        + NamesOf(m_UpdateEngine.m_RemoveLanguages, m_UpdateEngine.m_LanguageNames);

    QTableWidget* table = ui->tableWidgetUpdateItems;
    // Emptying the table first lets each signal rebuild the list without duplicates; row i is
    // entry i of the update list, and the removals follow.
    table->setRowCount(0);
    table->setColumnCount(2);
    for (int row = 0; row < names.size(); ++row) {
        AddLanguageRow(row, names.at(row));
    }
}

void MainWindow::AddLanguageRow(int row, const QString& name)
{
    QTableWidget* table = ui->tableWidgetUpdateItems;
    table->insertRow(row);
    // The empty item under the flag label is what item(row, 0) finds when the progress slot
    // scrolls to the row.
    table->setItem(row, 0, new QTableWidgetItem());
    table->setCellWidget(row, 0, NewFlagLabel(QString::fromLatin1(RedFlagPath)));
    table->setRowHeight(row, LanguageRowHeight);
    table->setColumnWidth(0, FlagColumnWidth);

    // The table takes ownership of the bar; its format is the language name, so the bar shows the
    // name instead of a percentage.
    auto* bar = new QProgressBar();
    bar->setStyleSheet(QString::fromLatin1(LanguageBarStyleSheet));
    bar->setFormat(name);
    bar->setValue(0);
    table->setCellWidget(row, 1, bar);
}

QLabel* MainWindow::NewFlagLabel(const QString& flagPath)
{
    auto* label = new QLabel();
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setPixmap(QPixmap(flagPath));
    return label;
}

void MainWindow::slot_UpdateUploadProgressLanguageFile(int Index, quint64 done, quint64 total)
{
    // Rows past the update list belong to removals and never receive progress.
    if (Index < 0 || Index >= m_UpdateEngine.m_UpdateLanguages.size()) {
        return;
    }
    QTableWidget* table = ui->tableWidgetUpdateItems;
    if (QTableWidgetItem* item = table->item(Index, 0)) {
        table->scrollToItem(item);
    }
    // setCellWidget ignores a row that does not exist and leaves the label to nobody.
    if (done >= total && Index < table->rowCount()) {
        // Completion is done >= total, so a total of 0 also turns the row green; the new label
        // replaces the red one in the cell.
        table->setCellWidget(Index, 0, NewFlagLabel(QString::fromLatin1(GreenFlagPath)));
    }
    if (auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(Index, 1))) {
        // For example total 1000 and done 250 leave the bar a quarter full.
        bar->setMaximum(static_cast<int>(total));
        bar->setValue(static_cast<int>(done));
    }
}

void MainWindow::slot_UpdateFinish()
{
    // The button already reads Close from the start of the run; this only lets it be pressed.
    ui->pushButtonNext->setEnabled(true);
}

void MainWindow::slot_UpdateError()
{
    ui->pushButtonNext->setEnabled(true);
    ui->pushButtonNext->setText(QString::fromLatin1(RetryText));
}

void MainWindow::on_pushButtonNext_clicked()
{
    m_UpdateEngine.m_pStatusLabel->clear();
    // After a finished run the button, labelled Close, ends the program; otherwise a first press
    // or a Retry after an error resets and restarts the engine.
    if (m_UpdateEngine.HasFinished()) {
        close();
        return;
    }
    ui->pushButtonNext->setText(QString::fromLatin1(CloseText));
    // Stays disabled until the engine reports either finish or error.
    ui->pushButtonNext->setEnabled(false);
    ui->stackedWidget->setCurrentIndex(UpdatePage);
    m_UpdateEngine.slot_Reset();
    m_UpdateEngine.slot_Start();
}

/*
 * Runs the progress popup: the constructor hides the cancel button and starts the wait animation
 * in the indicator label, messages are appended to the log, each showing clears the log, and
 * slot_DelayHide hides the dialog after a fixed delay.
 */
#include "CProgressPopupDialog.h"

#include "ui_cprogresspopupdialog.h"

#include <QEvent>
#include <QMovie>
#include <QTimer>

namespace {

const char* const WaitAnimationPath = ":/animations/res/wait.gif";
const int DelayedHideMs = 2000;

} // namespace

CProgressPopupDialog::CProgressPopupDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui_CProgressPopupDialog), m_pMovie(nullptr)
{
    ui->setupUi(this);
    ui->pushButtonCancel->hide();
    // The dialog is the movie's parent, so the movie goes with it.
    m_pMovie = new QMovie(QString::fromLatin1(WaitAnimationPath), QByteArray(), this);
    ui->labelIndicator->setMovie(m_pMovie);
    m_pMovie->start();
}

CProgressPopupDialog::~CProgressPopupDialog()
{
    delete ui;
}

void CProgressPopupDialog::slotAppendMessage(QString Msg)
{
    ui->plainTextEdit->appendPlainText(Msg);
}

void CProgressPopupDialog::slot_DelayHide()
{
    // The timer is tied to the dialog, so it never fires once the dialog is gone; two calls queue
    // two hides.
    QTimer::singleShot(DelayedHideMs, this, SLOT(hide()));
}

void CProgressPopupDialog::showEvent(QShowEvent* event)
{
    Q_UNUSED(event);
    // Each showing starts from an empty log, so messages appended while the dialog was hidden are
    // dropped.
    ui->plainTextEdit->clear();
}

void CProgressPopupDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
    }
}

void CProgressPopupDialog::on_pushButtonCancel_clicked() {}

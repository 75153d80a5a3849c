#pragma once

#include <QDialog>
#include <QString>

class QEvent;
class QMovie;
class QShowEvent;
class Ui_CProgressPopupDialog;

// A small window-modal "Work in progress" dialog: a wait animation beside a
// log of messages, hidden on request two seconds later.
class CProgressPopupDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CProgressPopupDialog(QWidget* parent = nullptr);
    ~CProgressPopupDialog() override;

public slots:
    void slotAppendMessage(QString Msg);
    void slot_DelayHide();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void on_pushButtonCancel_clicked();

private:
    Ui_CProgressPopupDialog* ui;
    QMovie* m_pMovie;
};

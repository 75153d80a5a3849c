#pragma once

#include "CUpdateEngine.h"
#include "ev_event_t.h"

#include <QMainWindow>
#include <QString>
#include <QtGlobal>

#include <memory>

class CLed;
class QEvent;
class QLabel;
class Ui_MainWindow;

// The program's window: a two-page wizard (introduction, then the update with
// serial number, language table and progress log) whose one button runs the
// update engine through "&Next", "&Close" and "&Retry". The status bar carries
// the heartbeat LED and the status label and progress bar lent to the engine.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The window's engine, for the programs that run the window against a
    // repository of their own (the tests and the demo).
    CUpdateEngine& GetUpdateEngine() { return m_UpdateEngine; }

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void slot_AsyncEvent(ev_event_t Event);
    void slot_UpdateStateInfo(QString Text);
    void slot_UpdateStateSerial(QString Serial);
    void slot_UpdateStateRestart();
    void slot_UpdateLanguageFileList();
    void slot_UpdateUploadProgressLanguageFile(int Index, quint64 done, quint64 total);
    void slot_UpdateFinish();
    void slot_UpdateError();
    void on_pushButtonNext_clicked();

private:
    void ConnectEngine();
    void AddLanguageRow(int row, const QString& name);
    static QLabel* NewFlagLabel(const QString& flagPath);

    // Members go in reverse order: the engine first, so that whatever its
    // teardown reports still finds the form, which goes after it.
    std::unique_ptr<Ui_MainWindow> ui;
    CLed* m_pLed;
    CUpdateEngine m_UpdateEngine;
};

#ifndef CUPDATEENGINE_H
#define CUPDATEENGINE_H

#include "CKordalisComm.h"
#include "CKordalisRepositoryHttpClient.h"
#include "language_id_t.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtGlobal>

class CUpdateStepTracer;
class QLabel;
class QProgressBar;
class QWidget;

// Why a run stopped; the reason handed to CUpdateEngine::slot_Error. Any int
// may arrive there, so the type holds every int.
enum update_error_t : int
{
    UPDATE_ERROR_NONE = 0,
    UPDATE_ERROR_DEVICE_NOT_FOUND = 1,
    UPDATE_ERROR_DEVICE_LOST = 2,
    UPDATE_ERROR_INTERNET_LOST = 3,
    UPDATE_ERROR_FILE_MISSING = 4,
};

Q_DECLARE_METATYPE(update_error_t)

// Runs one update of the keyboard, from finding it to the verdict, as a step
// machine on the GUI thread: slot_ExecStep runs the current step (often the
// next few as well) and starts a 50 ms single shot that calls it again. A step
// that asks the repository client for something leaves the single shot to the
// client's signal, whose slot here starts it. Exactly one such chain runs.
//
// m_Step: 0 idle, 1-55 running, 56 finished, 57/58 stopped by an error (58
// when the step raised the number by one after the call that failed).
class CUpdateEngine : public QObject
{
    Q_OBJECT

public:
    CUpdateEngine();
    ~CUpdateEngine() override;

    // The window that receives the repository client's status texts in its
    // slot slot_UpdateStateInfo(QString).
    void SetParentWidget(QWidget* parentWidget);

    // Where the repository lives: host and path, without a scheme. The
    // built-in default comes from the build; set it before a run.
    void SetRepositoryBaseAddress(const QString& hostAndPath);
    QString RepositoryBaseAddress() const;
    // Time-out of every repository request (15000 ms unless set).
    void SetRequestTimeoutMs(int timeoutMs);
    int RequestTimeoutMs() const;

    // Installs an observer of the step chain (null removes it).
    void SetStepTracer(CUpdateStepTracer* tracer);

    // Transfers. Uploads return -1 (file missing or invalid), 0 (the device
    // command failed) or 1 (done); the removal returns 1 or 0. Each writes its
    // result text into m_pStatusLabel.
    int UploadLanguageFile(language_id_t languageId, QProgressBar* bar);
    int UploadSystemImage(int index, QProgressBar* bar);
    int RemoveLanguageFile(language_id_t languageId);
    int UploadLanguageFileFromDisk(const QString& path, QProgressBar* bar);

    // The files downloaded in the current run, as the repository sent them.
    const QList<RepositoryFile_t>& LanguageFiles() const { return m_LanguageFiles; }
    const QList<RepositoryFile_t>& SystemImages() const { return m_SystemImages; }

    static constexpr int StepIntervalMs = 50;
    static constexpr int LastRunningStep = 55;
    static constexpr int FinishedStep = 56;
    static constexpr int StoppedStep = 57;

signals:
    void sig_UpdateStateRestart();
    void sig_UpdateStateInfo(QString);
    void sig_UpdateStateSerial(QString);
    void sig_UpdateLanguageFileList();
    void sig_UpdateUploadProgressLanguageFile(int Index, quint64 done, quint64 total);
    void sig_UpdateFinish();
    void sig_UpdateError();

public slots:
    void slot_Reset();
    void slot_Start();
    void slot_Error(update_error_t Reason);
    void slot_ExecStep();
    bool HasFinished();
    void slot_FileListAvailable();
    void slot_DownloadFinished(bool error);
    void slot_UploadFinished(bool error);
    void slot_FtpDisconnected();
    void slot_ImageProgressSetValue(quint64 done);
    void slot_ImageProgressSetMaximum(quint64 total);
    void slot_ImageProgressStep();

private:
    friend class tst_CUpdateEngine;

    void ScheduleNextStep();
    int ConnectRepository();
    void BuildLanguageNameMap();

    // The steps; each returns how the call goes on.
    enum class StepEnd
    {
        Continue, // the same call goes on with the step now in m_Step
        Tail,     // emit sig_UpdateFinish at 56, then schedule the next step
        Return,   // nothing more in this call
    };
    StepEnd RunStep();
    StepEnd StepConnectKeyboard();
    StepEnd StepReadSystemInfo();
    StepEnd StepShowSerialNumber();
    StepEnd StepStartLanguageScan();
    StepEnd StepScanLanguageSlot();
    StepEnd StepCheckInstalledLanguages();
    StepEnd StepConnectRepository();
    StepEnd StepDownloadLanguageFile();
    StepEnd StepKeepLanguageFile();
    StepEnd StepListSystemImages();
    StepEnd StepDownloadSystemImage(int index, int nextStep);
    StepEnd StepKeepSystemImage(int nextStep);
    StepEnd StepListFirmware();
    StepEnd StepScheduleDisconnect();
    StepEnd StepDisconnectRepository();
    StepEnd StepCheckKeyboardAgain();
    StepEnd StepAnnounceRemovals();
    StepEnd StepRemoveLanguage();
    StepEnd StepPrepareLanguageUploads();
    StepEnd StepUploadLanguage();
    StepEnd StepUploadSystemImage(int index);
    StepEnd StepVerdict();
    void AddScannedLanguage(language_id_t languageId, quint8 slot);

    void Log(const QString& text);
    void SetStatus(const QString& text, const QString& styleSheet);
    QString DisplayName(language_id_t languageId) const;
    static QString ErrorText(update_error_t reason);
    void EmitImageProgress();

public:
    QLabel* m_pStatusLabel;
    QProgressBar* m_pProgressBar;
    QMap<language_id_t, QString> m_LanguageNames;

private:
    QWidget* m_pParentWidget;

public:
    // The device facade; the window connects its sig_AsyncEvent to the LED.
    KORCOMM::CKordalisComm m_Comm;
    int m_Step;

private:
    int m_MissingCount;
    int m_ScanFileType;
    quint8 m_ScanSlot;

public:
    QList<language_id_t> m_UpdateLanguages;
    QList<language_id_t> m_RemoveLanguages;

private:
    QList<language_id_t> m_ObsoleteLanguages;
    CKordalisRepositoryHttpClient m_Client;
    int m_DownloadIndex;
    QList<RepositoryFile_t> m_LanguageFiles;
    QList<RepositoryFile_t> m_SystemImages;
    int m_UploadRow;
    quint64 m_ImageDone;
    quint64 m_ImageTotal;

    QString m_RepositoryBaseAddress;
    CUpdateStepTracer* m_pStepTracer;
};

#endif // CUPDATEENGINE_H

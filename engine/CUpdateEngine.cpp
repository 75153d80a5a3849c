/*
 * Runs the keyboard update as a numbered step machine on the Qt event loop. slot_Start sets step
 * 1, and ScheduleNextStep arms a single-shot timer of StepIntervalMs. slot_ExecStep then calls
 * RunStep as long as it returns Continue; on Tail it schedules the next call, while Return leaves
 * the next schedule to the step itself or to a repository client signal. Steps 1-11 read the
 * keyboard and scan its languages, 14-30 fetch the file list, language files and system images,
 * and 46-55 remove and upload on the keyboard. slot_Error ends a run, and slot_Reset clears the
 * shared lists so a new run can start.
 */
#include "CUpdateEngine.h"

#include "CKtfBase.h"
#include "CLanguageNames.h"
#include "CUpdateStepTracer.h"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <utility>

// The repository's built-in base address (host and path), set by the build.
#ifndef ZORBEL_REPOSITORY
#error "ZORBEL_REPOSITORY must name the repository's base address"
#endif

namespace {

const char* const BlackStyle = "color: black;";
const char* const RedStyle = "color: red;";

constexpr quint8 CmdB5Argument = 1;
constexpr quint8 CmdB6Argument = 0;
// The keyboard file type used to scan, upload and delete language files.
constexpr int LanguageFileType = 5;
// Bytes read from each scan slot: enough to cover the language id at bytes 20-21.
constexpr quint32 LanguageHeaderSize = 28;
// Slots 0 to 255 fill the whole quint8 range, so the scan stops at the last slot instead of
// letting m_ScanSlot wrap to 0.
constexpr int LastScanSlot = 255;
// A language file image carries its id in bytes 20-21.
constexpr int LanguageIdEnd = int(CKtfBase::kLanguageIdOffset) + 2;
constexpr quint8 DeleteParameter = 0;

// When 200 is among the languages to update and 202 is not, step 49 adds 202.
constexpr language_id_t GermanLanguage = 200;
constexpr language_id_t GermanSecondLanguage = 202;

// The first byte of a system image picks the keyboard file type: 5 gives 3 and 2 gives 2. Any
// other value makes the image count as missing.
constexpr quint8 StringTableImageType = 5;
constexpr quint8 U2kcTableImageType = 2;
constexpr quint8 StringTableFileType = 3;
constexpr quint8 U2kcTableFileType = 2;

const char* const LanguageUploadedText = "Language has been installed/updated sucessfully.";
const char* const LanguageUploadFailedText = "Problem uploading language file.";
const char* const ImageUploadedText = "System image has been installed/updated sucessfully.";
const char* const ImageUploadFailedText = "Problem uploading system image.";
const char* const LanguageRemovedText = "Language has been removed sucessfully.";
const char* const LanguageRemoveFailedText = "Problem removing language file.";
const char* const UploadingText = "Uploading in progress...";
const char* const CannotOpenText = "Unable to open the specified file.";
const char* const UploadProblemTitle = "Problem uploading file";

quint16 ReadLe16(const QByteArray& bytes, int offset)
{
    // Little-endian: bytes E6 00 read as 230. Callers check the size first.
    return quint16(quint8(bytes.at(offset)) | (quint8(bytes.at(offset + 1)) << 8));
}

const quint8* Bytes(const QByteArray& bytes)
{
    return reinterpret_cast<const quint8*>(bytes.constData());
}

bool IsValidImage(const QByteArray& image)
{
    return CKtfBase::IsValid(Bytes(image), quint32(image.size()));
}

// The repository sends every image as base64 text; each transfer decodes its
// own copy, so the stored text is never touched.
QByteArray DecodedImage(const RepositoryFile_t& file)
{
    return QByteArray::fromBase64(file.data);
}

} // namespace

CUpdateEngine::CUpdateEngine()
    : QObject(nullptr), m_pStatusLabel(nullptr), m_pProgressBar(nullptr), m_pParentWidget(nullptr),
      m_Comm(nullptr), m_Step(0), m_MissingCount(0), m_ScanFileType(0), m_ScanSlot(0),
      m_DownloadIndex(0), m_UploadRow(0), m_ImageDone(0), m_ImageTotal(0),
      m_RepositoryBaseAddress(QStringLiteral(ZORBEL_REPOSITORY)), m_pStepTracer(nullptr)
{
    // Registering the type lets update_error_t pass through queued signal connections.
    qRegisterMetaType<update_error_t>("update_error_t");
    // The name table is built once here, from the ids that m_Comm lists.
    BuildLanguageNameMap();
    // Step 0 is the idle state; slot_Reset also emits sig_UpdateStateRestart before anyone can
    // have connected to it.
    slot_Reset();
}

CUpdateEngine::~CUpdateEngine()
{
    // The client says goodbye while it is destroyed; nobody may hear it.
    QObject::disconnect(&m_Client, nullptr, nullptr, nullptr);
}

void CUpdateEngine::SetParentWidget(QWidget* parentWidget)
{
    m_pParentWidget = parentWidget;
}

void CUpdateEngine::SetRepositoryBaseAddress(const QString& hostAndPath)
{
    m_RepositoryBaseAddress = hostAndPath;
}

QString CUpdateEngine::RepositoryBaseAddress() const
{
    return m_RepositoryBaseAddress;
}

void CUpdateEngine::SetRequestTimeoutMs(int timeoutMs)
{
    m_Client.SetTimeoutMs(timeoutMs);
}

int CUpdateEngine::RequestTimeoutMs() const
{
    return m_Client.TimeoutMs();
}

void CUpdateEngine::SetStepTracer(CUpdateStepTracer* tracer)
{
    m_pStepTracer = tracer;
}

// ---------------------------------------------------------------------------
// Plain operations

void CUpdateEngine::ScheduleNextStep()
{
    // Only steps 1 to LastRunningStep get a timer. At step 0, or any step above LastRunningStep,
    // nothing is scheduled.
    if (m_Step < 1 || m_Step > LastRunningStep) {
        return;
    }
    // The timer has this as its context object, so a call still pending when the engine is
    // destroyed never runs.
    QTimer::singleShot(StepIntervalMs, this, &CUpdateEngine::slot_ExecStep);
    if (m_pStepTracer) {
        m_pStepTracer->StepScheduled(m_Step);
    }
}

int CUpdateEngine::ConnectRepository()
{
    m_Client.SetServerUrl(m_RepositoryBaseAddress);
    // Every run reconnects at step 15. Without this disconnect, each earlier run's connections
    // would stay, and one client signal would schedule the same step several times.
    QObject::disconnect(&m_Client, nullptr, nullptr, nullptr);
    if (m_pParentWidget) {
        // A string-based connect, because the parent is known only as a QWidget. It connects only
        // if that widget has a slot_UpdateStateInfo(QString) slot.
        connect(&m_Client, SIGNAL(sig_StatusUpdate(QString)), m_pParentWidget,
                SLOT(slot_UpdateStateInfo(QString)));
    }
    connect(&m_Client, &CKordalisRepositoryHttpClient::sig_FileListAvailable, this,
            &CUpdateEngine::slot_FileListAvailable);
    connect(&m_Client, &CKordalisRepositoryHttpClient::sig_DownloadFinished, this,
            &CUpdateEngine::slot_DownloadFinished);
    connect(&m_Client, &CKordalisRepositoryHttpClient::sig_UploadFinished, this,
            &CUpdateEngine::slot_UploadFinished);
    connect(&m_Client, &CKordalisRepositoryHttpClient::sig_Disconnect, this,
            &CUpdateEngine::slot_FtpDisconnected);
    return m_Client.RequestFileList();
}

void CUpdateEngine::Log(const QString& text)
{
    emit sig_UpdateStateInfo(text);
}

void CUpdateEngine::SetStatus(const QString& text, const QString& styleSheet)
{
    if (m_pStatusLabel) {
        m_pStatusLabel->setText(text);
        m_pStatusLabel->setStyleSheet(styleSheet);
    }
}

QString CUpdateEngine::DisplayName(language_id_t languageId) const
{
    return m_LanguageNames.value(languageId);
}

QString CUpdateEngine::ErrorText(update_error_t reason)
{
    // UPDATE_ERROR_NONE, and any value not listed, give an empty text; slot_Error then leaves the
    // label unchanged.
    switch (reason) {
    case UPDATE_ERROR_DEVICE_NOT_FOUND:
        return QStringLiteral(
            "Kordalis not found. Make sure it is connected and hit the Retry-button.");
    case UPDATE_ERROR_DEVICE_LOST:
        return QStringLiteral("Kordalis connection lost. Please hit the Retry-button.");
    case UPDATE_ERROR_INTERNET_LOST:
        return QStringLiteral("Internet connection lost. Please hit the Retry-button.");
    case UPDATE_ERROR_FILE_MISSING:
        return QStringLiteral("A file was missing or corrupted. Please hit the Retry-button.");
    case UPDATE_ERROR_NONE:
        break;
    }
    return QString();
}

// ---------------------------------------------------------------------------
// Slots

void CUpdateEngine::slot_Reset()
{
    // Back at 0, slot_Start is accepted again. A timer still pending then reaches RunStep's case
    // 0, which returns without doing anything.
    m_Step = 0;
    m_UpdateLanguages.clear();
    // A run stopped before its removals would otherwise hand them on to the next.
    m_RemoveLanguages.clear();
    m_LanguageFiles.clear();
    m_SystemImages.clear();
    emit sig_UpdateStateRestart();
}

void CUpdateEngine::slot_Start()
{
    // While m_Step is above 0, Start is ignored; only slot_Reset sets it back to 0.
    if (m_Step > 0) {
        return;
    }
    m_Step = 1;
    ScheduleNextStep();
}

void CUpdateEngine::slot_Error(update_error_t Reason)
{
    // An error while idle is dropped, so it neither stops nor reports anything.
    if (m_Step <= 0) {
        return;
    }
    m_Step = StoppedStep;
    const QString text = ErrorText(Reason);
    if (!text.isEmpty()) {
        SetStatus(text, QLatin1String(RedStyle));
    }
    // With a label, the label's text is logged. It holds the new error text only when ErrorText
    // gave one.
    Log(m_pStatusLabel ? m_pStatusLabel->text() : text);
    emit sig_UpdateError();
}

void CUpdateEngine::slot_ExecStep()
{
    if (m_pStepTracer) {
        m_pStepTracer->StepEntered(m_Step);
    }
    StepEnd end = RunStep();
    // Continue chains steps within the same timer call, with no interval between them.
    while (end == StepEnd::Continue) {
        end = RunStep();
    }
    // Return ends the call without scheduling, because the step has already scheduled itself or
    // waits for a client signal.
    if (end == StepEnd::Tail) {
        // sig_UpdateFinish is emitted once, when the verdict step sets FinishedStep and returns
        // Tail.
        if (m_Step == FinishedStep) {
            emit sig_UpdateFinish();
        }
        ScheduleNextStep();
    }
    // The tracer is given the step number after the call, not the one that was entered.
    if (m_pStepTracer) {
        m_pStepTracer->StepLeft(m_Step);
    }
}

bool CUpdateEngine::HasFinished()
{
    return m_Step == FinishedStep;
}

void CUpdateEngine::slot_FileListAvailable()
{
    ScheduleNextStep();
}

void CUpdateEngine::slot_DownloadFinished(bool error)
{
    if (error) {
        // Logs the index of the file that failed, before the run is stopped.
        Log(tr("Download %1 failed!").arg(m_DownloadIndex));
        slot_Error(UPDATE_ERROR_INTERNET_LOST);
        return;
    }
    Log(tr("%1 downloaded.").arg(m_Client.m_CurrentFile.name));
    ScheduleNextStep();
}

void CUpdateEngine::slot_UploadFinished(bool error)
{
    // The upload result is not looked at; the signal only moves the machine on.
    Q_UNUSED(error);
    ScheduleNextStep();
}

void CUpdateEngine::slot_FtpDisconnected()
{
    // During the repository steps 15 to 29, a disconnect means the internet connection was lost.
    // At step 30 the disconnect was requested, so it only schedules step 46.
    if (m_Step >= 15 && m_Step <= 29) {
        slot_Error(UPDATE_ERROR_INTERNET_LOST);
        return;
    }
    ScheduleNextStep();
}

void CUpdateEngine::slot_ImageProgressSetValue(quint64 done)
{
    m_ImageDone = done;
    EmitImageProgress();
}

void CUpdateEngine::slot_ImageProgressSetMaximum(quint64 total)
{
    m_ImageTotal = total;
    EmitImageProgress();
}

void CUpdateEngine::slot_ImageProgressStep()
{
    // Counts one more unit done; the row reported is the language being uploaded (m_UploadRow).
    m_ImageDone += 1;
    EmitImageProgress();
}

void CUpdateEngine::EmitImageProgress()
{
    emit sig_UpdateUploadProgressLanguageFile(m_UploadRow, m_ImageDone, m_ImageTotal);
}

// ---------------------------------------------------------------------------
// The steps

CUpdateEngine::StepEnd CUpdateEngine::RunStep()
{
    switch (m_Step) {
    case 0:
        return StepEnd::Return;
    case 1:
        Log(QStringLiteral("Preparing update process."));
        m_MissingCount = 0;
        m_Step = 2;
        return StepEnd::Continue;
    case 2:
        Log(QStringLiteral("Searching for Kordalis ZORBEL..."));
        m_Step = 3;
        return StepEnd::Continue;
    case 3:
        // On success StepConnectKeyboard jumps straight to 5, so case 4 only forwards.
        return StepConnectKeyboard();
    case 4:
        m_Step = 5;
        return StepEnd::Continue;
    case 5:
        return StepReadSystemInfo();
    case 6:
        return StepShowSerialNumber();
    case 9:
        return StepStartLanguageScan();
    case 10:
        return StepScanLanguageSlot();
    case 11:
        return StepCheckInstalledLanguages();
    case 12:
    case 13:
        m_Step = 14;
        return StepEnd::Continue;
    case 14:
        Log(QStringLiteral("Connecting to remote server..."));
        m_Step = 15;
        return StepEnd::Continue;
    case 15:
        return StepConnectRepository();
    case 16:
        m_Step = 17;
        return StepEnd::Continue;
    case 17:
        // Restarts the language download loop of steps 18 and 19 at the repository's first file.
        m_DownloadIndex = 0;
        m_Step = 18;
        return StepEnd::Continue;
    case 18:
        return StepDownloadLanguageFile();
    case 19:
        return StepKeepLanguageFile();
    case 20:
        m_Step = 21;
        return StepEnd::Continue;
    case 21:
        return StepListSystemImages();
    case 22:
        // Two system images: steps 22/23 fetch index 0 and 24/25 fetch index 1. A failed download
        // goes past its keep step.
        return StepDownloadSystemImage(0, 24);
    case 23:
        return StepKeepSystemImage(24);
    case 24:
        return StepDownloadSystemImage(1, 26);
    case 25:
        return StepKeepSystemImage(26);
    case 26:
        return StepListFirmware();
    case 27:
    // 27 and 28 end with Tail, so step 29 runs one interval later.
    case 28:
        m_Step = 29;
        return StepEnd::Tail;
    case 29:
        return StepScheduleDisconnect();
    case 30:
        return StepDisconnectRepository();
    case 46:
        return StepCheckKeyboardAgain();
    case 47:
        return StepAnnounceRemovals();
    case 48:
        return StepRemoveLanguage();
    case 49:
        return StepPrepareLanguageUploads();
    case 50:
        return StepUploadLanguage();
    case 51:
    case 52:
        m_Step = 53;
        return StepEnd::Continue;
    case 53:
        return StepUploadSystemImage(0);
    case 54:
        return StepUploadSystemImage(1);
    case 55:
        return StepVerdict();
    default:
        // 7, 8 and 31-45 are never set; 56-58 only end the call.
        return StepEnd::Tail;
    }
}

CUpdateEngine::StepEnd CUpdateEngine::StepConnectKeyboard()
{
    // On failure, slot_Error stops the run and Tail ends this call.
    if (!m_Comm.Connect(CmdB5Argument, CmdB6Argument)) {
        slot_Error(UPDATE_ERROR_DEVICE_NOT_FOUND);
        return StepEnd::Tail;
    }
    m_Step = 5;
    return StepEnd::Continue;
}

CUpdateEngine::StepEnd CUpdateEngine::StepReadSystemInfo()
{
    bool oldSoftware = false;
    // GetSystemInfo fills oldSoftware, which the next line keeps in the reply flag byte.
    if (!m_Comm.m_AppDataHandler.GetSystemInfo(&oldSoftware)) {
        slot_Error(UPDATE_ERROR_DEVICE_LOST);
        return StepEnd::Tail;
    }
    // The 15-byte copy never writes byte 15; it keeps the old-software flag.
    m_Comm.m_AppDataHandler.m_SystemInfo.SetByte(KORCOMM::CSystemInfo::LongReplyFlagByte,
                                                 oldSoftware ? 1 : 0);
    m_Step = 6;
    return StepEnd::Continue;
}

CUpdateEngine::StepEnd CUpdateEngine::StepShowSerialNumber()
{
    const KORCOMM::CSystemInfo& info = m_Comm.m_AppDataHandler.m_SystemInfo;
    QString serial;
    // Reads the flag byte set in step 5. A non-zero value means old software, which has no serial
    // to show.
    if (info.GetByte(KORCOMM::CSystemInfo::LongReplyFlagByte) != 0) {
        Log(QStringLiteral("Old Kordalis software found in your Kordalis ZORBEL !"));
        serial = QStringLiteral("unknown");
    } else {
        serial = info.GetSerialNumber();
        Log(QStringLiteral("Kordalis ZORBEL found with serial number: ") + serial);
    }
    emit sig_UpdateStateSerial(serial);
    // Steps 7 and 8 are never entered.
    m_Step = 9;
    return StepEnd::Continue;
}

CUpdateEngine::StepEnd CUpdateEngine::StepStartLanguageScan()
{
    Log(QStringLiteral("Searching for installed languages..."));
    m_ScanFileType = LanguageFileType;
    m_ScanSlot = 0;
    m_Step = 10;
    return StepEnd::Continue;
}

// A slot the keyboard refuses to read ends the scan; a keyboard that is gone
// or silent may hold languages beyond it, so that stops the run instead of
// passing a partial list off as the installed languages.
CUpdateEngine::StepEnd CUpdateEngine::StepScanLanguageSlot()
{
    KORCOMM::CAppDataHandler& handler = m_Comm.m_AppDataHandler;
    quint8* header = nullptr;
    quint32 count = 0;
    const bool read = handler.ReadFile(quint32(m_ScanFileType), m_ScanSlot, header, count,
                                       LanguageHeaderSize, m_pProgressBar);
    // A count of at least 28 bytes guarantees that bytes 20-21 lie inside the header.
    if (read && header && count >= LanguageHeaderSize) {
        const language_id_t id = quint16(header[CKtfBase::kLanguageIdOffset] |
                                         (header[CKtfBase::kLanguageIdOffset + 1] << 8));
        AddScannedLanguage(id, m_ScanSlot);
    }
    // Freed on every path. When ReadFile left the header null, free does nothing.
    free(header);

    if (!read && KORCOMM::CAppDataHandler::IsKeyboardUnreachable(handler.LastReadFailure())) {
        slot_Error(UPDATE_ERROR_DEVICE_LOST);
        return StepEnd::Tail;
    }
    // The scan ends at the first refused slot or after slot 255. Each slot costs one Tail, so a
    // keyboard with languages in slots 0-2 ends the scan when slot 3 is refused, on the fourth
    // call.
    if (!read || m_ScanSlot == LastScanSlot) {
        m_Step = 11;
    } else {
        ++m_ScanSlot;
    }
    return StepEnd::Tail;
}

void CUpdateEngine::AddScannedLanguage(language_id_t languageId, quint8 slot)
{
    // Obsolete ids go to the removal list and all others to the update list. Each addition emits
    // sig_UpdateLanguageFileList so the list can be redrawn.
    if (m_ObsoleteLanguages.contains(languageId)) {
        m_RemoveLanguages.append(languageId);
        emit sig_UpdateLanguageFileList();
        Log(tr("Language ID (will be removed): %1 (%2)").arg(languageId.Value()).arg(slot));
    } else {
        m_UpdateLanguages.append(languageId);
        emit sig_UpdateLanguageFileList();
        Log(tr("Language ID: %1 (%2)").arg(languageId.Value()).arg(slot));
    }
}

CUpdateEngine::StepEnd CUpdateEngine::StepCheckInstalledLanguages()
{
    // With nothing to update, the step jumps to LastRunningStep and schedules it itself. It then
    // returns Return, so slot_ExecStep does not schedule a second time.
    if (m_UpdateLanguages.isEmpty()) {
        Log(QStringLiteral("No languages file installed! Nothing to update."));
        m_Step = LastRunningStep;
        ScheduleNextStep();
        return StepEnd::Return;
    }
    m_Step = 14;
    return StepEnd::Continue;
}

// The client's signal, emitted inside the request, has scheduled the next
// step (or stopped the run); the step number goes up after the call, so a
// stop made inside it (57) ends as 58.
CUpdateEngine::StepEnd CUpdateEngine::StepConnectRepository()
{
    ConnectRepository();
    ++m_Step;
    return StepEnd::Return;
}

CUpdateEngine::StepEnd CUpdateEngine::StepDownloadLanguageFile()
{
    // True means a download started, and sig_DownloadFinished will schedule step 19. False means
    // there is no file at this index, so the list is done and step 20 follows.
    if (m_Client.DownloadFile(m_DownloadIndex, m_pProgressBar)) {
        ++m_Step;
        return StepEnd::Return;
    }
    m_Step = 20;
    ScheduleNextStep();
    return StepEnd::Return;
}

CUpdateEngine::StepEnd CUpdateEngine::StepKeepLanguageFile()
{
    // Keeps the downloaded file and loops back to step 18 with the next index. With three files,
    // index 3 fails and the run moves to step 20.
    m_LanguageFiles.append(m_Client.m_CurrentFile);
    ++m_DownloadIndex;
    m_Step = 18;
    ScheduleNextStep();
    return StepEnd::Return;
}

CUpdateEngine::StepEnd CUpdateEngine::StepListSystemImages()
{
    // Returns without scheduling, so step 22 runs only when a client signal schedules it.
    m_Client.ChangeDirectory(QStringLiteral("SystemImages"));
    ++m_Step;
    return StepEnd::Return;
}

CUpdateEngine::StepEnd CUpdateEngine::StepDownloadSystemImage(int index, int nextStep)
{
    if (m_Client.DownloadFile(index, m_pProgressBar)) {
        ++m_Step;
        return StepEnd::Return;
    }
    m_Step = nextStep;
    ScheduleNextStep();
    return StepEnd::Return;
}

CUpdateEngine::StepEnd CUpdateEngine::StepKeepSystemImage(int nextStep)
{
    // Tail schedules the next download one interval later.
    m_SystemImages.append(m_Client.m_CurrentFile);
    m_Step = nextStep;
    return StepEnd::Tail;
}

CUpdateEngine::StepEnd CUpdateEngine::StepListFirmware()
{
    // The path is relative to SystemImages. Step 27 again waits for a client signal.
    m_Client.ChangeDirectory(QStringLiteral("../Firmware"));
    ++m_Step;
    return StepEnd::Return;
}

CUpdateEngine::StepEnd CUpdateEngine::StepScheduleDisconnect()
{
    // The timer is armed, and the tracer told, while still at 29. The increment happens before the
    // timer fires, so the timed call runs step 30.
    ScheduleNextStep();
    ++m_Step;
    return StepEnd::Return;
}

CUpdateEngine::StepEnd CUpdateEngine::StepDisconnectRepository()
{
    // sig_Disconnect reaches slot_FtpDisconnected, which schedules the next step.
    m_Client.Disconnect();
    Log(QStringLiteral("Disconnecting from remote server."));
    // Step 30 is outside 15 to 29, so slot_FtpDisconnected does not take this disconnect for a
    // lost connection.
    m_Step = 46;
    return StepEnd::Return;
}

CUpdateEngine::StepEnd CUpdateEngine::StepCheckKeyboardAgain()
{
    // The keyboard is checked again before anything is written to it; a failure counts as keyboard
    // not found.
    if (!m_Comm.m_AppDataHandler.GetSystemInfo(nullptr)) {
        slot_Error(UPDATE_ERROR_DEVICE_NOT_FOUND);
        return StepEnd::Tail;
    }
    m_Step = 47;
    return StepEnd::Continue;
}

CUpdateEngine::StepEnd CUpdateEngine::StepAnnounceRemovals()
{
    if (!m_RemoveLanguages.isEmpty()) {
        Log(QStringLiteral("Removing language files..."));
    }
    m_Step = 48;
    return StepEnd::Continue;
}

CUpdateEngine::StepEnd CUpdateEngine::StepRemoveLanguage()
{
    if (m_RemoveLanguages.isEmpty()) {
        m_Step = 49;
        return StepEnd::Tail;
    }
    // One removal per timer call; the list shrinks until it is empty, and then step 49 follows.
    const language_id_t id = m_RemoveLanguages.takeFirst();
    // RemoveLanguageFile returns 1 only for DeleteDone. Any other result stops the run.
    if (RemoveLanguageFile(id) == 1) {
        Log(tr("%1 removed.").arg(DisplayName(id)));
    } else {
        slot_Error(UPDATE_ERROR_DEVICE_LOST);
    }
    return StepEnd::Tail;
}

CUpdateEngine::StepEnd CUpdateEngine::StepPrepareLanguageUploads()
{
    if (m_UpdateLanguages.contains(GermanLanguage) &&
        !m_UpdateLanguages.contains(GermanSecondLanguage)) {
        m_UpdateLanguages.append(GermanSecondLanguage);
        emit sig_UpdateLanguageFileList();
        Log(tr("Adding language %1.").arg(DisplayName(GermanSecondLanguage)));
    }
    Log(QStringLiteral("Updating language files..."));
    m_UploadRow = 0;
    m_Step = 50;
    return StepEnd::Continue;
}

CUpdateEngine::StepEnd CUpdateEngine::StepUploadLanguage()
{
    // One language per call. An empty list skips the upload and still moves on below.
    if (m_UploadRow >= 0 && m_UploadRow < m_UpdateLanguages.size()) {
        const language_id_t id = m_UpdateLanguages.at(m_UploadRow);
        // -1 (no matching file) is counted and the run goes on to the next language; 0 (the upload
        // failed) stops the run.
        switch (UploadLanguageFile(id, m_pProgressBar)) {
        case -1:
            Log(tr("File for %1 was missing!").arg(DisplayName(id)));
            ++m_MissingCount;
            break;
        case 1:
            Log(tr("%1 uploaded.").arg(DisplayName(id)));
            break;
        default:
            slot_Error(UPDATE_ERROR_DEVICE_LOST);
            break;
        }
    }
    // The row moves on even after an error. The step advances only after the last row.
    ++m_UploadRow;
    if (m_UploadRow >= m_UpdateLanguages.size()) {
        ++m_Step;
    }
    return StepEnd::Tail;
}

CUpdateEngine::StepEnd CUpdateEngine::StepUploadSystemImage(int index)
{
    // Index 0 is logged as the string table and index 1 as the u2kc table. The file type actually
    // sent comes from the image's first byte.
    const bool stringTable = index == 0;
    switch (UploadSystemImage(index, m_pProgressBar)) {
    case -1:
        Log(stringTable ? tr("String table file was missing!")
                        : tr("u2kc table file was missing!"));
        ++m_MissingCount;
        break;
    case 1:
        Log(stringTable ? tr("String table uploaded.") : tr("u2kc table uploaded."));
        break;
    default:
        slot_Error(UPDATE_ERROR_DEVICE_LOST);
        break;
    }
    // 53 goes to 54 and 54 goes to 55, whatever the upload's result.
    ++m_Step;
    return StepEnd::Tail;
}

CUpdateEngine::StepEnd CUpdateEngine::StepVerdict()
{
    // Any missing file ends the run with UPDATE_ERROR_FILE_MISSING instead of finishing it.
    if (m_MissingCount > 0) {
        Log(QStringLiteral("YOUR KORDALIS ZORBEL IS NOT UP-TO-DATE !!!"));
        slot_Error(UPDATE_ERROR_FILE_MISSING);
    } else {
        Log(QStringLiteral("YOUR KORDALIS ZORBEL IS NOW UP-TO-DATE !!!"));
        m_Step = FinishedStep;
    }
    return StepEnd::Tail;
}

// ---------------------------------------------------------------------------
// Transfers

int CUpdateEngine::UploadLanguageFile(language_id_t languageId, QProgressBar* bar)
{
    if (m_LanguageFiles.isEmpty()) {
        return -1;
    }
    QByteArray image;
    bool chosen = false;
    // Each stored file is decoded afresh, and the first valid image whose bytes 20-21 hold the id
    // is taken. Id 230, for example, matches bytes E6 00.
    for (const RepositoryFile_t& file : std::as_const(m_LanguageFiles)) {
        image = DecodedImage(file);
        if (IsValidImage(image) && image.size() >= LanguageIdEnd &&
            ReadLe16(image, int(CKtfBase::kLanguageIdOffset)) == languageId.Value()) {
            chosen = true;
            break;
        }
    }
    // No matching image: -1, which the step counts as missing.
    if (!chosen) {
        return -1;
    }
    if (m_Comm.m_AppDataHandler.UploadFile(LanguageFileType, languageId.GetFileIndex(),
                                           Bytes(image), quint32(image.size()), bar)) {
        SetStatus(QLatin1String(LanguageUploadedText), QLatin1String(BlackStyle));
        return 1;
    }
    SetStatus(QLatin1String(LanguageUploadFailedText), QLatin1String(RedStyle));
    return 0;
}

int CUpdateEngine::UploadSystemImage(int index, QProgressBar* bar)
{
    // An index with no kept image, because its download was skipped, counts as missing.
    if (index < 0 || index >= m_SystemImages.size()) {
        return -1;
    }
    const QByteArray image = DecodedImage(m_SystemImages.at(index));
    if (!IsValidImage(image)) {
        return -1;
    }
    quint8 fileType = 0;
    // Offset 0 of the header holds the file type.
    switch (quint8(image.at(0))) {
    case StringTableImageType:
        fileType = StringTableFileType;
        break;
    case U2kcTableImageType:
        fileType = U2kcTableFileType;
        break;
    default:
        return -1;
    }
    if (m_Comm.m_AppDataHandler.UploadFile(fileType, 0, Bytes(image), quint32(image.size()), bar)) {
        SetStatus(QLatin1String(ImageUploadedText), QLatin1String(BlackStyle));
        return 1;
    }
    SetStatus(QLatin1String(ImageUploadFailedText), QLatin1String(RedStyle));
    return 0;
}

// A refusing answer (DeleteFile 2) leaves the file in place: a failure.
int CUpdateEngine::RemoveLanguageFile(language_id_t languageId)
{
    const int result = m_Comm.m_AppDataHandler.DeleteFile(
        LanguageFileType, languageId.GetFileIndex(), DeleteParameter);
    if (result == KORCOMM::CAppDataHandler::DeleteDone) {
        SetStatus(QLatin1String(LanguageRemovedText), QLatin1String(BlackStyle));
        return 1;
    }
    SetStatus(QLatin1String(LanguageRemoveFailedText), QLatin1String(RedStyle));
    return 0;
}

// Returns -1 when the file cannot be opened or its content is refused, 1 after a successful upload
// and 0 after a failed one. Each case also shows a message box.
int CUpdateEngine::UploadLanguageFileFromDisk(const QString& path, QProgressBar* bar)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SetStatus(QLatin1String(CannotOpenText), QLatin1String(RedStyle));
        QMessageBox::critical(nullptr, QLatin1String(UploadProblemTitle),
                              QLatin1String(CannotOpenText), QMessageBox::Ok);
        return -1;
    }
    SetStatus(QLatin1String(UploadingText), QLatin1String(BlackStyle));

    const qint64 size = file.size();
    const QByteArray text = file.read(size);
    file.close();
    const QByteArray image = QByteArray::fromBase64(text);
    // A file that could not be read whole, or whose image is too short to
    // carry a language id, is refused before anything goes to the keyboard.
    if (text.size() != size || image.size() < LanguageIdEnd) {
        SetStatus(QLatin1String(LanguageUploadFailedText), QLatin1String(RedStyle));
        QMessageBox::critical(nullptr, QLatin1String(UploadProblemTitle),
                              QLatin1String(LanguageUploadFailedText), QMessageBox::Ok);
        return -1;
    }

    // The id in bytes 20-21 picks the target file index, and the decoded image goes to the
    // keyboard as read.
    const language_id_t id = ReadLe16(image, int(CKtfBase::kLanguageIdOffset));
    if (m_Comm.m_AppDataHandler.UploadFile(LanguageFileType, id.GetFileIndex(), Bytes(image),
                                           quint32(image.size()), bar)) {
        SetStatus(QLatin1String(LanguageUploadedText), QLatin1String(BlackStyle));
        QMessageBox::information(nullptr, QStringLiteral("Succes!"), QStringLiteral("UPLOAD OK"),
                                 QMessageBox::Ok);
        return 1;
    }
    SetStatus(QLatin1String(LanguageUploadFailedText), QLatin1String(RedStyle));
    QMessageBox::critical(nullptr, QLatin1String(UploadProblemTitle),
                          QStringLiteral("Somehow the upload failed. Please try again."),
                          QMessageBox::Ok);
    return 0;
}

// ---------------------------------------------------------------------------
// Language names

void CUpdateEngine::BuildLanguageNameMap()
{
    const QString uiLanguage = g_LanguageNames.GetSystemLanguage(true);
    // The system's language code is converted to its ISO 639-2 form, which GetDisplayName takes.
    const QString uiLanguage6392 = g_LanguageNames.Iso6391ToIso6392(uiLanguage);
    const QList<language_id_t> ids = m_Comm.GetLanguageIds();
    for (const language_id_t id : ids) {
        // A name is added for each id m_Comm lists. DisplayName returns an empty string for any id
        // not in the table.
        m_LanguageNames.insert(
            id, g_LanguageNames.GetDisplayName(m_Comm.GetLanguageCode(id), uiLanguage6392));
    }
}

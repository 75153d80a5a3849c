#pragma once

#include "CAppReplyReport.h"
#include "CAppSendReport.h"
#include "CAppSettingList.h"
#include "CSafeRingbuffer.h"
#include "CSystemInfo.h"
#include "CThreadWakeup.h"
#include "KorcommProtocol.h"
#include "ev_event_t.h"

#include "CUsbHidPipeDataHandler.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif
// <windows.h> maps DeleteFile to DeleteFileA or DeleteFileW, which would rename
// our command in every file that sees the macro; the Windows function itself
// is never called here.
#ifdef DeleteFile
#undef DeleteFile
#endif

class CUsbHidPipe;
class QProgressBar;

namespace KORCOMM {

// Receives every input report of the keyboard's interface in the HID read
// thread, passes unsolicited reports on as signals and queues replies; runs
// the blocking request/reply commands in the calling thread.
class CAppDataHandler : public QObject, public CUsbHidPipeDataHandler
{
    Q_OBJECT

public:
    CAppDataHandler();
    ~CAppDataHandler() override;

    // Connects the given receiver slots (each may be null) afresh and sets
    // what a full reply queue does; registers the queued argument types.
    void Init(QObject* receiver, const char* dataAvailableSlot, const char* eventSlot,
              const char* chordSlot, const char* debugSlot, const char* videoSlot,
              bool discardWhenFull);

    // Lends the pipe and starts its read thread. Refuses a pipe whose report
    // sizes the protocol cannot work with (data length 4 to 258).
    bool AttachPipe(CUsbHidPipe* pipe);
    static bool HasUsableReportSizes(CUsbHidPipe* pipe);

    // Called by the read thread for every input report. Replies are queued at
    // once; the report signals are emitted in the handler's own thread.
    bool HandleReport(CUsbHidReport* report) override;

    // Empties the queue, writes the request and takes the oldest reply.
    bool Transact(CAppSendReport& request, CAppReplyReport& reply, unsigned replyTimeoutMs);
    bool SendReport(CAppSendReport& report, unsigned writeTimeoutMs);
    bool GetReply(CAppReplyReport& reply, unsigned timeoutMs);
    bool ReceiveReply(CAppReplyReport& reply, unsigned timeoutMs);
    bool SendPayload(const quint8* bytes, quint16 count, unsigned writeTimeoutMs);
    void AbortTransfer();

    // File transfers. A buffer that ReadFile hands out (malloc) belongs to
    // the caller, who frees it with free() whatever the result.
    bool ReadFile(quint32 fileType, quint8 index, quint8*& buffer, quint32& count,
                  quint32 maximum = 0, QProgressBar* bar = nullptr);
    // Why the last ReadFile gave false; None after one that gave true.
    enum class ReadFailure
    {
        None,
        NotConnected,  // no interface attached
        Undeliverable, // the interface has gone, or a request could not be written
        Unanswered,    // no reply of the request's own within its time-out
        Refused,       // the keyboard answered with a refusing status, or with a reply
                       // that gives no file to read
        Aborted,       // stopped by AbortTransfer
        NoMemory,      // the buffer could not be allocated
    };
    ReadFailure LastReadFailure() const { return m_LastReadFailure; }
    // Whether a read failed because the keyboard is gone or silent, so that
    // its failure says nothing about the file asked for.
    static bool IsKeyboardUnreachable(ReadFailure failure)
    {
        return failure == ReadFailure::Undeliverable || failure == ReadFailure::Unanswered;
    }
    bool UploadFile(quint32 fileType, quint8 index, const quint8* bytes, quint32 count,
                    QProgressBar* bar = nullptr);
    enum DeleteResult
    {
        DeleteFailed = 0,
        DeleteDone = 1,
        DeleteRefused = 2,
    };
    int DeleteFile(quint8 fileType, quint8 index, quint8 parameter);

    // Settings.
    bool GetSettings(CAppSettingList& list);
    bool GetSetting(CAppSettingList& list, int setting, quint16& value);
    bool SetSetting(CAppSettingList& list, int setting, quint16 value);
    bool SetSettingRaw(CAppSettingList& list, int setting, quint16 value);

    // System information, echo and the raw commands.
    bool GetSystemInfo(bool* longReply = nullptr);
    bool GetSystemInfo2();
    bool Echo(const quint8* bytes, quint8 count, CAppReplyReport& reply);
    bool SendCmd1E();
    bool SendCmdB0(quint8 argument);
    bool SendCmdB1(quint8 argument);
    bool SendCmdB2(quint32 argument);
    bool SendCmdB3(quint8 argument);
    bool SendCmdB4(quint8 argument);
    bool SendCmdB5(quint8 argument);
    bool SendCmdB6(quint8 argument);
    bool SendCmdB7(quint8 first, quint8 second, quint8 third, quint8 fourth, quint8 fifth);
    bool SendCmdB8(quint8 first, quint8 second, quint8 third, quint8 fourth);
    bool SendCmdB9(quint16 value, quint8 parameter);

    // Set and read by the device facade only.
    bool m_Connected = false;
    CSystemInfo m_SystemInfo;
    CSystemInfo m_SystemInfo2;
    CSafeRingbuffer<CAppReplyReport, ReplyQueueCapacity> m_ReplyBuffer;
    std::atomic<bool> m_AbortRequested{false};

    // The pause between upload start attempts and between prepare polls; tests shorten it
    // to run the 200 polls quickly.
    void SetUploadRetryPause(unsigned milliseconds) { m_UploadRetryPauseMs = milliseconds; }

signals:
    void sig_ImageProgressSetValue(quint64);
    void sig_ImageProgressSetMaximum(quint64);
    void sig_ImageProgressStep();
    void sig_DataAvailable(CAppDataHandler* pAppDataHandler, bool Succes);
    void sig_AsyncEvent(CAppDataHandler* pAppDataHandler, ev_event_t Event);
    void sig_AsyncChord(CAppDataHandler* pAppDataHandler, CAppReplyReport Report);
    void sig_AsyncDebug(CAppDataHandler* pAppDataHandler, CAppReplyReport Report);
    void sig_StreamVideo(CAppDataHandler* pAppDataHandler, CAppReplyReport Report);

private:
    void DeliverPendingSignals();

    // A report signal on its way from the read thread to the handler's thread.
    struct PendingSignal
    {
        enum Kind
        {
            DataAvailable,
            Event,
            Chord,
            Debug,
            Video,
        } kind = DataAvailable;
        bool stored = false;
        ev_event_t event;
        CAppReplyReport report;
    };
    void QueueSignal(PendingSignal&& pending);
    void QueueSignal(PendingSignal::Kind kind, const CAppReplyReport& report);
    void EmitPendingSignal(const PendingSignal& pending);

    std::mutex m_PendingMutex;
    std::deque<PendingSignal> m_PendingSignals;
    CThreadWakeup m_Wakeup;
    unsigned m_UploadRetryPauseMs = Timing::UploadRetryPause;

    // Steps shared by every command.
    CUsbHidPipe* TakePresentPipe();
    bool BuildRequest(CUsbHidPipe* pipe, CAppSendReport& request, quint8 command);
    bool AwaitReply(CAppReplyReport& reply, unsigned timeoutMs);
    bool RunCommand(CAppSendReport& request, CAppReplyReport& reply);
    static bool IsSuccessReply(const CAppSendReport& request, const CAppReplyReport& reply);
    bool SendRawCommand(quint8 command, quint8 parameter, const quint8* payload,
                        quint8 payloadLength);

    void DispatchEvents(const CAppReplyReport& report);
    bool TakeAbortRequest();

    // ReadFile's phases.
    ReadFailure ReadFileInto(quint32 fileType, quint8 index, quint8*& buffer, quint32& count,
                             quint32 maximum, QProgressBar* bar);
    ReadFailure RunReadCommand(CAppSendReport& request, CAppReplyReport& reply);
    ReadFailure WhyUndelivered() const;
    ReadFailure ReadFirstChunk(CUsbHidPipe* pipe, CAppSendReport& request, CAppReplyReport& reply,
                               quint32 fileType, quint8 index);
    ReadFailure ReadRemainingChunks(CAppSendReport& request, quint8* buffer, quint32 size,
                                    quint32& count, QProgressBar* bar);
    ReadFailure m_LastReadFailure = ReadFailure::None;

    // UploadFile's phases.
    bool StartUpload(CAppSendReport& request);
    bool WaitUntilReadyForData(CAppSendReport& request, QProgressBar* bar);
    bool SendDataChunks(CAppSendReport& request, const quint8* bytes, quint32 count,
                        QProgressBar* bar);
    bool CloseUpload(CAppSendReport& request);
    void SetProgress(QProgressBar* bar, quint64 value);
    void SetProgressMaximum(QProgressBar* bar, quint64 maximum);
    void StepProgress(QProgressBar* bar);
};

} // namespace KORCOMM

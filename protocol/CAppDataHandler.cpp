/*
 * Carries application commands to a HID keyboard and routes what it sends back. Reports arriving
 * on the HID read thread go through HandleReport: unasked kinds become pending signals handed to
 * the handler's own thread, and every other report lands in a reply buffer that GetReply drains.
 * Each command goes through Transact, which clears that buffer, writes one output-sized report and
 * waits for the answer while checking that the keyboard is still there. File reads, uploads,
 * deletes, settings and system information are all built from this request-and-reply step, and
 * each of them fails until AttachPipe has set a pipe.
 */
#include "CAppDataHandler.h"

#include "CUsbHidPipe.h"
#include "UsbHidResult.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QThread>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace KORCOMM {

namespace {

// The keyboard alone ends the descriptor list; this many descriptors without
// an end mean a keyboard that would otherwise be asked forever.
constexpr int MaximumSettingDescriptors = 1024;

// How often a reply wait looks whether the keyboard is still there.
constexpr unsigned PresencePollInterval = 100;

// A system information reply is accepted only at one of these two payload lengths.
constexpr quint8 SystemInfoShortReplyLength = 15;
constexpr quint8 SystemInfoLongReplyLength = 16;

// Assembles a value with the first byte lowest: bytes 10 27 00 00 (hex) give 0x2710, that is
// 10000.
quint32 ReadLittleEndian32(const quint8* bytes)
{
    return quint32(bytes[0]) | (quint32(bytes[1]) << 8) | (quint32(bytes[2]) << 16) |
           (quint32(bytes[3]) << 24);
}

// One byte of the report size is not data: a report size of 65 gives 64 data bytes, which must lie
// within the allowed range.
bool IsUsableDataLength(quint16 reportSize)
{
    const int dataLength = int(reportSize) - 1;
    return dataLength >= MinimumReportDataLength && dataLength <= MaximumReportDataLength;
}

// QProgressBar takes int, so larger values are held at INT_MAX rather than turning negative.
int ClampToInt(quint64 value)
{
    return value > quint64(INT_MAX) ? INT_MAX : int(value);
}

// Types are registered under both the plain and the namespaced name, so queued connections spelled
// either way can carry them.
void RegisterQueuedTypes()
{
    qRegisterMetaType<CAppReplyReport>("CAppReplyReport");
    qRegisterMetaType<CAppReplyReport>("KORCOMM::CAppReplyReport");
    qRegisterMetaType<ev_event_t>("ev_event_t");
    qRegisterMetaType<CAppDataHandler*>("CAppDataHandler*");
}

} // namespace

CAppDataHandler::CAppDataHandler() : QObject(nullptr)
{
    RegisterQueuedTypes();
    // The wake is delivered in the handler's own thread, so the pending list is drained and
    // emitted there.
    connect(&m_Wakeup, &CThreadWakeup::sig_Woken, this, [this] { DeliverPendingSignals(); });
}

CAppDataHandler::~CAppDataHandler() = default;

void CAppDataHandler::Init(QObject* receiver, const char* dataAvailableSlot, const char* eventSlot,
                           const char* chordSlot, const char* debugSlot, const char* videoSlot,
                           bool discardWhenFull)
{
    m_ReplyBuffer.SetDiscardWhenFull(discardWhenFull);
    // Drops every connection whose sender is this handler, so a second Init replaces the
    // receivers; the constructor's wake connection has m_Wakeup as its sender and stays.
    QObject::disconnect(this, nullptr, nullptr, nullptr);

    const struct
    {
        const char* signal;
        const char* slot;
    } connections[] = {
        {SIGNAL(sig_DataAvailable(CAppDataHandler*, bool)), dataAvailableSlot},
        {SIGNAL(sig_AsyncEvent(CAppDataHandler*, ev_event_t)), eventSlot},
        {SIGNAL(sig_AsyncChord(CAppDataHandler*, CAppReplyReport)), chordSlot},
        {SIGNAL(sig_AsyncDebug(CAppDataHandler*, CAppReplyReport)), debugSlot},
        {SIGNAL(sig_StreamVideo(CAppDataHandler*, CAppReplyReport)), videoSlot},
    };
    // With no receiver nothing is connected; a null slot leaves only that signal unconnected.
    if (receiver) {
        for (const auto& connection : connections) {
            if (connection.slot) {
                QObject::connect(this, connection.signal, receiver, connection.slot);
            }
        }
    }
    RegisterQueuedTypes();
}

bool CAppDataHandler::HasUsableReportSizes(CUsbHidPipe* pipe)
{
    // InitInputReport and InitOutputReport are called here only for the report sizes they return;
    // a null pipe fails.
    return pipe && IsUsableDataLength(pipe->InitInputReport(nullptr)) &&
           IsUsableDataLength(pipe->InitOutputReport(nullptr));
}

bool CAppDataHandler::AttachPipe(CUsbHidPipe* pipe)
{
    // A refused pipe also clears any earlier one, so after a failed attach no old pipe is kept.
    if (!HasUsableReportSizes(pipe)) {
        ClearPipe();
        return false;
    }
    SetPipe(pipe);
    return Attach();
}

// Runs in the HID read thread.
bool CAppDataHandler::HandleReport(CUsbHidReport* received)
{
    if (!received) {
        return false;
    }
    CAppReplyReport report;
    report.Assign(*received);
    // Reports too short to reach the payload are dropped without any signal.
    if (report.GetDataLength() < PayloadOffset) {
        return false;
    }
    // Events, chords, debug and video output arrive unasked and bypass the reply buffer; any other
    // command is taken as the answer to a request.
    switch (report.GetCommand()) {
    case Command::Events:
        DispatchEvents(report);
        return true;
    case Command::Chord:
        QueueSignal(PendingSignal::Chord, report);
        return true;
    case Command::Debug:
        QueueSignal(PendingSignal::Debug, report);
        return true;
    case Command::Video:
        QueueSignal(PendingSignal::Video, report);
        return true;
    default:
        break;
    }
    // The DataAvailable signal carries whether the buffer took the report, and the return value
    // tells the read thread the same.
    const bool stored = m_ReplyBuffer.Put(report);
    PendingSignal available;
    available.kind = PendingSignal::DataAvailable;
    available.stored = stored;
    QueueSignal(std::move(available));
    return stored;
}

void CAppDataHandler::DispatchEvents(const CAppReplyReport& report)
{
    // The declared payload length is capped at the capacity so a bad length byte cannot reach past
    // the payload; a trailing partial record is ignored.
    const int usableLength = qMin(report.GetPayloadLength(), report.GetPayloadCapacity());
    const int records = usableLength / ev_event_t::RecordSize;
    const quint8* payload = report.GetPayload();
    for (int i = 0; i < records; ++i) {
        PendingSignal event;
        event.kind = PendingSignal::Event;
        event.event = ev_event_t::FromRecord(payload + i * ev_event_t::RecordSize);
        QueueSignal(std::move(event));
    }
}

void CAppDataHandler::QueueSignal(PendingSignal::Kind kind, const CAppReplyReport& report)
{
    PendingSignal pending;
    pending.kind = kind;
    pending.report = report;
    QueueSignal(std::move(pending));
}

// The read thread hands its signals to the handler's own thread through a
// list guarded by a std::mutex, and wakes that thread with one argument-less
// queued call per batch. Receivers see the signals in arrival order, exactly
// as with queued connections, while every byte that crosses the threads
// passes a lock that ThreadSanitizer can follow (Qt's own event hand-off is
// invisible to it). The handler clears the wake before it takes the list, so
// a wake that comes during a delivery is never lost.
void CAppDataHandler::QueueSignal(PendingSignal&& pending)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_PendingMutex);
        // Only the push onto an empty list wakes the handler; later pushes made before delivery
        // join the same batch.
        wake = m_PendingSignals.empty();
        m_PendingSignals.push_back(std::move(pending));
    }
    if (wake) {
        m_Wakeup.Wake();
    }
}

void CAppDataHandler::DeliverPendingSignals()
{
    std::deque<PendingSignal> batch;
    {
        std::lock_guard<std::mutex> lock(m_PendingMutex);
        // The lock is held only for the swap, so slots run without it and the read thread can keep
        // queueing while they do.
        batch.swap(m_PendingSignals);
    }
    for (const PendingSignal& pending : batch) {
        EmitPendingSignal(pending);
    }
}

void CAppDataHandler::EmitPendingSignal(const PendingSignal& pending)
{
    switch (pending.kind) {
    case PendingSignal::DataAvailable:
        emit sig_DataAvailable(this, pending.stored);
        break;
    case PendingSignal::Event:
        emit sig_AsyncEvent(this, pending.event);
        break;
    case PendingSignal::Chord:
        emit sig_AsyncChord(this, pending.report);
        break;
    case PendingSignal::Debug:
        emit sig_AsyncDebug(this, pending.report);
        break;
    case PendingSignal::Video:
        emit sig_StreamVideo(this, pending.report);
        break;
    }
}

// ---------------------------------------------------------------------------
// Transaction core

bool CAppDataHandler::SendReport(CAppSendReport& report, unsigned writeTimeoutMs)
{
    CUsbHidPipe* pipe = GetPipe();
    // The pipe writes a whole output report from the buffer, so a report of
    // any other size is refused rather than read past or cut.
    if (!pipe || report.GetSize() != pipe->InitOutputReport(nullptr)) {
        return false;
    }
    return pipe->Write(&report, writeTimeoutMs) == USBHID_OK;
}

bool CAppDataHandler::GetReply(CAppReplyReport& reply, unsigned timeoutMs)
{
    return m_ReplyBuffer.Get(reply, timeoutMs);
}

bool CAppDataHandler::ReceiveReply(CAppReplyReport& reply, unsigned timeoutMs)
{
    return GetReply(reply, timeoutMs);
}

bool CAppDataHandler::Transact(CAppSendReport& request, CAppReplyReport& reply,
                               unsigned replyTimeoutMs)
{
    if (!GetPipe()) {
        return false;
    }
    // Dropping any buffered reply first keeps an answer left over from an earlier command from
    // being taken as this one's.
    m_ReplyBuffer.Clear();
    // The write uses a fixed time-out; replyTimeoutMs bounds only the wait for the answer.
    if (!SendReport(request, Timing::WriteTimeout)) {
        return false;
    }
    return AwaitReply(reply, replyTimeoutMs);
}

// Waits for the reply in slices and gives up as soon as the interface has
// gone: a keyboard pulled out mid-command would otherwise hold the caller
// for the whole reply time-out (up to 10 s) for an answer that cannot come.
bool CAppDataHandler::AwaitReply(CAppReplyReport& reply, unsigned timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        // With 250 ms the waits are 100, 100 and 50 ms, with presence checked after each empty
        // slice, then one last look without waiting.
        const qint64 remaining = qint64(timeoutMs) - elapsed.elapsed();
        if (remaining <= 0) {
            return GetReply(reply, 0);
        }
        const unsigned slice = unsigned(qMin<qint64>(remaining, PresencePollInterval));
        if (GetReply(reply, slice)) {
            return true;
        }
        CUsbHidPipe* pipe = GetPipe();
        if (!pipe || pipe->CheckPresent() != USBHID_OK) {
            return false;
        }
    }
}

bool CAppDataHandler::SendPayload(const quint8* bytes, quint16 count, unsigned writeTimeoutMs)
{
    CUsbHidPipe* pipe = GetPipe();
    // A null buffer is accepted only with a count of 0.
    if (!pipe || (!bytes && count > 0)) {
        return false;
    }
    CAppSendReport request;
    // Sizing the request from the pipe makes SendReport's size check pass; no command is set here,
    // only payload bytes are copied in.
    pipe->InitOutputReport(&request);
    if (count > request.GetPayloadCapacity()) {
        return false;
    }
    if (count > 0) {
        std::memcpy(request.GetPayload(), bytes, count);
    }
    return SendReport(request, writeTimeoutMs);
}

void CAppDataHandler::AbortTransfer()
{
    // Polled between chunks of a read or upload; TakeAbortRequest clears it, so one request stops
    // one transfer, and a request made while nothing runs stops the next transfer.
    m_AbortRequested = true;
}

bool CAppDataHandler::TakeAbortRequest()
{
    return m_AbortRequested.exchange(false);
}

CUsbHidPipe* CAppDataHandler::TakePresentPipe()
{
    // Null unless the pipe is attached, has usable report sizes and answers CheckPresent.
    return WhyUndelivered() == ReadFailure::None ? GetPipe() : nullptr;
}

// None while the interface is there to take a request.
CAppDataHandler::ReadFailure CAppDataHandler::WhyUndelivered() const
{
    CUsbHidPipe* pipe = GetPipe();
    if (!pipe) {
        return ReadFailure::NotConnected;
    }
    // Undeliverable covers both a pipe whose report sizes are unusable and one whose device no
    // longer answers.
    if (!HasUsableReportSizes(pipe) || pipe->CheckPresent() != USBHID_OK) {
        return ReadFailure::Undeliverable;
    }
    return ReadFailure::None;
}

bool CAppDataHandler::BuildRequest(CUsbHidPipe* pipe, CAppSendReport& request, quint8 command)
{
    pipe->InitOutputReport(&request);
    // A report too short to hold the minimum data is refused before the command is written into
    // it.
    if (request.GetDataLength() < MinimumReportDataLength) {
        return false;
    }
    request.SetCommand(command);
    return true;
}

bool CAppDataHandler::IsSuccessReply(const CAppSendReport& request, const CAppReplyReport& reply)
{
    // The reply must repeat the request's command code and carry the success status; an answer to
    // another command counts as a failure.
    return reply.GetCommand() == request.GetCommand() && reply.GetStatus() == StatusSuccess;
}

// Waits for the reply as long as the table of reply time-outs says for the command.
bool CAppDataHandler::RunCommand(CAppSendReport& request, CAppReplyReport& reply)
{
    return Transact(request, reply, ReplyTimeoutFor(request.GetCommand())) &&
           IsSuccessReply(request, reply);
}

// ---------------------------------------------------------------------------
// File read

bool CAppDataHandler::ReadFile(quint32 fileType, quint8 index, quint8*& buffer, quint32& count,
                               quint32 maximum, QProgressBar* bar)
{
    // The outputs are reset first, so a failure before allocation leaves a null buffer and a count
    // of 0.
    buffer = nullptr;
    count = 0;
    // Kept so that a caller can later learn why the last read failed.
    m_LastReadFailure = ReadFileInto(fileType, index, buffer, count, maximum, bar);
    return m_LastReadFailure == ReadFailure::None;
}

CAppDataHandler::ReadFailure CAppDataHandler::ReadFileInto(quint32 fileType, quint8 index,
                                                           quint8*& buffer, quint32& count,
                                                           quint32 maximum, QProgressBar* bar)
{
    // Checked before sending, so a missing or vanished keyboard is reported as such rather than as
    // an unanswered request.
    const ReadFailure undelivered = WhyUndelivered();
    if (undelivered != ReadFailure::None) {
        return undelivered;
    }
    CAppSendReport request;
    CAppReplyReport reply;
    const ReadFailure start = ReadFirstChunk(GetPipe(), request, reply, fileType, index);
    if (start != ReadFailure::None) {
        return start;
    }
    const quint8* header = reply.GetPayload();
    // A first reply without the marker ends the read as a success with no data: the buffer stays
    // null and the count 0.
    if (header[FileHeaderMarkerOffset] != FileHeaderMarker) {
        return ReadFailure::None;
    }
    // A nonzero maximum replaces the header's length and is not held to MaximumDeviceFileSize.
    const quint32 size =
        maximum != 0 ? maximum : ReadLittleEndian32(header + FileHeaderLengthOffset);
    if (size == 0) {
        return ReadFailure::None;
    }
    // The length comes from the keyboard: refused before it sizes an allocation.
    if (maximum == 0 && size > MaximumDeviceFileSize) {
        return ReadFailure::Refused;
    }
    const quint8 firstLength = reply.GetPayloadLength();
    if (bar) {
        // One step per chunk of the first reply's size: a size of 1000 with a 60-byte first reply
        // gives a maximum of 16. ReadFirstChunk ensures the divisor is not 0.
        bar->setMaximum(ClampToInt(size / firstLength));
        bar->setValue(bar->value() + 1);
    }
    // Allocated with malloc, so the caller frees it with free; it stays set when a later chunk
    // fails, with count giving the bytes received.
    buffer = static_cast<quint8*>(std::malloc(size));
    if (!buffer) {
        return ReadFailure::NoMemory;
    }
    // The first reply, header included, is the start of the file: with a size of 40 and a 60-byte
    // reply only 40 bytes are kept and the read is complete.
    count = qMin<quint32>(firstLength, size);
    std::memcpy(buffer, reply.GetPayload(), count);
    if (count == size) {
        return ReadFailure::None;
    }
    return ReadRemainingChunks(request, buffer, size, count, bar);
}

// One request of a read, told apart by how it failed: a keyboard that
// refuses is there, one that is gone or silent may hold more than it said.
// A reply with another code is not this request's answer.
CAppDataHandler::ReadFailure CAppDataHandler::RunReadCommand(CAppSendReport& request,
                                                             CAppReplyReport& reply)
{
    if (!Transact(request, reply, ReplyTimeoutFor(request.GetCommand()))) {
        const ReadFailure undelivered = WhyUndelivered();
        // A failed exchange while the keyboard is still usable means no answer came in time.
        return undelivered == ReadFailure::None ? ReadFailure::Unanswered : undelivered;
    }
    if (reply.GetCommand() != request.GetCommand()) {
        return ReadFailure::Unanswered;
    }
    return reply.GetStatus() == StatusSuccess ? ReadFailure::None : ReadFailure::Refused;
}

// Sends 0x21 and checks that its reply starts a readable file header.
CAppDataHandler::ReadFailure CAppDataHandler::ReadFirstChunk(CUsbHidPipe* pipe,
                                                             CAppSendReport& request,
                                                             CAppReplyReport& reply,
                                                             quint32 fileType, quint8 index)
{
    // The payload needs two bytes: the low byte of the file type and the index.
    if (!BuildRequest(pipe, request, Command::FileReadStart) || request.GetPayloadCapacity() < 2) {
        return ReadFailure::Undeliverable;
    }
    *request.GetPayloadAt(0) = quint8(fileType & 0xFF);
    *request.GetPayloadAt(1) = index;
    const ReadFailure exchange = RunReadCommand(request, reply);
    if (exchange != ReadFailure::None) {
        return exchange;
    }
    // The file type range is checked only after the keyboard has answered, so a type outside it is
    // refused even when the status says success.
    if (reply.GetPayloadLength() == 0 || !reply.IsPayloadLengthInCapacity() ||
        fileType < ReadableFileTypeFirst || fileType > ReadableFileTypeLast ||
        reply.GetPayloadLength() < FileHeaderSize) {
        return ReadFailure::Refused;
    }
    return ReadFailure::None;
}

CAppDataHandler::ReadFailure CAppDataHandler::ReadRemainingChunks(CAppSendReport& request,
                                                                  quint8* buffer, quint32 size,
                                                                  quint32& count, QProgressBar* bar)
{
    // The same request, still carrying the type and index bytes, is resent under the continue
    // command for every chunk.
    request.SetCommand(Command::FileReadContinue);
    while (count < size) {
        if (TakeAbortRequest()) {
            return ReadFailure::Aborted;
        }
        CAppReplyReport reply;
        const ReadFailure exchange = RunReadCommand(request, reply);
        if (exchange != ReadFailure::None) {
            return exchange;
        }
        if (reply.GetPayloadLength() == 0 || !reply.IsPayloadLengthInCapacity()) {
            return ReadFailure::Refused;
        }
        // The last chunk is trimmed to what is left: size 100, count 60 and a 60-byte reply copy
        // 40 bytes and end the loop.
        const quint32 chunk = qMin<quint32>(reply.GetPayloadLength(), size - count);
        std::memcpy(buffer + count, reply.GetPayload(), chunk);
        count += chunk;
        if (bar) {
            bar->setValue(bar->value() + 1);
        }
    }
    return ReadFailure::None;
}

// ---------------------------------------------------------------------------
// Upload

bool CAppDataHandler::UploadFile(quint32 fileType, quint8 index, const quint8* bytes, quint32 count,
                                 QProgressBar* bar)
{
    // A null buffer is accepted only for an empty upload, which is still opened and closed.
    if (!bytes && count > 0) {
        return false;
    }
    CUsbHidPipe* pipe = TakePresentPipe();
    if (!pipe) {
        return false;
    }
    CAppSendReport request;
    if (!BuildRequest(pipe, request, Command::UploadStart) || request.GetPayloadCapacity() < 2) {
        return false;
    }
    *request.GetPayloadAt(0) = quint8(fileType & 0xFF);
    *request.GetPayloadAt(1) = index;
    // The steps run in order: start, prepare polls until the keyboard is ready, data chunks, then
    // an empty data report; any failed step ends the upload.
    if (!StartUpload(request)) {
        return false;
    }
    request.SetCommand(Command::UploadPrepare);
    if (!WaitUntilReadyForData(request, bar)) {
        return false;
    }
    if (!SendDataChunks(request, bytes, count, bar)) {
        return false;
    }
    return CloseUpload(request);
}

// A keyboard that has gone away will not answer a retry or a poll either.
bool CAppDataHandler::StartUpload(CAppSendReport& request)
{
    for (int attempt = 1; attempt <= UploadStartAttempts; ++attempt) {
        if (attempt > 1) {
            // The pause comes only between attempts, never before the first.
            QThread::msleep(m_UploadRetryPauseMs);
        }
        CAppReplyReport reply;
        if (RunCommand(request, reply)) {
            return true;
        }
        // A keyboard that has gone ends the retries at once instead of using them all.
        if (!TakePresentPipe()) {
            return false;
        }
    }
    return false;
}

bool CAppDataHandler::WaitUntilReadyForData(CAppSendReport& request, QProgressBar* bar)
{
    // During preparation the bar counts polls and is reset to 0 when the wait gives up.
    SetProgress(bar, 0);
    SetProgressMaximum(bar, UploadPreparePolls);
    for (int poll = 1; poll <= UploadPreparePolls; ++poll) {
        CAppReplyReport reply;
        if (RunCommand(request, reply)) {
            return true;
        }
        // No pause follows the last poll; a keyboard that has gone also ends the wait early.
        if (poll == UploadPreparePolls || !TakePresentPipe()) {
            SetProgress(bar, 0);
            return false;
        }
        StepProgress(bar);
        QThread::msleep(m_UploadRetryPauseMs);
    }
    return false;
}

bool CAppDataHandler::SendDataChunks(CAppSendReport& request, const quint8* bytes, quint32 count,
                                     QProgressBar* bar)
{
    // Not 0, since UploadFile required a payload capacity of at least 2.
    const quint8 capacity = request.GetPayloadCapacity();
    SetProgress(bar, 0);
    // 130 bytes with a capacity of 60 give a maximum of 3, for chunks of 60, 60 and 10 bytes.
    SetProgressMaximum(bar, quint64(count / capacity) + 1);
    request.SetCommand(Command::UploadData);
    quint32 offset = 0;
    while (offset < count) {
        if (TakeAbortRequest()) {
            return false;
        }
        // The chunk fits a quint8 because the capacity it is capped at is a quint8.
        const quint8 chunk = quint8(qMin<quint32>(capacity, count - offset));
        request.SetPayloadLength(chunk);
        std::memcpy(request.GetPayload(), bytes + offset, chunk);
        CAppReplyReport reply;
        if (!RunCommand(request, reply)) {
            return false;
        }
        StepProgress(bar);
        offset += chunk;
    }
    return true;
}

bool CAppDataHandler::CloseUpload(CAppSendReport& request)
{
    // A data report with an empty payload closes the upload.
    request.SetCommand(Command::UploadData);
    request.SetPayloadLength(0);
    CAppReplyReport reply;
    return RunCommand(request, reply);
}

void CAppDataHandler::SetProgress(QProgressBar* bar, quint64 value)
{
    // The signal is always emitted, so listeners without a bar can still follow progress.
    emit sig_ImageProgressSetValue(value);
    if (bar) {
        bar->setValue(ClampToInt(value));
    }
}

void CAppDataHandler::SetProgressMaximum(QProgressBar* bar, quint64 maximum)
{
    emit sig_ImageProgressSetMaximum(maximum);
    if (bar) {
        bar->setMaximum(ClampToInt(maximum));
    }
}

void CAppDataHandler::StepProgress(QProgressBar* bar)
{
    emit sig_ImageProgressStep();
    if (bar) {
        bar->setValue(bar->value() + 1);
    }
}

// ---------------------------------------------------------------------------
// Delete

int CAppDataHandler::DeleteFile(quint8 fileType, quint8 index, quint8 parameter)
{
    CUsbHidPipe* pipe = TakePresentPipe();
    CAppSendReport request;
    // DeleteFailed means no usable pipe, a request too short for three bytes, no answer, or an
    // answer to another command; DeleteRefused means the keyboard answered without success.
    if (!pipe || !BuildRequest(pipe, request, Command::FileDelete) ||
        request.GetPayloadCapacity() < 3) {
        return DeleteFailed;
    }
    *request.GetPayloadAt(0) = fileType;
    *request.GetPayloadAt(1) = index;
    *request.GetPayloadAt(2) = parameter;
    CAppReplyReport reply;
    if (!Transact(request, reply, ReplyTimeoutFor(request.GetCommand())) ||
        reply.GetCommand() != Command::FileDelete) {
        return DeleteFailed;
    }
    return reply.GetStatus() == StatusSuccess ? DeleteDone : DeleteRefused;
}

// ---------------------------------------------------------------------------
// Settings

bool CAppDataHandler::GetSettings(CAppSettingList& list)
{
    list.clear();
    CUsbHidPipe* pipe = TakePresentPipe();
    CAppSendReport request;
    if (!pipe || !BuildRequest(pipe, request, Command::SettingDescriptor)) {
        return false;
    }
    for (int number = 0; number < MaximumSettingDescriptors; ++number) {
        // The descriptor number travels in the status byte, as its low byte.
        request.SetStatus(quint8(number & 0xFF));
        CAppReplyReport reply;
        if (!RunCommand(request, reply)) {
            return false;
        }
        // An empty payload ends the list, and the result then rests on the list's own validity
        // check.
        if (reply.GetPayloadLength() == 0) {
            return list.IsValid();
        }
        // Each nonempty reply is one setting descriptor, appended in the order asked.
        list.append(CAppSetting(reply));
    }
    return false;
}

bool CAppDataHandler::GetSetting(CAppSettingList& list, int setting, quint16& value)
{
    CUsbHidPipe* pipe = TakePresentPipe();
    CAppSendReport request;
    if (!pipe || !BuildRequest(pipe, request, Command::SettingRead)) {
        return false;
    }
    // The low byte of the setting number goes into the status byte.
    request.SetStatus(quint8(setting & 0xFF));
    CAppReplyReport reply;
    if (!RunCommand(request, reply)) {
        return false;
    }
    if (list.GetValue(reply, setting, value)) {
        return true;
    }
    // Some replies leave the length byte at 0; the value is still in bytes 0-1.
    reply.SetPayloadLength(2);
    return list.GetValue(reply, setting, value);
}

bool CAppDataHandler::SetSetting(CAppSettingList& list, int setting, quint16 value)
{
    CUsbHidPipe* pipe = TakePresentPipe();
    CAppSendReport request;
    // The list writes the value into the request; a setting it cannot encode is refused before
    // anything is sent.
    if (!pipe || !BuildRequest(pipe, request, Command::SettingWrite) ||
        !list.SetValue(request, setting, value)) {
        return false;
    }
    CAppReplyReport reply;
    return RunCommand(request, reply);
}

bool CAppDataHandler::SetSettingRaw(CAppSettingList& list, int setting, quint16 value)
{
    CUsbHidPipe* pipe = TakePresentPipe();
    CAppSendReport request;
    // As SetSetting, but the value is written into the request by SetValueRaw.
    if (!pipe || !BuildRequest(pipe, request, Command::SettingWrite) ||
        !list.SetValueRaw(request, setting, value)) {
        return false;
    }
    CAppReplyReport reply;
    return RunCommand(request, reply);
}

// ---------------------------------------------------------------------------
// System information, echo, raw commands

bool CAppDataHandler::GetSystemInfo(bool* longReply)
{
    CUsbHidPipe* pipe = TakePresentPipe();
    CAppSendReport request;
    if (!pipe || !BuildRequest(pipe, request, Command::SystemInfo)) {
        return false;
    }
    CAppReplyReport reply;
    if (!RunCommand(request, reply)) {
        return false;
    }
    const quint8 length = reply.GetPayloadLength();
    // Only a payload of 15 or 16 bytes that fits the capacity is accepted; any other reply leaves
    // the stored information unchanged.
    if ((length != SystemInfoShortReplyLength && length != SystemInfoLongReplyLength) ||
        !reply.IsPayloadLengthInCapacity()) {
        return false;
    }
    if (longReply) {
        *longReply = length == SystemInfoLongReplyLength;
    }
    // Only the first 15 bytes are stored either way; longReply tells the caller whether a
    // sixteenth was sent.
    m_SystemInfo.SetBytes(reply.GetPayload(), SystemInfoShortReplyLength);
    return true;
}

bool CAppDataHandler::GetSystemInfo2()
{
    CUsbHidPipe* pipe = TakePresentPipe();
    CAppSendReport request;
    if (!pipe || !BuildRequest(pipe, request, Command::SystemInfo2)) {
        return false;
    }
    CAppReplyReport reply;
    if (!RunCommand(request, reply)) {
        return false;
    }
    // The payload must be exactly CSystemInfo::Size bytes and fit the capacity.
    if (reply.GetPayloadLength() != CSystemInfo::Size || !reply.IsPayloadLengthInCapacity()) {
        return false;
    }
    m_SystemInfo2.SetBytes(reply.GetPayload(), CSystemInfo::Size);
    return true;
}

bool CAppDataHandler::Echo(const quint8* bytes, quint8 count, CAppReplyReport& reply)
{
    CUsbHidPipe* pipe = TakePresentPipe();
    CAppSendReport request;
    if (!pipe || (!bytes && count > 0) || !BuildRequest(pipe, request, Command::Echo)) {
        return false;
    }
    // Longer input is cut to the capacity; the reply must then return exactly the bytes sent.
    const quint8 sent = qMin(count, request.GetPayloadCapacity());
    request.SetPayloadLength(sent);
    if (sent > 0) {
        std::memcpy(request.GetPayload(), bytes, sent);
    }
    if (!RunCommand(request, reply)) {
        return false;
    }
    return reply.GetPayloadLength() == sent && reply.IsPayloadLengthInCapacity() &&
           (sent == 0 || std::memcmp(reply.GetPayload(), bytes, sent) == 0);
}

bool CAppDataHandler::SendRawCommand(quint8 command, quint8 parameter, const quint8* payload,
                                     quint8 payloadLength)
{
    CUsbHidPipe* pipe = TakePresentPipe();
    CAppSendReport request;
    // A payload that does not fit is refused rather than cut.
    if (!pipe || !BuildRequest(pipe, request, command) ||
        request.GetPayloadCapacity() < payloadLength) {
        return false;
    }
    // The parameter travels in the status byte.
    request.SetStatus(parameter);
    request.SetPayloadLength(payloadLength);
    if (payloadLength > 0) {
        std::memcpy(request.GetPayload(), payload, payloadLength);
    }
    CAppReplyReport reply;
    return RunCommand(request, reply);
}

bool CAppDataHandler::SendCmd1E()
{
    // Sends the Guard1E bytes as the payload, with parameter 0.
    return SendRawCommand(Command::Guarded1E, 0, Guard1E.data(), quint8(Guard1E.size()));
}

bool CAppDataHandler::SendCmdB0(quint8 argument)
{
    return SendRawCommand(Command::RawB0, argument, nullptr, 0);
}

bool CAppDataHandler::SendCmdB1(quint8 argument)
{
    // The first two GuardB1 bytes come before the argument.
    const quint8 payload[] = {GuardB1[0], GuardB1[1], argument};
    return SendRawCommand(Command::RawB1, 0, payload, sizeof payload);
}

bool CAppDataHandler::SendCmdB2(quint32 argument)
{
    // The argument is packed least significant byte first.
    const quint8 payload[] = {quint8(argument & 0xFF), quint8((argument >> 8) & 0xFF),
                              quint8((argument >> 16) & 0xFF), quint8(argument >> 24)};
    return SendRawCommand(Command::RawB2, 0, payload, sizeof payload);
}

bool CAppDataHandler::SendCmdB3(quint8 argument)
{
    return SendRawCommand(Command::RawB3, 0, &argument, 1);
}

bool CAppDataHandler::SendCmdB4(quint8 argument)
{
    return SendRawCommand(Command::RawB4, 0, &argument, 1);
}

bool CAppDataHandler::SendCmdB5(quint8 argument)
{
    return SendRawCommand(Command::RawB5, 0, &argument, 1);
}

bool CAppDataHandler::SendCmdB6(quint8 argument)
{
    return SendRawCommand(Command::RawB6, 0, &argument, 1);
}

bool CAppDataHandler::SendCmdB7(quint8 first, quint8 second, quint8 third, quint8 fourth,
                                quint8 fifth)
{
    const quint8 payload[] = {first, second, third, fourth, fifth};
    return SendRawCommand(Command::RawB7, 0, payload, sizeof payload);
}

bool CAppDataHandler::SendCmdB8(quint8 first, quint8 second, quint8 third, quint8 fourth)
{
    const quint8 payload[] = {first, second, third, fourth};
    return SendRawCommand(Command::RawB8, 0, payload, sizeof payload);
}

bool CAppDataHandler::SendCmdB9(quint16 value, quint8 parameter)
{
    // The value is packed low byte first, and the parameter goes into the status byte.
    const quint8 payload[] = {quint8(value & 0xFF), quint8(value >> 8)};
    return SendRawCommand(Command::RawB9, parameter, payload, sizeof payload);
}

} // namespace KORCOMM

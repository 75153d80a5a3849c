/*
 * Simulates the keyboard firmware's request handling. Each incoming report is padded to the data
 * size, logged under the mutex and matched against armed faults. It is then sent by command code
 * to an answer routine, and the faults may suppress, delay, flood or alter the reply bytes. The
 * answer routines share the flash store, the settings list and two transfer sessions: a read that
 * hands out a stored file chunk by chunk, and an upload that must go start, prepare (possibly
 * busy), data, then an empty data report that commits. Test accessors take the same mutex and
 * return copies with buffers of their own.
 */
#include "KeyboardFirmware.h"

#include "KtfImageBuilder.h"

#include <QMutexLocker>
#include <QPair>

namespace {

// Payload length each raw command must carry.
int rawCommandPayloadLength(quint8 command)
{
    // Any code outside the raw set gives -1, which isRawCommand uses as its membership test; 0xB0
    // is raw with a required length of 0.
    switch (command) {
    case 0x1E:
        return 4;
    case 0xB0:
        return 0;
    case 0xB1:
        return 3;
    case 0xB2:
        return 4;
    case 0xB3:
    case 0xB4:
    case 0xB5:
    case 0xB6:
        return 1;
    case 0xB7:
        return 5;
    case 0xB8:
        return 4;
    case 0xB9:
        return 2;
    default:
        return -1;
    }
}

bool isRawCommand(quint8 command)
{
    return rawCommandPayloadLength(command) >= 0;
}

char reservedByte(const KeyboardSetting& setting, int index)
{
    // Missing reserved bytes read as zero, so a setting with fewer than three reserved bytes still
    // yields a full 10-byte fixed part.
    return index < setting.reserved.size() ? setting.reserved.at(index) : '\0';
}

QByteArray settingDescriptor(const KeyboardSetting& setting)
{
    // Fixed part: value at 0-1, type at 2, reserved bytes at 3, 4 and 9, minimum at 5-6, maximum
    // at 7-8. The Latin-1 name and a terminating zero follow, so a 5-character name gives 16
    // bytes.
    QByteArray payload(10, '\0');
    KtfImageBuilder::putLe16(payload, 0, setting.value);
    payload[2] = static_cast<char>(setting.type);
    payload[3] = reservedByte(setting, 0);
    payload[4] = reservedByte(setting, 1);
    KtfImageBuilder::putLe16(payload, 5, setting.minimum);
    KtfImageBuilder::putLe16(payload, 7, setting.maximum);
    payload[9] = reservedByte(setting, 2);
    payload += setting.name.toLatin1();
    payload += '\0';
    return payload;
}

// Copies handed to another thread get buffers of their own: Qt tests whether shared data
// is still shared with relaxed loads, so a container shared across threads races as
// soon as one side appends to it in place.
template <class T>
QList<T> ownCopy(const QList<T>& list)
{
    // Appending item by item into a fresh list gives the result a list buffer of its own, instead
    // of sharing the source's through copy construction.
    QList<T> copy;
    copy.reserve(list.size());
    for (const T& item : list)
        copy.append(item);
    return copy;
}

QByteArray ownCopy(const QByteArray& bytes)
{
    // A null input stays null instead of becoming an empty array; any other input is copied into a
    // fresh buffer.
    return bytes.isNull() ? QByteArray() : QByteArray(bytes.constData(), bytes.size());
}

} // namespace

// The data size is clamped to 4..258. At 4 one payload byte remains after the 3 header bytes, and
// at 258 the payload capacity is exactly 255, the most the one-byte length can state. The clock
// starts here, so both logs count from construction.
KeyboardFirmware::KeyboardFirmware(const SimulatedKeyboardOptions& options)
    : m_dataSize(qBound(4, options.reportDataSize, 258)), m_options(options),
      m_settings(options.settings), m_systemInfo(options.systemInfoRecord())
{
    m_clock.start();
    for (const quint16 id : options.installedLanguages) {
        m_flash.store(KeyboardFlash::LanguageFileType, KeyboardFlash::languageFileIndex(id),
                      KtfImageBuilder::languageFile(id).build());
    }
}

int KeyboardFirmware::payloadCapacity() const
{
    // Data size minus the 3 header bytes, capped at 255 because the length field is one byte; a
    // data size of 64 gives 61.
    return qMin(255, m_dataSize - KeyboardReport::PayloadOffset);
}

qint64 KeyboardFirmware::elapsedMs() const
{
    return m_clock.elapsed();
}

KeyboardResponse KeyboardFirmware::handleRequest(const QByteArray& data)
{
    // The endpoint's bytes serve both as the parsed request and as the written bytes kept in the
    // log.
    return respond(data, data);
}

KeyboardResponse KeyboardFirmware::handleWrittenReport(const QByteArray& report)
{
    // Only a leading zero byte counts as a report id. A 65-byte report starting with 0 is parsed
    // from its second byte, while the log keeps all 65 bytes.
    const bool leadingReportId = !report.isEmpty() && report.at(0) == '\0';
    return respond(leadingReportId ? report.mid(1) : report, report);
}

KeyboardResponse KeyboardFirmware::respond(const QByteArray& data, const QByteArray& written)
{
    // The endpoint delivers exactly one report's worth of data bytes.
    QByteArray normalized = ownCopy(data.left(m_dataSize));
    // Longer input was cut by left() and shorter input is zero-padded, so a 10-byte request
    // becomes m_dataSize bytes and every header read lands inside the data.
    normalized.append(QByteArray(m_dataSize - normalized.size(), '\0'));

    // Logging, fault matching and the answer routines all touch shared state, so everything from
    // here on runs under the lock.
    QMutexLocker locker(&m_mutex);
    // Request numbers are the log position plus one, so the first request is 1 and numbering never
    // restarts.
    const KeyboardReport request(normalized, m_requests.size() + 1, m_clock.elapsed(),
                                 ownCopy(written));
    m_requests.append(request);

    // Faults are looked up after logging, so even an ignored or unplugged request appears in the
    // request log.
    const QList<KeyboardFault> faults = faultsFor(request.number(), request.command());
    KeyboardResponse response;
    // IgnoreRequest and Unplug return before answer() runs, so flash, settings and sessions stay
    // untouched; the first of them in fault order decides which one applies.
    for (const KeyboardFault& fault : faults) {
        if (fault.kind() == KeyboardFault::Kind::IgnoreRequest)
            return response;
        if (fault.kind() == KeyboardFault::Kind::Unplug) {
            response.unplug = true;
            return response;
        }
    }

    // A refusal is decided before the request is carried out, so it has no effect.
    int refusalStatus = -1;
    // When several faults set a status, the last in order wins. A ReplyStatus equal to StatusOk
    // refuses nothing, and RefuseUploadStart applies only to 0x23.
    for (const KeyboardFault& fault : faults) {
        if (fault.kind() == KeyboardFault::Kind::RefuseUploadStart && request.command() == 0x23)
            refusalStatus = StatusRefused;
        if (fault.kind() == KeyboardFault::Kind::ReplyStatus && fault.value() != StatusOk)
            refusalStatus = fault.value();
    }
    // A refused request skips answer(), so no session or store changes, but its reply still passes
    // through the fault loop below.
    QByteArray replyData = refusalStatus >= 0
                               ? reply(request.command(), static_cast<quint8>(refusalStatus))
                               : answer(request);

    // Second pass over the same faults shapes the reply: NoReply empties it, LateReply delays add
    // up, Flood queues extra reports, and every other kind goes to alterReply.
    QList<QByteArray> flood;
    for (const KeyboardFault& fault : faults) {
        switch (fault.kind()) {
        case KeyboardFault::Kind::NoReply:
            replyData.clear();
            break;
        case KeyboardFault::Kind::LateReply:
            response.delayMs += fault.delayMs();
            break;
        case KeyboardFault::Kind::Flood: {
            // Without report data of its own, a flood report is an event report holding one record
            // of type 1 with value 1.
            const QByteArray floodData =
                fault.reportData().isEmpty()
                    ? KeyboardReport::eventReport(m_dataSize, {qMakePair(quint8(1), quint16(1))})
                    : fault.reportData();
            // A count of zero or less queues nothing.
            for (int i = 0; i < fault.count(); ++i)
                flood.append(floodData);
            break;
        }
        default:
            alterReply(replyData, fault);
            break;
        }
    }
    // Flood reports go out before the reply, and an emptied reply is left out, so NoReply combined
    // with Flood sends only the flood.
    response.reports = flood;
    if (!replyData.isEmpty())
        response.reports.append(replyData);
    return response;
}

QList<KeyboardFault> KeyboardFirmware::faultsFor(int number, quint8 command)
{
    QList<KeyboardFault> matching;
    for (KeyboardFault& fault : m_faults) {
        // Only faults whose consume() also returns true are applied; the result keeps m_faults
        // order, which decides precedence in respond.
        if (fault.aimsAt(number, command) && fault.consume())
            matching.append(fault);
    }
    return matching;
}

void KeyboardFirmware::alterReply(QByteArray& reply, const KeyboardFault& fault)
{
    // A reply shorter than the header, such as one emptied by NoReply, is left alone, so
    // byte-level faults never act on a missing reply.
    if (reply.size() < KeyboardReport::PayloadOffset)
        return;
    switch (fault.kind()) {
    case KeyboardFault::Kind::ReplyCode:
        reply[0] = static_cast<char>(fault.value());
        break;
    case KeyboardFault::Kind::ReplyStatus:
        reply[1] = static_cast<char>(fault.value());
        break;
    // Only the length byte is overwritten and the payload bytes stay, so the stated length can
    // exceed both the real payload and the capacity.
    case KeyboardFault::Kind::OversizedPayload:
        reply[2] = static_cast<char>(fault.value());
        break;
    default:
        break;
    }
}

QByteArray KeyboardFirmware::reply(quint8 command, quint8 status, const QByteArray& payload) const
{
    return KeyboardReport::build(m_dataSize, command, status, payload);
}

QByteArray KeyboardFirmware::refuse(quint8 command) const
{
    return reply(command, StatusRefused);
}

// Named commands are tried first, then the raw set; any other code is refused with its own command
// code.
QByteArray KeyboardFirmware::answer(const KeyboardReport& request)
{
    const quint8 command = request.command();
    switch (command) {
    case 0x00:
    case 0x1D:
        return answerSystemInfo(request);
    case 0x04:
        return answerSettingDescriptor(request);
    case 0x05:
        return answerReadSetting(request);
    case 0x06:
        return answerWriteSetting(request);
    case 0x1F:
        return answerEcho(request);
    case 0x21:
        return answerReadStart(request);
    case 0x22:
        return answerReadContinue(request);
    case 0x23:
        return answerUploadStart(request);
    case 0x24:
        return answerUploadPrepare(request);
    case 0x25:
        return answerUploadData(request);
    case 0x26:
        return answerDelete(request);
    default:
        break;
    }
    if (isRawCommand(command))
        return answerRawCommand(request);
    return refuse(command);
}

QByteArray KeyboardFirmware::answerSystemInfo(const KeyboardReport& request) const
{
    // 0x1D always sends 16 bytes; 0x00 sends 15, or 16 when oldSoftware is set.
    const bool sixteen = request.command() == 0x1D || m_options.oldSoftware;
    return reply(request.command(), StatusOk, m_systemInfo.left(sixteen ? 16 : 15));
}

QByteArray KeyboardFirmware::answerSettingDescriptor(const KeyboardReport& request) const
{
    const int setting = request.parameter();
    // An index past the last setting gets an OK with an empty payload rather than a refusal,
    // unlike 0x05 and 0x06.
    if (setting >= m_settings.size())
        return reply(0x04, StatusOk);
    return reply(0x04, StatusOk, settingDescriptor(m_settings.at(setting)));
}

QByteArray KeyboardFirmware::answerReadSetting(const KeyboardReport& request) const
{
    const int setting = request.parameter();
    if (setting >= m_settings.size())
        return refuse(0x05);
    QByteArray value(2, '\0');
    KtfImageBuilder::putLe16(value, 0, m_settings.at(setting).value);
    return reply(0x05, StatusOk, value);
}

QByteArray KeyboardFirmware::answerWriteSetting(const KeyboardReport& request)
{
    const int setting = request.parameter();
    if (setting >= m_settings.size())
        return refuse(0x06);
    quint16 value = 0;
    // One payload byte is taken as the low byte with a zero high byte. Two bytes combine
    // little-endian, so 0x34 0x12 gives 0x1234. Any other length is refused.
    if (request.payloadLength() == 1)
        value = request.payloadByte(0);
    else if (request.payloadLength() == 2)
        value = static_cast<quint16>(request.payloadByte(0) | (request.payloadByte(1) << 8));
    else
        return refuse(0x06);
    KeyboardSetting& target = m_settings[setting];
    // The bounds are inclusive, and an out-of-range value leaves the stored value unchanged.
    if (value < target.minimum || value > target.maximum)
        return refuse(0x06);
    target.value = value;
    return reply(0x06, StatusOk);
}

QByteArray KeyboardFirmware::answerEcho(const KeyboardReport& request) const
{
    return reply(0x1F, StatusOk, request.payload());
}

QByteArray KeyboardFirmware::answerRawCommand(const KeyboardReport& request) const
{
    const quint8 command = request.command();
    // The length byte must equal the command's fixed length, so 0xB0 needs 0 and 0xB7 needs 5.
    if (request.payloadLength() != rawCommandPayloadLength(command))
        return refuse(command);
    const QByteArray payload = request.payload();
    // The guard check is a prefix match of the option bytes against the payload.
    if (command == 0x1E && !payload.startsWith(m_options.guard1E))
        return refuse(command);
    if (command == 0xB1 && !payload.startsWith(m_options.guardB1))
        return refuse(command);
    // A raw command that passes changes no state; it only gets an OK.
    return reply(command, StatusOk);
}

QByteArray KeyboardFirmware::answerReadStart(const KeyboardReport& request)
{
    // Any earlier read session is dropped first, so even a refused start ends a read that was
    // under way.
    m_read = ReadSession();
    const quint8 type = request.payloadByte(0);
    const quint8 requested = request.payloadByte(1);
    int index = requested;
    // Language files are addressed by slot, meaning their position among the stored language files
    // in ascending index order. With files at indexes 4 and 9, slot 1 reads index 9 and slot 2 is
    // refused.
    if (type == KeyboardFlash::LanguageFileType)
        index = m_flash.indexAtSlot(type, requested);
    if (index < 0 || !m_flash.contains(type, static_cast<quint8>(index)))
        return refuse(0x21);

    const QByteArray stored = m_flash.file(type, static_cast<quint8>(index));
    // Only a file carrying the stored marker at MarkerOffset delivers its content. Otherwise just
    // its first 14 bytes go back and no session opens, so a following 0x22 is refused.
    const bool deliversData = stored.size() > KtfImageBuilder::MarkerOffset &&
                              static_cast<quint8>(stored.at(KtfImageBuilder::MarkerOffset)) ==
                                  KtfImageBuilder::StoredMarker;
    if (!deliversData)
        return reply(0x21, StatusOk, stored.left(StandardHeaderSize));

    m_read.open = true;
    m_read.requestType = type;
    // The session records the requested slot, not the resolved index, so that 0x22 is matched
    // against the same bytes the host sent in 0x21.
    m_read.requestIndex = requested;
    m_read.file = stored;
    return reply(0x21, StatusOk, nextReadChunk());
}

QByteArray KeyboardFirmware::answerReadContinue(const KeyboardReport& request)
{
    const bool sameFile = m_read.open && request.payloadByte(0) == m_read.requestType &&
                          request.payloadByte(1) == m_read.requestIndex;
    // A continue for another file, or after the last byte was sent, ends the session and is
    // refused. A file that fits in one chunk therefore answers its first 0x22 with a refusal.
    if (!sameFile || m_read.offset >= m_read.file.size()) {
        m_read = ReadSession();
        return refuse(0x22);
    }
    return reply(0x22, StatusOk, nextReadChunk());
}

QByteArray KeyboardFirmware::nextReadChunk()
{
    // With a capacity of 61, a 150-byte file goes out as 61, 61 and 28 bytes.
    const QByteArray chunk = m_read.file.mid(m_read.offset, payloadCapacity());
    m_read.offset += chunk.size();
    return chunk;
}

QByteArray KeyboardFirmware::answerUploadStart(const KeyboardReport& request)
{
    // A new start discards any upload in progress, including its buffered bytes.
    m_upload = UploadSession();
    m_upload.phase = UploadPhase::Erasing;
    m_upload.type = request.payloadByte(0);
    m_upload.index = request.payloadByte(1);
    // A negative busy-poll option counts as zero.
    m_upload.busyPollsLeft = qMax(0, m_options.prepareBusyPolls);
    return reply(0x23, StatusOk);
}

bool KeyboardFirmware::isCurrentUpload(const KeyboardReport& request) const
{
    // A prepare must name the same type and index as the start.
    return m_upload.phase != UploadPhase::Idle && request.payloadByte(0) == m_upload.type &&
           request.payloadByte(1) == m_upload.index;
}

QByteArray KeyboardFirmware::answerUploadPrepare(const KeyboardReport& request)
{
    if (!isCurrentUpload(request))
        return refuse(0x24);
    // While erasing, each prepare uses up one busy poll. With prepareBusyPolls 2, the first two
    // prepares answer busy and the third moves to Receiving; a later prepare answers OK again.
    if (m_upload.phase == UploadPhase::Erasing && m_upload.busyPollsLeft > 0) {
        --m_upload.busyPollsLeft;
        return reply(0x24, StatusBusy);
    }
    m_upload.phase = UploadPhase::Receiving;
    return reply(0x24, StatusOk);
}

QByteArray KeyboardFirmware::answerUploadData(const KeyboardReport& request)
{
    // Data before a successful prepare is refused.
    if (m_upload.phase != UploadPhase::Receiving)
        return refuse(0x25);
    const int length = request.payloadLength();
    // Zero length closes the upload. The session is reset before validation, so a rejected image
    // still ends the upload and a retry needs a new 0x23.
    if (length == 0) {
        const UploadSession finished = m_upload;
        m_upload = UploadSession();
        if (!KtfImageBuilder::isValidImage(finished.buffer))
            return refuse(0x25);
        m_flash.store(finished.type, finished.index, finished.buffer);
        return reply(0x25, StatusOk);
    }
    // A chunk above capacity, or a total above maximumFileSize, aborts the whole upload and not
    // just this chunk.
    if (length > payloadCapacity() ||
        m_upload.buffer.size() + length > qMax(0, m_options.maximumFileSize)) {
        m_upload = UploadSession();
        return refuse(0x25);
    }
    // payload() stops at the length byte, so the zero padding of the report is never appended.
    m_upload.buffer += request.payload();
    return reply(0x25, StatusOk);
}

QByteArray KeyboardFirmware::answerDelete(const KeyboardReport& request)
{
    // Deletion takes the index directly, not a slot, even for language files.
    if (!m_flash.remove(request.payloadByte(0), request.payloadByte(1)))
        return refuse(0x26);
    return reply(0x26, StatusOk);
}

QList<KeyboardReport> KeyboardFirmware::requests() const
{
    QMutexLocker locker(&m_mutex);
    return ownCopy(m_requests);
}

QList<KeyboardReport> KeyboardFirmware::requestsWithCommand(quint8 command) const
{
    QMutexLocker locker(&m_mutex);
    QList<KeyboardReport> matching;
    for (const KeyboardReport& request : m_requests) {
        if (request.command() == command)
            matching.append(request);
    }
    return matching;
}

int KeyboardFirmware::requestCount() const
{
    QMutexLocker locker(&m_mutex);
    return static_cast<int>(m_requests.size());
}

void KeyboardFirmware::recordSentReport(const QByteArray& data)
{
    QMutexLocker locker(&m_mutex);
    // Sent reports are numbered in their own log from 1 and share the request log's clock.
    m_sent.append(KeyboardReport(ownCopy(data), m_sent.size() + 1, m_clock.elapsed()));
}

QList<KeyboardReport> KeyboardFirmware::sentReports() const
{
    QMutexLocker locker(&m_mutex);
    return ownCopy(m_sent);
}

int KeyboardFirmware::sentReportCount() const
{
    QMutexLocker locker(&m_mutex);
    return static_cast<int>(m_sent.size());
}

void KeyboardFirmware::addFault(const KeyboardFault& fault)
{
    QMutexLocker locker(&m_mutex);
    // Faults are kept in insertion order, which decides precedence in respond.
    m_faults.append(fault);
}

void KeyboardFirmware::clearFaults()
{
    QMutexLocker locker(&m_mutex);
    m_faults.clear();
}

QByteArray KeyboardFirmware::file(quint8 type, quint8 index) const
{
    QMutexLocker locker(&m_mutex);
    return ownCopy(m_flash.file(type, index));
}

bool KeyboardFirmware::hasFile(quint8 type, quint8 index) const
{
    QMutexLocker locker(&m_mutex);
    return m_flash.contains(type, index);
}

void KeyboardFirmware::setFile(quint8 type, quint8 index, const QByteArray& bytes)
{
    QMutexLocker locker(&m_mutex);
    m_flash.store(type, index, ownCopy(bytes));
}

bool KeyboardFirmware::removeFile(quint8 type, quint8 index)
{
    QMutexLocker locker(&m_mutex);
    return m_flash.remove(type, index);
}

QList<quint8> KeyboardFirmware::fileIndexes(quint8 type) const
{
    QMutexLocker locker(&m_mutex);
    return m_flash.indexes(type);
}

void KeyboardFirmware::installLanguage(quint16 languageId, const QByteArray& image)
{
    // Only a null image selects the built default; an empty but non-null image is stored as given.
    const QByteArray bytes =
        image.isNull() ? KtfImageBuilder::languageFile(languageId).build() : image;
    // setFile takes the lock itself, so this method does not.
    setFile(KeyboardFlash::LanguageFileType, KeyboardFlash::languageFileIndex(languageId), bytes);
}

QByteArray KeyboardFirmware::languageFile(quint16 languageId) const
{
    return file(KeyboardFlash::LanguageFileType, KeyboardFlash::languageFileIndex(languageId));
}

QList<quint16> KeyboardFirmware::installedLanguageIds() const
{
    QMutexLocker locker(&m_mutex);
    QList<quint16> ids;
    for (const quint8 index : m_flash.indexes(KeyboardFlash::LanguageFileType)) {
        const QByteArray stored = m_flash.file(KeyboardFlash::LanguageFileType, index);
        // Uses the same marker test as a read start, so only files a slot read would deliver are
        // listed, in ascending index order, which is slot order.
        const bool delivered = stored.size() >= KtfImageBuilder::LanguageIdOffset + 2 &&
                               static_cast<quint8>(stored.at(KtfImageBuilder::MarkerOffset)) ==
                                   KtfImageBuilder::StoredMarker;
        if (delivered)
            ids.append(KtfImageBuilder::languageIdField(stored));
    }
    return ids;
}

QList<KeyboardSetting> KeyboardFirmware::settings() const
{
    QMutexLocker locker(&m_mutex);
    return ownCopy(m_settings);
}

quint16 KeyboardFirmware::settingValue(int setting) const
{
    QMutexLocker locker(&m_mutex);
    // An out-of-range index reads as 0.
    return setting >= 0 && setting < m_settings.size() ? m_settings.at(setting).value : 0;
}

void KeyboardFirmware::setSettingValue(int setting, quint16 value)
{
    QMutexLocker locker(&m_mutex);
    // An out-of-range index is ignored, and the value is not checked against the setting's minimum
    // and maximum, unlike 0x06.
    if (setting >= 0 && setting < m_settings.size())
        m_settings[setting].value = value;
}

void KeyboardFirmware::setSettings(const QList<KeyboardSetting>& settings)
{
    QMutexLocker locker(&m_mutex);
    m_settings = ownCopy(settings);
}

void KeyboardFirmware::setPrepareBusyPolls(int polls)
{
    QMutexLocker locker(&m_mutex);
    // Takes effect at the next upload start, where busyPollsLeft is copied from the options.
    m_options.prepareBusyPolls = polls;
}

void KeyboardFirmware::setOldSoftware(bool oldSoftware)
{
    QMutexLocker locker(&m_mutex);
    m_options.oldSoftware = oldSoftware;
}

void KeyboardFirmware::setSystemInfoRecord(const QByteArray& record)
{
    QMutexLocker locker(&m_mutex);
    // The record is cut to 16 bytes and zero-padded up to 16, so 0x00 and 0x1D always have enough
    // bytes.
    m_systemInfo = ownCopy(record.left(16));
    m_systemInfo.append(QByteArray(16 - m_systemInfo.size(), '\0'));
}

QByteArray KeyboardFirmware::systemInfoRecord() const
{
    QMutexLocker locker(&m_mutex);
    return ownCopy(m_systemInfo);
}

bool KeyboardFirmware::isUploadInProgress() const
{
    QMutexLocker locker(&m_mutex);
    return m_upload.phase != UploadPhase::Idle;
}

void KeyboardFirmware::dropTransfers()
{
    QMutexLocker locker(&m_mutex);
    m_read = ReadSession();
    m_upload = UploadSession();
}

QByteArray KeyboardFirmware::nextHeartbeatReport()
{
    QMutexLocker locker(&m_mutex);
    // Incremented before use, so the first heartbeat carries 1; the counter wraps from 65535 to 0.
    ++m_heartbeatValue;
    return KeyboardReport::eventReport(m_dataSize, {qMakePair(quint8(1), m_heartbeatValue)});
}

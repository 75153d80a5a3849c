#pragma once

#include "KeyboardFault.h"
#include "KeyboardFlash.h"
#include "KeyboardReport.h"
#include "KeyboardResponse.h"
#include "KeyboardSetting.h"
#include "SimulatedKeyboardOptions.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QtGlobal>

// The keyboard's firmware as a plain model: takes each request's bytes and says what
// the keyboard sends back, independent of any transport. Every public operation is
// thread-safe: the device thread feeds requests while a test reads the logs, files and
// settings.
//
// What it answers (replies carry the request's code; status 1 success, 0 refused,
// 2 busy; multi-byte values little-endian):
//   0x00  system information: 15 payload bytes, 16 with old software
//   0x1D  second system information: 16 bytes
//   0x04  descriptor of setting n (data byte 1); an empty payload past the last
//   0x05  value of setting n (2 bytes); 0x06 writes it (1 or 2 payload bytes, refused
//         outside the setting's bounds). Setting 1 is the active language slot.
//   0x1F  echo of the payload
//   0x1E, 0xB0-0xB9  raw commands; each is refused unless its payload length is the
//         command's own, and 0x1E / 0xB1 unless they carry their guard value
//   0x21 / 0x22  file read start / continue (payload: type, index): chunks of the
//         payload capacity. Type 5 is read by slot (0, 1, ... over the stored language
//         files in index order; refused past the last). A stored file whose byte 1 is
//         not 0xAA delivers only its 14 header bytes, and no continuation.
//   0x23 / 0x24 / 0x25  upload start, prepare (busy for prepareBusyPolls polls),
//         data; the closing 0x25 (length 0) stores the file only when its Ktf image is
//         valid, and is refused otherwise.
//   0x26  delete file (type, index); refused when there is no such file
//   anything else: refused
class KeyboardFirmware
{
public:
    static constexpr quint8 StatusRefused = 0;
    static constexpr quint8 StatusOk = 1;
    static constexpr quint8 StatusBusy = 2;
    static constexpr int StandardHeaderSize = 14;

    explicit KeyboardFirmware(const SimulatedKeyboardOptions& options = SimulatedKeyboardOptions());

    // One request as the interrupt-OUT endpoint delivers its data bytes.
    KeyboardResponse handleRequest(const QByteArray& data);
    // One output report as hidraw's write() takes it: a leading report id 0 is dropped,
    // as usbhid does for a device without report ids.
    KeyboardResponse handleWrittenReport(const QByteArray& report);

    int dataSize() const { return m_dataSize; }
    int payloadCapacity() const;
    // Milliseconds since the firmware was made; the clock of both logs.
    qint64 elapsedMs() const;

    // Request log, for assertions; numbers start at 1 and survive replugging.
    QList<KeyboardReport> requests() const;
    QList<KeyboardReport> requestsWithCommand(quint8 command) const;
    int requestCount() const;
    // Reports the keyboard has sent (replies and unsolicited ones), as sent.
    void recordSentReport(const QByteArray& data);
    QList<KeyboardReport> sentReports() const;
    int sentReportCount() const;

    void addFault(const KeyboardFault& fault);
    void clearFaults();

    // Flash contents.
    QByteArray file(quint8 type, quint8 index) const;
    bool hasFile(quint8 type, quint8 index) const;
    void setFile(quint8 type, quint8 index, const QByteArray& bytes);
    bool removeFile(quint8 type, quint8 index);
    QList<quint8> fileIndexes(quint8 type) const;
    // Stores a language file at its index, by default a valid one built for the id.
    void installLanguage(quint16 languageId, const QByteArray& image = QByteArray());
    QByteArray languageFile(quint16 languageId) const;
    // Ids of the language files that a slot read delivers, in slot order.
    QList<quint16> installedLanguageIds() const;

    QList<KeyboardSetting> settings() const;
    quint16 settingValue(int setting) const;
    void setSettingValue(int setting, quint16 value);
    void setSettings(const QList<KeyboardSetting>& settings);

    void setPrepareBusyPolls(int polls);
    void setOldSoftware(bool oldSoftware);
    // The 16 bytes that 0x00 (first 15 or 16) and 0x1D send.
    void setSystemInfoRecord(const QByteArray& record);
    QByteArray systemInfoRecord() const;
    bool isUploadInProgress() const;
    // Forgets a read or upload under way, as a power cycle does; the flash stays.
    void dropTransfers();

    // An 0xE0 report with one heartbeat event (type 1); its value counts up from 1, so
    // that bit 0 alternates.
    QByteArray nextHeartbeatReport();

private:
    struct ReadSession
    {
        bool open = false;
        quint8 requestType = 0;
        quint8 requestIndex = 0;
        QByteArray file;
        int offset = 0;
    };
    enum class UploadPhase
    {
        Idle,
        Erasing,
        Receiving
    };
    struct UploadSession
    {
        UploadPhase phase = UploadPhase::Idle;
        quint8 type = 0;
        quint8 index = 0;
        int busyPollsLeft = 0;
        QByteArray buffer;
    };

    KeyboardResponse respond(const QByteArray& data, const QByteArray& written);
    QList<KeyboardFault> faultsFor(int number, quint8 command);
    static void alterReply(QByteArray& reply, const KeyboardFault& fault);
    QByteArray answer(const KeyboardReport& request);
    QByteArray reply(quint8 command, quint8 status, const QByteArray& payload = QByteArray()) const;
    QByteArray refuse(quint8 command) const;

    QByteArray answerSystemInfo(const KeyboardReport& request) const;
    QByteArray answerSettingDescriptor(const KeyboardReport& request) const;
    QByteArray answerReadSetting(const KeyboardReport& request) const;
    QByteArray answerWriteSetting(const KeyboardReport& request);
    QByteArray answerEcho(const KeyboardReport& request) const;
    QByteArray answerRawCommand(const KeyboardReport& request) const;
    QByteArray answerReadStart(const KeyboardReport& request);
    QByteArray answerReadContinue(const KeyboardReport& request);
    QByteArray answerUploadStart(const KeyboardReport& request);
    QByteArray answerUploadPrepare(const KeyboardReport& request);
    QByteArray answerUploadData(const KeyboardReport& request);
    QByteArray answerDelete(const KeyboardReport& request);
    QByteArray nextReadChunk();
    bool isCurrentUpload(const KeyboardReport& request) const;

    mutable QMutex m_mutex;
    const int m_dataSize;
    QElapsedTimer m_clock;
    SimulatedKeyboardOptions m_options;
    KeyboardFlash m_flash;
    QList<KeyboardSetting> m_settings;
    QByteArray m_systemInfo;
    QList<KeyboardFault> m_faults;
    QList<KeyboardReport> m_requests;
    QList<KeyboardReport> m_sent;
    ReadSession m_read;
    UploadSession m_upload;
    quint16 m_heartbeatValue = 0;
};

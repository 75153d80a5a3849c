#pragma once

#include <QtGlobal>

#include <array>

// Codes, limits and timings of the keyboard's application protocol, which
// travels inside fixed-size HID reports: data byte 0 is the command, byte 1
// the status (replies) or a parameter (requests), byte 2 the payload length,
// and the payload follows from byte 3.
namespace KORCOMM {

namespace Command {
constexpr quint8 SystemInfo = 0x00;
constexpr quint8 SettingDescriptor = 0x04;
constexpr quint8 SettingRead = 0x05;
constexpr quint8 SettingWrite = 0x06;
constexpr quint8 SystemInfo2 = 0x1D;
constexpr quint8 Guarded1E = 0x1E;
constexpr quint8 Echo = 0x1F;
constexpr quint8 FileReadStart = 0x21;
constexpr quint8 FileReadContinue = 0x22;
constexpr quint8 UploadStart = 0x23;
constexpr quint8 UploadPrepare = 0x24;
constexpr quint8 UploadData = 0x25;
constexpr quint8 FileDelete = 0x26;
constexpr quint8 RawB0 = 0xB0;
constexpr quint8 RawB1 = 0xB1;
constexpr quint8 RawB2 = 0xB2;
constexpr quint8 RawB3 = 0xB3;
constexpr quint8 RawB4 = 0xB4;
constexpr quint8 RawB5 = 0xB5;
constexpr quint8 RawB6 = 0xB6;
constexpr quint8 RawB7 = 0xB7;
constexpr quint8 RawB8 = 0xB8;
constexpr quint8 RawB9 = 0xB9;

// Reports that the keyboard sends of its own accord.
constexpr quint8 Events = 0xE0;
constexpr quint8 Chord = 0xE1;
constexpr quint8 Debug = 0xEF;
constexpr quint8 Video = 0xF0;
} // namespace Command

constexpr quint8 StatusSuccess = 1;

// Data byte offsets inside a report.
constexpr quint8 CommandOffset = 0;
constexpr quint8 StatusOffset = 1;
constexpr quint8 PayloadLengthOffset = 2;
constexpr quint8 PayloadOffset = 3;

// Report data lengths the protocol can work with: at least one payload byte,
// at most as many as the 8-bit payload length can describe.
constexpr quint16 MinimumReportDataLength = 4;
constexpr quint16 MaximumReportDataLength = 258;

// Fixed byte sequences that the firmware demands with commands 0x1E and 0xB1
// before it acts on them; every request of those commands carries them.
constexpr std::array<quint8, 4> Guard1E = {0x4B, 0x4F, 0x52, 0x44};
constexpr std::array<quint8, 2> GuardB1 = {0x5A, 0xA5};

// File types on the keyboard.
constexpr quint8 FileTypeLanguage = 5;
constexpr quint32 ReadableFileTypeFirst = 2;
constexpr quint32 ReadableFileTypeLast = 8;

// A stored file whose header byte 1 holds this marker has content to read.
constexpr quint8 FileHeaderMarker = 0xAA;
constexpr quint8 FileHeaderSize = 14;
constexpr quint8 FileHeaderMarkerOffset = 1;
constexpr quint8 FileHeaderLengthOffset = 8;

// Time-outs and pauses in milliseconds.
namespace Timing {
constexpr unsigned WriteTimeout = 200;
constexpr unsigned ShortReplyTimeout = 1000;
constexpr unsigned FileReadReplyTimeout = 2500;
constexpr unsigned UploadSetupReplyTimeout = 10000;
constexpr unsigned UploadDataReplyTimeout = 4000;
constexpr unsigned UploadRetryPause = 100;
} // namespace Timing

struct ReplyTimeout_t
{
    quint8 command;
    unsigned milliseconds;
};

// How long each command waits for its reply. Every command reads its time-out here.
constexpr std::array<ReplyTimeout_t, 23> ReplyTimeouts = {{
    {Command::SystemInfo, Timing::ShortReplyTimeout},
    {Command::SettingDescriptor, Timing::ShortReplyTimeout},
    {Command::SettingRead, Timing::ShortReplyTimeout},
    {Command::SettingWrite, Timing::ShortReplyTimeout},
    {Command::SystemInfo2, Timing::ShortReplyTimeout},
    {Command::Guarded1E, Timing::ShortReplyTimeout},
    {Command::Echo, Timing::ShortReplyTimeout},
    {Command::FileReadStart, Timing::FileReadReplyTimeout},
    {Command::FileReadContinue, Timing::FileReadReplyTimeout},
    {Command::UploadStart, Timing::UploadSetupReplyTimeout},
    {Command::UploadPrepare, Timing::UploadSetupReplyTimeout},
    {Command::UploadData, Timing::UploadDataReplyTimeout},
    {Command::FileDelete, Timing::ShortReplyTimeout},
    {Command::RawB0, Timing::ShortReplyTimeout},
    {Command::RawB1, Timing::ShortReplyTimeout},
    {Command::RawB2, Timing::ShortReplyTimeout},
    {Command::RawB3, Timing::ShortReplyTimeout},
    {Command::RawB4, Timing::ShortReplyTimeout},
    {Command::RawB5, Timing::ShortReplyTimeout},
    {Command::RawB6, Timing::ShortReplyTimeout},
    {Command::RawB7, Timing::ShortReplyTimeout},
    {Command::RawB8, Timing::ShortReplyTimeout},
    {Command::RawB9, Timing::ShortReplyTimeout},
}};

// The reply time-out of a command; a code the table does not know waits the short time-out.
constexpr unsigned ReplyTimeoutFor(quint8 command)
{
    for (const ReplyTimeout_t& entry : ReplyTimeouts) {
        if (entry.command == command) {
            return entry.milliseconds;
        }
    }
    return Timing::ShortReplyTimeout;
}

// The largest file the keyboard can hold: 16 MiB, the whole of the largest serial flash
// such a keyboard carries, and some hundred times its largest language file or system
// image. A file header that states a longer length is corrupt or hostile; reading it
// would make the host allocate whatever the keyboard claims.
constexpr quint32 MaximumDeviceFileSize = 16u * 1024 * 1024;

constexpr int UploadStartAttempts = 3;
constexpr int UploadPreparePolls = 200;

// The reply queue holds this many replies; one more is dropped.
constexpr quint16 ReplyQueueCapacity = 100;

} // namespace KORCOMM

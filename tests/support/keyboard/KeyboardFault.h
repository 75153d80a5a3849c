#pragma once

#include <QByteArray>
#include <QtGlobal>

// A fault the simulated keyboard injects into its answer to matching requests.
//
// A fault is made by one of the factories, then aimed at requests:
//   KeyboardFault::noReply().onCommand(0x22)                   every 0x22 request
//   KeyboardFault::noReply().onCommand(0x22).skipFirst(2).times(1)   only the third 0x22
//   KeyboardFault::unplug().atRequest(keyboard->requestCount() + 1)  the next request
//   KeyboardFault::lateReply(1500).onCommand(0x00).times(1)
// A fault with neither onCommand nor atRequest matches every request. Request numbers
// are those of the keyboard's request log: 1-based, counted since the keyboard was made.
//
// Unless stated otherwise the firmware carries the request out and only its reply is
// changed; a refusing status (replyWithStatus other than 1, refuseUploadStart) is decided
// before, so the refused request has no effect. Several faults may match one request; they apply in
// the order they were added.
class KeyboardFault
{
public:
    enum class Kind
    {
        NoReply,           // carried out, reply lost
        IgnoreRequest,     // lost before the firmware saw it: no effect, no reply
        LateReply,         // reply sent delayMs later
        ReplyCode,         // reply carries another command code
        ReplyStatus,       // a status other than 1 refuses the request (no effect, empty
                           // payload); status 1 reports success for whatever happened
        OversizedPayload,  // reply's payload length byte set to a given value (any value;
                           // one above the payload capacity is the oversized reply)
        Flood,             // count unsolicited reports sent ahead of the reply
        RefuseUploadStart, // 0x23 refused (status 0), no upload begins
        Unplug,            // the keyboard vanishes on receiving the request; no reply
    };

    static KeyboardFault noReply();
    static KeyboardFault ignoreRequest();
    static KeyboardFault lateReply(int delayMs);
    static KeyboardFault replyWithCode(quint8 code);
    static KeyboardFault replyWithStatus(quint8 status);
    // Sets the reply's payload length byte, whatever the payload holds.
    static KeyboardFault oversizedPayload(quint8 payloadLength = 0xFF);
    // Ahead of the reply, count copies of the given report data (default: a heartbeat
    // event report, which the host must not take for a reply).
    static KeyboardFault flood(int count, const QByteArray& reportData = QByteArray());
    // Refuses matching 0x23 requests; aimed at command 0x23 already.
    static KeyboardFault refuseUploadStart();
    static KeyboardFault unplug();

    KeyboardFault& onCommand(quint8 code);
    KeyboardFault& atRequest(int requestNumber);
    // The first n matching requests pass untouched.
    KeyboardFault& skipFirst(int count);
    // Applies to at most n matching requests (after the skipped ones); 0 = no limit.
    KeyboardFault& times(int count);

    Kind kind() const { return m_kind; }
    int delayMs() const { return m_delayMs; }
    quint8 value() const { return m_value; }
    int count() const { return m_count; }
    const QByteArray& reportData() const { return m_reportData; }

    // Whether the request with that number and code is one this fault aims at
    // (before skipFirst and times are taken into account).
    bool aimsAt(int requestNumber, quint8 command) const;
    // Counts one aimed-at request; true when the fault applies to it.
    bool consume();
    bool isSpent() const;

private:
    explicit KeyboardFault(Kind kind);

    Kind m_kind;
    int m_delayMs = 0;
    quint8 m_value = 0;
    int m_count = 0;
    QByteArray m_reportData;
    int m_command = -1;
    int m_requestNumber = 0;
    int m_skip = 0;
    int m_times = 0;
    int m_matched = 0;
    int m_applied = 0;
};

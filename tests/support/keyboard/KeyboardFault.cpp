/*
 * Builds fault descriptions through static factories that set the kind and its one parameter,
 * clamping negative delays and counts to 0, plus chainable setters that narrow which requests
 * match. A caller checks aimsAt for a request, then calls consume on each aimed-at one; consume
 * counts matches to honour skipFirst and applications to honour times, and isSpent reports the
 * limit being reached.
 */
#include "KeyboardFault.h"

KeyboardFault::KeyboardFault(Kind kind) : m_kind(kind) {}

KeyboardFault KeyboardFault::noReply()
{
    return KeyboardFault(Kind::NoReply);
}

KeyboardFault KeyboardFault::ignoreRequest()
{
    return KeyboardFault(Kind::IgnoreRequest);
}

KeyboardFault KeyboardFault::lateReply(int delayMs)
{
    KeyboardFault fault(Kind::LateReply);
    fault.m_delayMs = qMax(0, delayMs);
    return fault;
}

KeyboardFault KeyboardFault::replyWithCode(quint8 code)
{
    KeyboardFault fault(Kind::ReplyCode);
    fault.m_value = code;
    return fault;
}

KeyboardFault KeyboardFault::replyWithStatus(quint8 status)
{
    KeyboardFault fault(Kind::ReplyStatus);
    fault.m_value = status;
    return fault;
}

KeyboardFault KeyboardFault::oversizedPayload(quint8 payloadLength)
{
    KeyboardFault fault(Kind::OversizedPayload);
    fault.m_value = payloadLength;
    return fault;
}

KeyboardFault KeyboardFault::flood(int count, const QByteArray& reportData)
{
    KeyboardFault fault(Kind::Flood);
    fault.m_count = qMax(0, count);
    fault.m_reportData = reportData;
    return fault;
}

KeyboardFault KeyboardFault::refuseUploadStart()
{
    KeyboardFault fault(Kind::RefuseUploadStart);
    fault.m_command = 0x23;
    return fault;
}

KeyboardFault KeyboardFault::unplug()
{
    return KeyboardFault(Kind::Unplug);
}

KeyboardFault& KeyboardFault::onCommand(quint8 code)
{
    m_command = code;
    return *this;
}

KeyboardFault& KeyboardFault::atRequest(int requestNumber)
{
    m_requestNumber = requestNumber;
    return *this;
}

KeyboardFault& KeyboardFault::skipFirst(int count)
{
    m_skip = qMax(0, count);
    return *this;
}

KeyboardFault& KeyboardFault::times(int count)
{
    m_times = qMax(0, count);
    return *this;
}

bool KeyboardFault::aimsAt(int requestNumber, quint8 command) const
{
    // m_command of -1 means any command matches.
    if (m_command >= 0 && m_command != command)
        return false;
    // A request number of 0 or less matches every request.
    return m_requestNumber <= 0 || m_requestNumber == requestNumber;
}

bool KeyboardFault::consume()
{
    ++m_matched;
    // With skipFirst(2).times(1): matches 1 and 2 return false, match 3 applies, match 4 is
    // refused as spent.
    if (m_matched <= m_skip || isSpent())
        return false;
    ++m_applied;
    return true;
}

bool KeyboardFault::isSpent() const
{
    // times 0 means the fault is never spent.
    return m_times > 0 && m_applied >= m_times;
}

#pragma once

#include "CAppSetting.h"

#include <QList>

namespace KORCOMM {
class CAppReplyReport;
class CAppSendReport;
} // namespace KORCOMM

// The keyboard's setting descriptors in setting order; a descriptor's
// position is its setting number in requests.
class CAppSettingList : public QList<CAppSetting>
{
public:
    CAppSettingList() = default;

    // True when every descriptor is valid (also for an empty list).
    bool IsValid() const;

    // Fills a write request for the setting after the type test: types 0-2
    // and 7-255 take the low byte, 3 and 4 the whole value, 5 and 6 refuse.
    bool SetValue(KORCOMM::CAppSendReport& request, int setting, quint16 value);
    // Fills a write request without the type test; also stores the value.
    bool SetValueRaw(KORCOMM::CAppSendReport& request, int setting, quint16 value);
    // Takes the value of a read reply into the list and the caller's place.
    bool GetValue(const KORCOMM::CAppReplyReport& reply, int setting, quint16& value);

    static quint8 GetValueWidth(quint8 type);

private:
    bool Contains(int setting) const;
};

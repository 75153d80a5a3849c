#pragma once

#include "HidInterface.h"
#include "KernelObject.h"

#include <string>
#include <vector>

namespace Platform {

// A SetupDi device information set of HID interfaces. The present interfaces are listed when
// the set is first enumerated, not when it is made: a set that only answers whether one
// interface is present never lists (nor resolves) the others. An entry keeps its number for
// the life of the set, so an interface record handed out earlier stays valid after the
// listing. Guarded by its own use: SetupAPI sets are not meant to be shared between threads,
// and this one is not either.
class DeviceInfoSet : public KernelObject
{
public:
    explicit DeviceInfoSet(bool listsInterfaces)
        : KernelObject(Kind::DeviceInfoSet), m_listPending(listsInterfaces)
    {}

    // The entry at an enumeration position, listing first when that is still to come; null
    // past the last member. number receives the entry's number.
    const HidInterface* member(size_t position, size_t& number);
    // The entry with that number; null when there is none.
    const HidInterface* entry(size_t number) const;
    // Adds (or refreshes) the entry of an interface and returns its number.
    size_t add(const HidInterface& hidInterface);

private:
    void listNow();
    size_t find(const std::string& devicePath) const;

    bool m_listPending;
    std::vector<HidInterface> m_entries;
    std::vector<size_t> m_members; // entry numbers in enumeration order
};

} // namespace Platform

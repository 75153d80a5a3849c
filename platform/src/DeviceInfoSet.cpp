#include "DeviceInfoSet.h"

#include <algorithm>

namespace Platform {

const HidInterface* DeviceInfoSet::member(size_t position, size_t& number)
{
    if (m_listPending)
        listNow();
    if (position >= m_members.size())
        return nullptr;
    number = m_members[position];
    return &m_entries[number];
}

const HidInterface* DeviceInfoSet::entry(size_t number) const
{
    return number < m_entries.size() ? &m_entries[number] : nullptr;
}

size_t DeviceInfoSet::add(const HidInterface& hidInterface)
{
    const size_t number = find(hidInterface.devicePath);
    if (number < m_entries.size()) {
        // A listed entry knows more than a located one; it is replaced only when the path now
        // leads to another device.
        if (m_entries[number].hidDirectory != hidInterface.hidDirectory)
            m_entries[number] = hidInterface;
        return number;
    }
    m_entries.push_back(hidInterface);
    m_members.push_back(m_entries.size() - 1);
    return m_entries.size() - 1;
}

void DeviceInfoSet::listNow()
{
    m_listPending = false;
    // Entries added before the listing follow the listed interfaces, as they would have had
    // the set been listed when it was made.
    const std::vector<size_t> added = m_members;
    m_members.clear();
    for (const HidInterface& listed : HidInterface::listPresent()) {
        size_t number = find(listed.devicePath);
        if (number < m_entries.size()) {
            m_entries[number] = listed;
        } else {
            m_entries.push_back(listed);
            number = m_entries.size() - 1;
        }
        m_members.push_back(number);
    }
    for (size_t number : added) {
        if (std::find(m_members.begin(), m_members.end(), number) == m_members.end())
            m_members.push_back(number);
    }
}

size_t DeviceInfoSet::find(const std::string& devicePath) const
{
    for (size_t number = 0; number < m_entries.size(); ++number) {
        if (m_entries[number].devicePath == devicePath)
            return number;
    }
    return m_entries.size();
}

} // namespace Platform

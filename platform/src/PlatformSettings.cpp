/*
 * Holds process-wide settings behind one mutex: device roots, the functions GetProcAddress reports
 * absent, the mutex directory, and a countdown of ReadFileEx failures to inject. Each setter and
 * getter takes m_lock, and getters return copies.
 */
#include "PlatformSettings.h"

#include "LibraryNames.h"

#include <algorithm>

namespace Platform {

PlatformSettings& PlatformSettings::instance()
{
    // Never destroyed: other threads and static destructors may still ask for settings.
    static auto* settings = new PlatformSettings;
    return *settings;
}

void PlatformSettings::setRoots(const char* sysfsRoot, const char* devRoot)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A null or empty root restores the default.
    m_sysfsRoot = (sysfsRoot && *sysfsRoot) ? sysfsRoot : "/sys";
    m_devRoot = (devRoot && *devRoot) ? devRoot : "/dev";
}

std::string PlatformSettings::sysfsRoot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sysfsRoot;
}

std::string PlatformSettings::devRoot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_devRoot;
}

// Requires m_lock. One copy is kept per distinct value, so equal values give the same pointer and
// the pointer outlives changes to the roots.
const char* PlatformSettings::intern(const std::string& value) const
{
    return m_interned.insert(value).first->c_str();
}

const char* PlatformSettings::sysfsRootCString() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return intern(m_sysfsRoot);
}

const char* PlatformSettings::devRootCString() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return intern(m_devRoot);
}

void PlatformSettings::setFunctionAbsent(const char* library, const char* function, bool absent)
{
    if (!library || !function)
        return;
    // Example key: "hid.dll!HidD_GetFeature"; the library part is canonicalised, while the
    // function part stays case-sensitive.
    const std::string key = LibraryNames::canonical(library) + "!" + function;
    std::lock_guard<std::mutex> guard(m_lock);
    if (absent)
        m_absent.insert(key);
    else
        m_absent.erase(key);
}

void PlatformSettings::clearAbsentFunctions()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_absent.clear();
}

bool PlatformSettings::isFunctionAbsent(const std::string& library,
                                        const std::string& function) const
{
    const std::string key = LibraryNames::canonical(library) + "!" + function;
    std::lock_guard<std::mutex> guard(m_lock);
    return m_absent.count(key) != 0;
}

void PlatformSettings::setMutexDirectory(const char* directory)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_mutexDirectory = directory ? directory : "";
}

std::string PlatformSettings::mutexDirectory() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mutexDirectory;
}

void PlatformSettings::failNextReadFileEx(int count, uint32_t error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A zero error clears the countdown, and a negative count becomes zero. Example: count 2 and
    // error 5 make the next two takes return 5, then 0.
    m_readFileExFailures = error != 0 ? std::max(0, count) : 0;
    m_readFileExError = error;
}

int PlatformSettings::readFileExFailuresToCome() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_readFileExFailures;
}

// Returns 0 when no failure is to be injected, else uses up one.
uint32_t PlatformSettings::takeReadFileExFailure()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_readFileExFailures == 0)
        return 0;
    --m_readFileExFailures;
    return m_readFileExError;
}

} // namespace Platform

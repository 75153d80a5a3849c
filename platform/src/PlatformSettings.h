#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace Platform {

// Process-wide settings behind PlatformConfig.h. Readers get copies, so a change never
// affects a call that is already running.
class PlatformSettings
{
public:
    static PlatformSettings& instance();

    void setRoots(const char* sysfsRoot, const char* devRoot);
    std::string sysfsRoot() const;
    std::string devRoot() const;
    // Stable pointers for the C-string getters; each distinct value is kept for the process.
    const char* sysfsRootCString() const;
    const char* devRootCString() const;

    void setFunctionAbsent(const char* library, const char* function, bool absent);
    void clearAbsentFunctions();
    bool isFunctionAbsent(const std::string& library, const std::string& function) const;

    void setMutexDirectory(const char* directory);
    std::string mutexDirectory() const;

    void failNextReadFileEx(int count, uint32_t error);
    int readFileExFailuresToCome() const;
    // The error that this call of ReadFileEx is to fail with, or 0 when it is to go ahead.
    uint32_t takeReadFileExFailure();

private:
    PlatformSettings() = default;
    const char* intern(const std::string& value) const;

    mutable std::mutex m_lock;
    std::string m_sysfsRoot = "/sys";
    std::string m_devRoot = "/dev";
    std::string m_mutexDirectory;
    std::set<std::string> m_absent;
    int m_readFileExFailures = 0;
    uint32_t m_readFileExError = 0;
    mutable std::set<std::string> m_interned;
};

} // namespace Platform

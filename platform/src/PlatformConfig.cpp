/*
 * Forwards each setting function to the PlatformSettings singleton, so callers need not see that
 * class.
 */
#include "PlatformConfig.h"

#include "PlatformSettings.h"

namespace Platform {

void SetRoots(const char* sysfsRoot, const char* devRoot)
{
    PlatformSettings::instance().setRoots(sysfsRoot, devRoot);
}

// The pointer comes from the settings' interned strings, so it stays valid after a later SetRoots.
const char* SysfsRoot()
{
    return PlatformSettings::instance().sysfsRootCString();
}

const char* DevRoot()
{
    return PlatformSettings::instance().devRootCString();
}

void SetFunctionAbsent(const char* library, const char* function, bool absent)
{
    PlatformSettings::instance().setFunctionAbsent(library, function, absent);
}

void ClearAbsentFunctions()
{
    PlatformSettings::instance().clearAbsentFunctions();
}

void SetMutexDirectory(const char* directory)
{
    PlatformSettings::instance().setMutexDirectory(directory);
}

void FailNextReadFileEx(int count, uint32_t error)
{
    PlatformSettings::instance().failNextReadFileEx(count, error);
}

int ReadFileExFailuresToCome()
{
    return PlatformSettings::instance().readFileExFailuresToCome();
}

} // namespace Platform

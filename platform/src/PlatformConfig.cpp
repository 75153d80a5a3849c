#include "PlatformConfig.h"

// Placeholder until the layer lands.
namespace Platform {
void SetRoots(const char*, const char*) {}
const char* SysfsRoot()
{
    return "/sys";
}
const char* DevRoot()
{
    return "/dev";
}
void SetFunctionAbsent(const char*, const char*, bool) {}
void ClearAbsentFunctions() {}
void SetMutexDirectory(const char*) {}
} // namespace Platform

#pragma once

#include "KernelObject.h"

#include <windows.h>

#include <memory>
#include <string>

namespace Platform {

// A mutex object. A named one is a lock file holding a shared flock for every handle, in a
// per-user directory; a name exists while any process holds such a lock on it, and the
// kernel drops the locks of a process that dies.
class NamedMutex : public KernelObject
{
public:
    // Null name: an unnamed mutex. Otherwise opens or creates the name; error holds the Win32
    // error on failure, and alreadyExisted tells whether some handle had it before.
    static std::shared_ptr<NamedMutex> open(const char* name, bool& alreadyExisted, DWORD& error);
    ~NamedMutex() override;

    void onHandleClosed() override;

    // The lock file name for a mutex name: every byte outside [A-Za-z0-9_-] is %XX-escaped,
    // so no name can leave the directory. Empty when the result would be too long.
    static std::string fileNameFor(const std::string& name);
    static std::string directory();

private:
    NamedMutex(int fd, std::string path);
    void release();

    int m_fd;
    std::string m_path;
};

} // namespace Platform

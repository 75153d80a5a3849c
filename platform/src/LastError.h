#pragma once

#include <windows.h>

namespace Platform {

// Sets the thread's last error and returns the failure value given, for one-line failures.
template <class T>
T failWith(DWORD error, T result)
{
    SetLastError(error);
    return result;
}

} // namespace Platform

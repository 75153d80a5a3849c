#pragma once

#include "KernelObject.h"

#include <memory>

namespace Platform {

// Maps handle values to objects. Values are multiples of four and, as on Windows, a closed
// value is handed out again: the most recently closed one first. So a stale or doubly closed
// handle may reach whatever object holds its value now, as it would on Windows; callers must
// not use a handle after closing it.
class HandleTable
{
public:
    static void* insert(std::shared_ptr<KernelObject> object);
    static std::shared_ptr<KernelObject> find(void* handle, KernelObject::Kind kind);
    // Removes the handle and returns its object; null when the handle is not of that kind.
    static std::shared_ptr<KernelObject> remove(void* handle, KernelObject::Kind kind);

    template <class T>
    static std::shared_ptr<T> findAs(void* handle, KernelObject::Kind kind)
    {
        return std::static_pointer_cast<T>(find(handle, kind));
    }
};

} // namespace Platform

#pragma once

#include "KernelObject.h"

#include <memory>

namespace Platform {

// Maps handle values to objects. Values are never reused, so a stale or doubly closed handle
// is recognised as invalid instead of reaching another object.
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

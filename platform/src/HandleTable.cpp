/*
 * Keeps the process-wide handle map behind one mutex. insert() takes the most recently freed
 * value, or else a fresh one from a counter that steps by four. find() returns an object only when
 * its kind matches. remove() erases the entry, tells the object it was closed, and only then frees
 * its value for reuse.
 */
#include "HandleTable.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace Platform {

namespace {
struct Table
{
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Closed values, the most recently closed last.
    std::vector<uintptr_t> freeValues;
    // Fresh values go 0x1000, 0x1004, 0x1008 and so on. None is ever zero.
    uintptr_t next = 0x1000;
};

Table& table()
{
    static auto* instance = new Table;
    return *instance;
}

uintptr_t key(void* handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}
} // namespace

void* HandleTable::insert(std::shared_ptr<KernelObject> object)
{
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value;
    if (!t.freeValues.empty()) {
        value = t.freeValues.back();
        t.freeValues.pop_back();
    } else {
        value = t.next;
        t.next += 4;
    }
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<void*>(value);
}

std::shared_ptr<KernelObject> HandleTable::find(void* handle, KernelObject::Kind kind)
{
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(key(handle));
    // A handle of another kind is treated the same as an unknown one.
    if (it == t.objects.end() || it->second->kind() != kind)
        return nullptr;
    return it->second;
}

std::shared_ptr<KernelObject> HandleTable::remove(void* handle, KernelObject::Kind kind)
{
    std::shared_ptr<KernelObject> object;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.objects.find(key(handle));
        if (it == t.objects.end() || it->second->kind() != kind)
            return nullptr;
        object = std::move(it->second);
        t.objects.erase(it);
    }
    // The object learns it is closed before its value can reach another one.
    object->onHandleClosed();
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        // Pushed last, so the next insert gets this value back first.
        t.freeValues.push_back(key(handle));
    }
    return object;
}

} // namespace Platform

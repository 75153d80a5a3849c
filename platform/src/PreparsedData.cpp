/*
 * Keeps a locked set of live preparsed-data pointers. create allocates a record of the
 * capabilities and registers it, and find copies them out only for a registered pointer. release
 * unregisters the pointer before deleting it, so a stale or repeated free returns false instead of
 * deleting twice.
 */
#include "PreparsedData.h"

#include <mutex>
#include <set>

namespace Platform {

namespace {
struct Registry
{
    std::mutex lock;
    std::set<PHIDP_PREPARSED_DATA> live;
};

Registry& registry()
{
    static auto* instance = new Registry;
    return *instance;
}
} // namespace

PHIDP_PREPARSED_DATA PreparsedData::create(const ReportCapabilities& caps)
{
    auto* data = new _HIDP_PREPARSED_DATA{caps};
    std::lock_guard<std::mutex> guard(registry().lock);
    registry().live.insert(data);
    return data;
}

bool PreparsedData::find(PHIDP_PREPARSED_DATA data, ReportCapabilities& caps)
{
    std::lock_guard<std::mutex> guard(registry().lock);
    if (!registry().live.count(data))
        return false;
    caps = data->caps;
    return true;
}

bool PreparsedData::release(PHIDP_PREPARSED_DATA data)
{
    {
        std::lock_guard<std::mutex> guard(registry().lock);
        if (!registry().live.erase(data))
            return false;
    }
    delete data;
    return true;
}

} // namespace Platform

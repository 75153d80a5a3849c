#include "DevNodeTree.h"

#include "PlatformSettings.h"
#include "SysfsFiles.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Platform {

namespace {
struct IdTable
{
    std::mutex lock;
    std::map<std::string, uint32_t> ids;
    std::map<uint32_t, std::string> directories;
    uint32_t next = 1;
};

IdTable& idTable()
{
    static auto* table = new IdTable;
    return *table;
}

// Sysfs nests bus devices only a few levels below a non-device directory.
constexpr int MaxSearchDepth = 6;
} // namespace

uint32_t DevNodeTree::idFor(const std::string& directory)
{
    IdTable& table = idTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.ids.find(directory);
    if (it != table.ids.end())
        return it->second;
    const uint32_t id = table.next++;
    table.ids.emplace(directory, id);
    table.directories.emplace(id, directory);
    return id;
}

std::string DevNodeTree::rootDirectory()
{
    return SysfsFiles::realPath(
        SysfsFiles::join(PlatformSettings::instance().sysfsRoot(), "devices"));
}

bool DevNodeTree::directoryFor(uint32_t id, std::string& directory)
{
    {
        IdTable& table = idTable();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.directories.find(id);
        if (it == table.directories.end())
            return false;
        directory = it->second;
    }
    const std::string root = rootDirectory();
    if (!SysfsFiles::isWithin(directory, root) || !SysfsFiles::isDirectory(directory))
        return false;
    return directory == root || isDevNode(directory);
}

bool DevNodeTree::isClassDevice(const std::string& directory)
{
    const std::string subsystem = SysfsFiles::realPath(SysfsFiles::join(directory, "subsystem"));
    return SysfsFiles::baseName(SysfsFiles::parent(subsystem)) == "class";
}

bool DevNodeTree::isDevNode(const std::string& directory)
{
    return SysfsFiles::exists(SysfsFiles::join(directory, "uevent")) && !isClassDevice(directory);
}

void DevNodeTree::collectChildren(const std::string& directory, int depth,
                                  std::vector<std::string>& found)
{
    for (const std::string& name : SysfsFiles::list(directory)) {
        const std::string path = SysfsFiles::join(directory, name);
        if (!SysfsFiles::isDirectory(path)) // symlinks (subsystem, driver, port) are skipped
            continue;
        if (isDevNode(path))
            found.push_back(path);
        else if (depth < MaxSearchDepth && !isClassDevice(path))
            collectChildren(path, depth + 1, found);
    }
}

std::vector<std::string> DevNodeTree::children(const std::string& directory)
{
    std::vector<std::string> found;
    collectChildren(directory, 0, found);
    std::sort(found.begin(), found.end(), SysfsFiles::naturalLess);
    return found;
}

bool DevNodeTree::parent(const std::string& directory, std::string& parentDirectory)
{
    const std::string root = rootDirectory();
    if (directory == root || !SysfsFiles::isWithin(directory, root))
        return false;
    std::string candidate = SysfsFiles::parent(directory);
    while (candidate != root && !isDevNode(candidate)) {
        if (!SysfsFiles::isWithin(candidate, root))
            return false;
        candidate = SysfsFiles::parent(candidate);
    }
    parentDirectory = candidate;
    return true;
}

} // namespace Platform

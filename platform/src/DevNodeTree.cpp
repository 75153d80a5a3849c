/*
 * Maps sysfs device directories to lasting DEVINST numbers and answers child, sibling and parent
 * questions over them. IdTable hands out ids from 1 upward, one per directory string, and never
 * drops or reuses one. children() gathers the nearest devnodes below a directory by a
 * depth-bounded recursive search and sorts them. keepChildren() stores that list in KeptLists,
 * stamped with the current walk number, and keptSibling() answers from it until beginWalk() bumps
 * the number. Both tables are heap-allocated and never freed, and each sits behind its own mutex.
 */
#include "DevNodeTree.h"

#include "PlatformSettings.h"
#include "SysfsFiles.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

namespace Platform {

namespace {
struct IdTable
{
    std::mutex lock;
    std::map<std::string, uint32_t> ids;
    std::map<uint32_t, std::string> directories;
    // Ids start at 1, so 0, which the API functions write on failure, never names a devnode.
    uint32_t next = 1;
};

IdTable& idTable()
{
    // Allocated once and never deleted, so no static destructor ever runs on it.
    static auto* table = new IdTable;
    return *table;
}

struct ChildList
{
    uint64_t walk = 0;
    std::vector<std::string> children;
    // Maps each child path to its index in children, so a sibling is found without scanning the
    // list.
    std::unordered_map<std::string, size_t> positions;
};

struct KeptLists
{
    std::mutex lock;
    uint64_t walk = 1;
    std::unordered_map<std::string, ChildList> lists;
};

KeptLists& keptLists()
{
    static auto* lists = new KeptLists;
    return *lists;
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
    // Example: the first three directories asked for get 1, 2 and 3. Asking again for the first
    // returns 1 and leaves next at 4.
    const uint32_t id = table.next++;
    table.ids.emplace(directory, id);
    table.directories.emplace(id, directory);
    return id;
}

std::string DevNodeTree::rootDirectory()
{
    return SysfsFiles::stableRealPath(
        SysfsFiles::join(PlatformSettings::instance().sysfsRoot(), "devices"));
}

void DevNodeTree::beginWalk()
{
    KeptLists& kept = keptLists();
    std::lock_guard<std::mutex> guard(kept.lock);
    ++kept.walk;
    // Clearing drops every kept list. The raised counter also rejects any list whose stamp is
    // older.
    kept.lists.clear();
}

std::vector<std::string> DevNodeTree::keepChildren(const std::string& directory)
{
    // The listing runs before the lock is taken, so sysfs reads never hold up other threads'
    // lookups.
    std::vector<std::string> found = children(directory);
    ChildList list;
    list.children = found;
    for (size_t i = 0; i < found.size(); ++i)
        list.positions.emplace(found[i], i);
    KeptLists& kept = keptLists();
    std::lock_guard<std::mutex> guard(kept.lock);
    list.walk = kept.walk;
    // Replaces any earlier list for this parent, stamped with the walk that is current now.
    kept.lists[directory] = std::move(list);
    return found;
}

bool DevNodeTree::firstChild(const std::string& directory, std::string& child)
{
    const std::vector<std::string> found = keepChildren(directory);
    if (found.empty())
        return false;
    child = found.front();
    return true;
}

// True when the kept list of the parent answers: sibling is then the next one, or empty
// when directory is the last child.
bool DevNodeTree::keptSibling(const std::string& parentDirectory, const std::string& directory,
                              std::string& sibling)
{
    KeptLists& kept = keptLists();
    std::lock_guard<std::mutex> guard(kept.lock);
    auto list = kept.lists.find(parentDirectory);
    if (list == kept.lists.end() || list->second.walk != kept.walk)
        return false;
    auto position = list->second.positions.find(directory);
    if (position == list->second.positions.end())
        return false;
    // Example: children [a, b, c] with directory b at position 1 gives c. With c at position 2,
    // next is 3, past the end, so sibling is empty, yet the answer still counts as given.
    const size_t next = position->second + 1;
    sibling = next < list->second.children.size() ? list->second.children[next] : std::string();
    return true;
}

bool DevNodeTree::nextSibling(const std::string& directory, std::string& sibling)
{
    std::string parentDirectory;
    if (!parent(directory, parentDirectory))
        return false;
    std::string kept;
    // A kept answer serves while the sibling it names is still there.
    if (keptSibling(parentDirectory, directory, kept) &&
        (kept.empty() || (SysfsFiles::isDirectory(kept) && isDevNode(kept)))) {
        sibling = kept;
        return !sibling.empty();
    }
    // The fallback relists the parent and keeps the new list for the siblings asked for next.
    const std::vector<std::string> found = keepChildren(parentDirectory);
    auto it = std::find(found.begin(), found.end(), directory);
    // False when directory is no longer among its parent's children or is the last one.
    if (it == found.end() || ++it == found.end())
        return false;
    sibling = *it;
    return true;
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
    // rootDirectory is read anew on each call, and a stored path can outlive its device, so
    // containment and presence are checked on every lookup.
    if (!SysfsFiles::isWithin(directory, root) || !SysfsFiles::isDirectory(directory))
        return false;
    // The root needs no uevent file. Every other directory must still be a devnode.
    return directory == root || isDevNode(directory);
}

// Every device directory links its subsystem: "<sysroot>/class/<name>" for a class device.
// The link is read by name, one readlink() instead of a walk of the whole path.
bool DevNodeTree::isClassDevice(const std::string& directory)
{
    const std::string subsystem = SysfsFiles::linkTarget(SysfsFiles::join(directory, "subsystem"));
    return SysfsFiles::baseName(SysfsFiles::parent(subsystem)) == "class";
}

bool DevNodeTree::isDevNode(const std::string& directory)
{
    return SysfsFiles::exists(SysfsFiles::join(directory, "uevent")) && !isClassDevice(directory);
}

void DevNodeTree::collectChildren(const std::string& directory, int depth,
                                  std::vector<std::string>& found)
{
    // Symbolic links (subsystem, driver, port) and attributes are left out by the listing.
    for (const std::string& name : SysfsFiles::listDirectories(directory)) {
        const std::string path = SysfsFiles::join(directory, name);
        // A devnode ends the descent on that branch: devnodes below it are its own children, not
        // this directory's.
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
    // The sort fixes the order that firstChild and the sibling lookups report.
    std::sort(found.begin(), found.end(), SysfsFiles::naturalLess);
    return found;
}

bool DevNodeTree::parent(const std::string& directory, std::string& parentDirectory)
{
    const std::string root = rootDirectory();
    // The root has no parent, and a path outside the root is refused outright.
    if (directory == root || !SysfsFiles::isWithin(directory, root))
        return false;
    std::string candidate = SysfsFiles::parent(directory);
    // Climbs past non-device directories to the nearest devnode, stopping at the root. Leaving the
    // root's tree on the way fails.
    while (candidate != root && !isDevNode(candidate)) {
        if (!SysfsFiles::isWithin(candidate, root))
            return false;
        candidate = SysfsFiles::parent(candidate);
    }
    parentDirectory = candidate;
    return true;
}

} // namespace Platform

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// The configuration manager's device tree over "<sysroot>/devices". A devnode is a bus device
// directory (one with a uevent file that is not a class device); its children are the
// nearest devnodes below it, in natural name order. DEVINST ids are handed out per canonical
// directory and stay the same for the life of the process.
//
// A walk of the tree asks for the child of every devnode and then for the siblings one by
// one. The child list that CM_Get_Child reads is kept (one sorted list per parent, with each
// child's position), so that each sibling costs a lookup instead of a new listing: a walk
// stays linear in the number of devnodes. A kept list serves until the next walk begins
// (CM_Locate_DevNodeA) or until the sibling it answers with has gone.
class DevNodeTree
{
public:
    static uint32_t idFor(const std::string& directory);
    // The directory of a devnode that is still present below the current root.
    static bool directoryFor(uint32_t id, std::string& directory);
    static std::string rootDirectory();

    // A new walk: lists kept so far are read again when next asked for.
    static void beginWalk();
    // The first child, read afresh (and kept); false when there is none.
    static bool firstChild(const std::string& directory, std::string& child);
    // The next sibling, from the parent's kept list; false when there is none.
    static bool nextSibling(const std::string& directory, std::string& sibling);

    static std::vector<std::string> children(const std::string& directory);
    static bool parent(const std::string& directory, std::string& parentDirectory);

private:
    static std::vector<std::string> keepChildren(const std::string& directory);
    static bool keptSibling(const std::string& parentDirectory, const std::string& directory,
                            std::string& sibling);

    static bool isDevNode(const std::string& directory);
    static bool isClassDevice(const std::string& directory);
    static void collectChildren(const std::string& directory, int depth,
                                std::vector<std::string>& found);
};

} // namespace Platform

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// The configuration manager's device tree over "<sysroot>/devices". A devnode is a bus device
// directory (one with a uevent file that is not a class device); its children are the
// nearest devnodes below it, in natural name order. DEVINST ids are handed out per canonical
// directory and stay the same for the life of the process.
class DevNodeTree
{
public:
    static uint32_t idFor(const std::string& directory);
    // The directory of a devnode that is still present below the current root.
    static bool directoryFor(uint32_t id, std::string& directory);
    static std::string rootDirectory();

    static std::vector<std::string> children(const std::string& directory);
    static bool parent(const std::string& directory, std::string& parentDirectory);

private:
    static bool isDevNode(const std::string& directory);
    static bool isClassDevice(const std::string& directory);
    static void collectChildren(const std::string& directory, int depth,
                                std::vector<std::string>& found);
};

} // namespace Platform

#pragma once

#include <string>
#include <vector>

namespace Platform {

// Reading sysfs the way its files must be read: to EOF (st_size is a declared maximum), with
// a cap, and paths handled as plain strings.
class SysfsFiles
{
public:
    // Whole file, at most maxBytes; false when it cannot be read or is longer.
    static bool readAll(const std::string& path, std::string& contents,
                        size_t maxBytes = 1024 * 1024);
    // A text attribute without its trailing newline.
    static bool readAttribute(const std::string& path, std::string& value);
    // A hexadecimal attribute ("%04x\n", "%02x\n"); false unless all of it is hex digits.
    static bool readHex(const std::string& path, unsigned& value);
    // A decimal attribute; leading blanks allowed (" 2\n").
    static bool readDecimal(const std::string& path, unsigned& value);
    // The value of KEY= in a uevent file.
    static bool readUeventValue(const std::string& path, const std::string& key,
                                std::string& value);

    static bool exists(const std::string& path);
    static bool isDirectory(const std::string& path);
    static bool isSymlink(const std::string& path);
    static std::string realPath(const std::string& path);
    // realPath of a directory that keeps its place for the life of the process (a sysfs root
    // and its "devices"); remembered after the first successful answer.
    static std::string stableRealPath(const std::string& path);
    // The target of a symbolic link as it is written; false when path is no link.
    static bool readLink(const std::string& path, std::string& target);
    // The same for the link name in directory, which is kept open between calls: the kernel
    // looks up one name instead of the whole path.
    static bool readLinkIn(const std::string& directory, const std::string& name,
                           std::string& target);
    // The target of a symbolic link, made absolute against the link's directory and with
    // "." and ".." taken out by name; empty when path is no link.
    static std::string linkTarget(const std::string& path);
    // "/a/b/../c/./d" as "/a/c/d", by name only.
    static std::string normalise(const std::string& path);
    static std::string join(const std::string& directory, const std::string& name);
    static std::string parent(const std::string& path);
    static std::string baseName(const std::string& path);
    // path equals root or lies below it (both already canonical).
    static bool isWithin(const std::string& path, const std::string& root);
    // Names in a directory, without "." and "..".
    static std::vector<std::string> list(const std::string& directory);
    // The names of the directories in a directory (no links), from the listing's own entry
    // types where the file system gives them.
    static std::vector<std::string> listDirectories(const std::string& directory);

    // Strict number parsing of a whole string.
    static bool parseHex(const std::string& text, unsigned& value);
    static bool parseDecimal(const std::string& text, unsigned& value);
    // Name order with runs of digits compared by value ("1-2" before "1-10").
    static bool naturalLess(const std::string& a, const std::string& b);
};

} // namespace Platform

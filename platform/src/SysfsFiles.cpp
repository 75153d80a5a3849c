/*
 * Reads small sysfs files and links and handles path text. readAll is the base of every reader:
 * attribute, hex, decimal and uevent reads all go through it with a 64 KiB cap. linkTarget
 * resolves a link's text against the link's directory and normalises it without touching the
 * filesystem. readLinkIn reads through a small cache of directory descriptors, and stableRealPath
 * remembers each path's first successful resolution. naturalLess orders names with digit runs
 * compared by value.
 */
#include "SysfsFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

bool SysfsFiles::readAll(const std::string& path, std::string& contents, size_t maxBytes)
{
    contents.clear();
    // O_NONBLOCK keeps the open from blocking on a FIFO or device; fstat then rejects anything but
    // a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    char chunk[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // Going past maxBytes fails the whole read and leaves contents empty, rather than
        // returning a truncated value.
        if (contents.size() + size_t(n) > maxBytes) {
            ok = false;
            break;
        }
        contents.append(chunk, size_t(n));
    }
    ::close(fd);
    if (!ok)
        contents.clear();
    return ok;
}

bool SysfsFiles::readAttribute(const std::string& path, std::string& value)
{
    if (!readAll(path, value, 64 * 1024))
        return false;
    // Only one trailing newline is removed, so a value like "1a " still fails parseHex.
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return true;
}

bool SysfsFiles::readHex(const std::string& path, unsigned& value)
{
    std::string text;
    // parseHex takes bare digits only, so a 0x prefix or surrounding spaces make the read fail.
    return readAttribute(path, text) && parseHex(text, value);
}

bool SysfsFiles::readDecimal(const std::string& path, unsigned& value)
{
    std::string text;
    if (!readAttribute(path, text))
        return false;
    // Leading spaces are skipped but trailing ones are not; an all-space or empty value fails.
    const size_t first = text.find_first_not_of(' ');
    return first != std::string::npos && parseDecimal(text.substr(first), value);
}

bool SysfsFiles::readUeventValue(const std::string& path, const std::string& key,
                                 std::string& value)
{
    std::string contents;
    if (!readAll(path, contents, 64 * 1024))
        return false;
    // Including '=' keeps key PRODUCT from matching a PRODUCTX= line. The first matching line
    // wins, and its value may be empty.
    const std::string prefix = key + "=";
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos)
            end = contents.size();
        if (contents.compare(start, prefix.size(), prefix) == 0) {
            value = contents.substr(start + prefix.size(), end - start - prefix.size());
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool SysfsFiles::exists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

bool SysfsFiles::isDirectory(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool SysfsFiles::isSymlink(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string SysfsFiles::realPath(const std::string& path)
{
    // realpath with a null buffer allocates the result, which is freed after copying; an
    // unresolvable path gives an empty string.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string SysfsFiles::stableRealPath(const std::string& path)
{
    static std::mutex lock;
    // The map is heap-allocated and never deleted, so it stays usable during static destruction.
    static auto* known = new std::map<std::string, std::string>;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = known->find(path);
        if (it != known->end())
            return it->second;
    }
    // Resolved outside the lock, so emplace keeps whichever thread's entry came first. Failures
    // are not cached and are retried.
    const std::string resolved = realPath(path);
    if (!resolved.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        known->emplace(path, resolved);
    }
    return resolved;
}

bool SysfsFiles::readLink(const std::string& path, std::string& target)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
    // readlink writes no NUL; a result filling the whole buffer counts as truncated, and an empty
    // result fails.
    if (length <= 0 || size_t(length) >= sizeof text)
        return false;
    target.assign(text, size_t(length));
    return true;
}

namespace {

// Directories kept open for readLinkIn, by path; guarded by their lock.
struct OpenDirectories
{
    std::mutex lock;
    std::map<std::string, int> fds;
};

OpenDirectories& openDirectories()
{
    static auto* directories = new OpenDirectories;
    return *directories;
}

constexpr size_t MaxOpenDirectories = 16;

// A directory that was removed and made again is opened afresh.
int directoryFd(const std::string& directory, bool reopen)
{
    OpenDirectories& open = openDirectories();
    std::lock_guard<std::mutex> guard(open.lock);
    auto it = open.fds.find(directory);
    if (it != open.fds.end() && !reopen)
        return it->second;
    if (it != open.fds.end()) {
        ::close(it->second);
        open.fds.erase(it);
    }
    // O_PATH needs no read permission and serves only as the base for readlinkat.
    const int fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // When 16 are cached, all are closed and the cache restarts holding just the new descriptor.
    if (open.fds.size() >= MaxOpenDirectories) {
        for (const auto& entry : open.fds)
            ::close(entry.second);
        open.fds.clear();
    }
    open.fds[directory] = fd;
    return fd;
}

bool readLinkAt(int directoryFd, const std::string& name, std::string& target)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(directoryFd, name.c_str(), text, sizeof text);
    if (length <= 0 || size_t(length) >= sizeof text)
        return false;
    target.assign(text, size_t(length));
    return true;
}

} // namespace

bool SysfsFiles::readLinkIn(const std::string& directory, const std::string& name,
                            std::string& target)
{
    // name must be a single path component, since it is resolved relative to the directory
    // descriptor.
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    int fd = directoryFd(directory, false);
    // On failure, the link is retried once with a fresh descriptor; a link that is truly missing
    // costs that reopen.
    if (fd >= 0 && readLinkAt(fd, name, target))
        return true;
    fd = directoryFd(directory, true);
    return fd >= 0 && readLinkAt(fd, name, target);
}

std::string SysfsFiles::linkTarget(const std::string& path)
{
    std::string text;
    if (!readLink(path, text))
        return std::string();
    // readLink fails on an empty target, so text[0] exists.
    if (text[0] == '/')
        return normalise(text);
    // A relative target is resolved from the link's directory: link /a/b/c with target ../d
    // becomes /a/b/../d, normalised to /a/d.
    return normalise(join(parent(path), text));
}

std::string SysfsFiles::normalise(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Using <= processes the text after the last slash as one more part.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // ".." at the root has nothing to drop, so /../x becomes /x.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    const bool absolute = !path.empty() && path[0] == '/';
    // Repeated and trailing slashes vanish: //a/./b/ becomes /a/b, and an empty path stays empty.
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i)
        result += (i > 0 ? "/" : "") + parts[i];
    return result;
}

std::string SysfsFiles::join(const std::string& directory, const std::string& name)
{
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

std::string SysfsFiles::parent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string SysfsFiles::baseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SysfsFiles::isWithin(const std::string& path, const std::string& root)
{
    if (root.empty() || path.compare(0, root.size(), root) != 0)
        return false;
    // Matches only at a component boundary: /sys/bus is within /sys and /sysfs is not. Root /
    // holds every absolute path.
    return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

std::vector<std::string> SysfsFiles::list(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::vector<std::string> SysfsFiles::listDirectories(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // With DT_UNKNOWN, lstat decides; either way a symlink to a directory is not listed.
        const bool isDir = entry->d_type == DT_UNKNOWN ? isDirectory(join(directory, name))
                                                       : entry->d_type == DT_DIR;
        if (isDir)
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool SysfsFiles::parseHex(const std::string& text, unsigned& value)
{
    // At most 8 hex digits, so the result fits in 32 bits without overflow.
    if (text.empty() || text.size() > 8)
        return false;
    unsigned result = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        result = result * 16 + digit;
    }
    value = result;
    return true;
}

bool SysfsFiles::parseDecimal(const std::string& text, unsigned& value)
{
    // At most 9 decimal digits keeps the value below 10^9, inside 32 bits.
    if (text.empty() || text.size() > 9)
        return false;
    unsigned result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + unsigned(c - '0');
    }
    value = result;
    return true;
}

// Digit runs compare by value: after the shared "hidraw", 2 has fewer digits than 10, so hidraw2
// comes first.
bool SysfsFiles::naturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i] >= '0' && a[i] <= '9';
        const bool digitB = b[j] >= '0' && b[j] <= '9';
        if (digitA && digitB) {
            size_t endA = i;
            size_t endB = j;
            while (endA < a.size() && a[endA] >= '0' && a[endA] <= '9')
                ++endA;
            while (endB < b.size() && b[endB] >= '0' && b[endB] <= '9')
                ++endB;
            std::string numA = a.substr(i, endA - i);
            std::string numB = b.substr(j, endB - j);
            // min turns npos for an all-zero run into its length, so "000" becomes empty and
            // equals 0.
            numA.erase(0, std::min(numA.find_first_not_of('0'), numA.size()));
            numB.erase(0, std::min(numB.find_first_not_of('0'), numB.size()));
            if (numA.size() != numB.size())
                return numA.size() < numB.size();
            if (numA != numB)
                return numA < numB;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // When one name runs out, the one with less left comes first, so a prefix sorts before its
    // extensions.
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    // Names equal by value, such as a07 and a7, fall back to plain string order.
    return a < b;
}

} // namespace Platform

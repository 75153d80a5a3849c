/*
 * Backs named mutexes with lock files in a private per-user directory. Each handle opens the file
 * and holds a shared flock on it; an exclusive probe first tells whether another handle had the
 * name, and the last holder to release unlinks the file. An exclusive flock on a guard file
 * serialises open and release, so a create cannot interleave with a removal of the same name.
 * Unnamed mutexes carry fd -1, and releasing them does nothing.
 */
#include "NamedMutex.h"

#include "PlatformSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Longer file names are refused, so fileNameFor returns empty.
constexpr size_t MaxFileNameLength = 240;
const char* const GuardFileName = ".guard";

// The directory exists, is ours, is not a link, and nobody else may write into it.
bool isPrivateDirectory(const std::string& path)
{
    // lstat, so a symbolic link to a directory fails the S_ISDIR test.
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

bool ensurePrivateDirectory(const std::string& path)
{
    // An existing directory is accepted only when isPrivateDirectory holds, so one owned by
    // another user or open to group or others is refused.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateDirectory(path);
}

// Serialises the check-and-create of every name in the directory, so two creators can never
// both see a name as new.
class DirectoryGuard
{
public:
    explicit DirectoryGuard(const std::string& directory)
        : m_fd(::open((directory + "/" + GuardFileName).c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (m_fd >= 0) {
            // Interrupted waits for the lock are retried.
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~DirectoryGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    DirectoryGuard(const DirectoryGuard&) = delete;
    DirectoryGuard& operator=(const DirectoryGuard&) = delete;

    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace

std::string NamedMutex::directory()
{
    // Tried in order: the configured directory, a subdirectory of an absolute and private
    // XDG_RUNTIME_DIR, then a /tmp directory suffixed with the effective uid (1000 gives
    // "...-1000").
    const std::string configured = PlatformSettings::instance().mutexDirectory();
    if (!configured.empty())
        return configured;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && isPrivateDirectory(runtime))
        return std::string(runtime) + "/kordalis-zorbel-mutexes";
    return "/tmp/kordalis-zorbel-" + std::to_string(::geteuid());
}

std::string NamedMutex::fileNameFor(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string result = "m-";
    // Example: "a b" becomes "m-a%20b". Each escaped byte takes three characters, so 80 escaped
    // bytes give 242 characters and an empty result, while 79 give 239.
    for (unsigned char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (plain) {
            result.push_back(char(c));
        } else {
            result.push_back('%');
            result.push_back(hex[c >> 4]);
            result.push_back(hex[c & 15]);
        }
    }
    return result.size() <= MaxFileNameLength ? result : std::string();
}

NamedMutex::NamedMutex(int fd, std::string path)
    : KernelObject(Kind::Mutex), m_fd(fd), m_path(std::move(path))
{}

NamedMutex::~NamedMutex()
{
    release();
}

std::shared_ptr<NamedMutex> NamedMutex::open(const char* name, bool& alreadyExisted, DWORD& error)
{
    alreadyExisted = false;
    // A null or empty name gives an unnamed mutex with no file.
    if (!name || !*name)
        return std::shared_ptr<NamedMutex>(new NamedMutex(-1, std::string()));
    std::string plainName = name;
    // Only "Local\\" is stripped, so "Local\\X" and "X" share a file, while "Global\\X" keeps its
    // prefix escaped.
    if (plainName.compare(0, 6, "Local\\") == 0)
        plainName.erase(0, 6); // the session namespace is the default one
    const std::string fileName = fileNameFor(plainName);
    if (fileName.empty()) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    const std::string dir = directory();
    if (!ensurePrivateDirectory(dir)) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // Held until return, covering the open, the probe and the shared lock.
    DirectoryGuard guard(dir);
    if (!guard.isValid()) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const std::string path = dir + "/" + fileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // Nobody else holds the name exactly when an exclusive lock can be had at once.
    alreadyExisted = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    // On the same open file, LOCK_SH turns an exclusive lock won by the probe into a shared one,
    // so every handle ends holding a shared lock.
    if (::flock(fd, LOCK_SH) != 0) {
        ::close(fd);
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return std::shared_ptr<NamedMutex>(new NamedMutex(fd, path));
}

// The exclusive probe succeeds only when no other open file holds a lock, i.e. this is the last
// handle. The guard keeps an open from locking the file between probe and unlink, and closing the
// fd drops the lock. Setting m_fd to -1 makes a later call, from the destructor after
// onHandleClosed, do nothing.
void NamedMutex::release()
{
    if (m_fd < 0)
        return;
    const std::string dir = m_path.substr(0, m_path.find_last_of('/'));
    DirectoryGuard guard(dir);
    // The last holder removes the file, so names leave no trace behind.
    if (guard.isValid() && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}

void NamedMutex::onHandleClosed()
{
    release();
}

} // namespace Platform

// Per-user files of the runtime: the state folder
// ($XDG_STATE_HOME/quillon-agent, else ~/.local/state/quillon-agent), files
// in it opened without following symbolic links, the console token's path,
// and the program's own log file (rotated, size-bounded).
#include "posinternal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder that exists, is no symbolic link, belongs to this user and is
// open to nobody else (mode tightened to 0700 when it is ours but wider).
bool privateFolder(const std::string& path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// mkdir -p with 0700 for each folder it creates.
bool makeFolders(const std::string& path)
{
    std::string part;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        part = path.substr(0, slash);
        from = slash + 1;
        if (part.empty()) continue;
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string homeFolder()
{
    const char* home = getenv("HOME");
    if (home && *home == '/') return home;
    struct passwd* pw = getpwuid(geteuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

bool copyOut(const std::string& text, char* out, int size)
{
    if (!out || size <= 0 || text.size() >= static_cast<size_t>(size)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

int posStateDir(char* out, int size)
{
    std::string base;
    const char* xdg = getenv("XDG_STATE_HOME");
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const std::string home = homeFolder();
        if (home.empty()) {
            errno = ENOENT;
            return -1;
        }
        base = home + "/.local/state";
    }
    const std::string dir = base + "/quillon-agent";
    if (!makeFolders(dir) || !privateFolder(dir)) return -1;
    return copyOut(dir, out, size) ? 0 : -1;
}

int posOpenPrivate(const char* path, int flags)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st{};
    // Only a plain file of this user: never a device, a pipe or another
    // user's file planted under this name.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
    return fd;
}

int posConTokenPath(int port, char* out, int size)
{
    char dir[512];
    const char* run = getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (run && *run == '/' && privateFolder(run)) folder = run;
    else if (posStateDir(dir, sizeof dir) == 0) folder = dir;
    else return -1;
    return copyOut(folder + "/posConsole-" + std::to_string(port) + ".token", out, size) ? 0 : -1;
}

// ---- the program's log file ------------------------------------------------------------

namespace {

std::mutex s_logFileLock;
int s_logFd = -1;
std::string s_logPath;
long long s_logSize = 0;
long long s_logLimit = POS_LOG_FILE_LIMIT;
bool s_logFailed = false;   // a failure was reported; the next success clears it

void reportOnce(const char* what, int err)
{
    if (s_logFailed) return;
    s_logFailed = true;
    fprintf(stderr, "POS# ERR: log file %s: %s failed: %s; the log goes on on standard output only\n",
            s_logPath.c_str(), what, strerror(err));
    fflush(stderr);
}

bool openLog()
{
    s_logFd = posOpenPrivate(s_logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT);
    if (s_logFd < 0) return false;
    struct stat st{};
    s_logSize = fstat(s_logFd, &st) == 0 ? st.st_size : 0;
    return true;
}

// The full file becomes <name>.1 (replacing the one before) and a new file starts.
void rotate()
{
    close(s_logFd);
    s_logFd = -1;
    const std::string old = s_logPath + ".1";
    if (rename(s_logPath.c_str(), old.c_str()) != 0) reportOnce("rotation", errno);
    if (!openLog()) reportOnce("open", errno);
}

}  // namespace

int posLogFileStart(const char* name, long long limitBytes)
{
    char dir[512];
    std::lock_guard<std::mutex> g(s_logFileLock);
    if (s_logFd >= 0) close(s_logFd);
    s_logFd = -1;
    s_logFailed = false;
    s_logLimit = limitBytes > 0 ? limitBytes : POS_LOG_FILE_LIMIT;
    if (!name || !*name || std::strchr(name, '/')) {
        errno = EINVAL;
        return -1;
    }
    if (posStateDir(dir, sizeof dir) != 0) {
        s_logPath = std::string("$XDG_STATE_HOME/quillon-agent/") + name;
        reportOnce("folder", errno);
        return -1;
    }
    s_logPath = std::string(dir) + "/" + name;
    if (!openLog()) {
        reportOnce("open", errno);
        return -1;
    }
    return 0;
}

void posLogFileStop()
{
    std::lock_guard<std::mutex> g(s_logFileLock);
    if (s_logFd >= 0) close(s_logFd);
    s_logFd = -1;
    s_logPath.clear();
}

void posLogFileWrite(const char* text, size_t length)
{
    if (!text || length == 0) return;
    std::lock_guard<std::mutex> g(s_logFileLock);
    if (s_logPath.empty()) return;
    if (s_logFd < 0 && !openLog()) {
        reportOnce("open", errno);
        return;
    }
    if (s_logSize + static_cast<long long>(length) > s_logLimit && s_logSize > 0) {
        rotate();
        if (s_logFd < 0) return;
    }
    size_t off = 0;
    while (off < length) {
        ssize_t w = write(s_logFd, text + off, length - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            reportOnce("write", w < 0 ? errno : ENOSPC);
            return;
        }
        off += static_cast<size_t>(w);
    }
    s_logSize += static_cast<long long>(length);
    s_logFailed = false;
}

const char* posLogFilePath()
{
    std::lock_guard<std::mutex> g(s_logFileLock);
    static thread_local std::string copy;
    copy = s_logPath;
    return copy.c_str();
}

#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

#include "files.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>
#include <process.h>
#else
#include <climits>
#include <cstdlib>
#include <unistd.h>
#endif

namespace {

std::runtime_error Failure(const std::string &path, const std::string &what)
{
    return std::runtime_error("cannot write " + path + ": " + what);
}

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

enum class Kind { None, Folder, Other };

Kind KindOf(const std::string &path)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::None;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::Other;
#else
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return Kind::None;
    return S_ISDIR(status.st_mode) ? Kind::Folder : Kind::Other;
#endif
}

// Why no file could be made beside `path`. "No such file" is told apart
// by the nearest part of the path that exists: a file where a folder should
// be, a folder missing, or a folder that is there but takes no new files
// (/proc).
std::string WhyNotCreated(const std::string &path, int error)
{
    const std::string folder = FolderOf(path);
    if (error == ENOENT || error == ENOTDIR) {
        for (std::string part = folder;; part = FolderOf(part)) {
            const Kind kind = KindOf(part);
            if (kind == Kind::Other) return part + " is a file, not a folder";
            if (kind == Kind::Folder && part == folder) break;
            if (kind == Kind::Folder || FolderOf(part) == part) {
                return "the folder " + folder + " does not exist";
            }
        }
    } else if (error != EACCES && error != EROFS && error != EPERM) {
        return std::strerror(error);
    }
    return "cannot create files in the folder " + folder + ": " + std::strerror(error);
}

// Temporary names the interrupt handler removes: fixed buffers, as a
// handler may only touch what is already there.
constexpr int kSlots = 4;
constexpr size_t kLongestName = 8192;
#ifdef _WIN32
wchar_t g_pending[kSlots][kLongestName];
#else
char g_pending[kSlots][kLongestName];
#endif
volatile std::sig_atomic_t g_in_use[kSlots];

void RemovePending()
{
    for (int i = 0; i < kSlots; ++i) {
        if (g_in_use[i]) {
#ifdef _WIN32
            DeleteFileW(g_pending[i]);
#else
            unlink(g_pending[i]);
#endif
            g_in_use[i] = 0;
        }
    }
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD)
{
    RemovePending();
    return FALSE;  // and let the default handler end the program
}
#else
void OnSignal(int signal)
{
    RemovePending();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
#endif

int HoldPending(const std::string &name)
{
    static bool installed = false;
    if (!installed) {
        installed = true;
#ifdef _WIN32
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            std::signal(signal, OnSignal);
        }
#endif
    }
    for (int i = 0; i < kSlots; ++i) {
        if (!g_in_use[i]) {
#ifdef _WIN32
            const std::wstring wide = Wide(name);
            if (wide.size() >= kLongestName) return -1;
            wcscpy(g_pending[i], wide.c_str());
#else
            if (name.size() >= kLongestName) return -1;
            std::strcpy(g_pending[i], name.c_str());
#endif
            g_in_use[i] = 1;
            return i;
        }
    }
    return -1;
}

void ReleasePending(int slot)
{
    if (slot >= 0) g_in_use[slot] = 0;
}

#ifdef _WIN32
int OpenExclusive(const std::string &name)
{
    return _wopen(Wide(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
#else
int OpenExclusive(const std::string &name)
{
    return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
#endif

}  // namespace

OutputFile::OutputFile(const std::string &path) : path_(path)
{
    if (path == "-") {
        stream_ = stdout;
        return;
    }
#ifdef _WIN32
    const std::wstring wide = Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        throw Failure(path, "it is a folder");
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        throw Failure(path, "the file is read-only");
    }
    // Only a regular file is replaced; a device (NUL, a console) or a pipe
    // is written to as it is.
    bool is_device = false;
    const HANDLE existing = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        is_device = GetFileType(existing) != FILE_TYPE_DISK;
        CloseHandle(existing);
    }
    if (is_device) {
        stream_ = _wfopen(wide.c_str(), L"wb");
        if (stream_ == nullptr) throw Failure(path, std::strerror(errno));
        return;
    }
#else
    // Only a regular file is replaced. A device or a pipe (/dev/null, a
    // named FIFO) is written to as it is, and a link is followed, so the
    // rename lands on the file it points to and not over the link.
    struct stat status;
    bool replaces = false;
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            throw Failure(path, "it is a folder");
        }
        if (!S_ISREG(status.st_mode)) {
            stream_ = std::fopen(path.c_str(), "wb");
            if (stream_ == nullptr) throw Failure(path, std::strerror(errno));
            return;
        }
        replaces = true;
        struct stat link;
        char resolved[PATH_MAX];
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            realpath(path.c_str(), resolved) != nullptr) {
            path_ = resolved;
        }
        if (access(path_.c_str(), W_OK) != 0 && errno == EACCES) {
            throw Failure(path, "the file is read-only");
        }
    }
#endif
    // A name nobody else holds: created exclusively, never an existing file
    // or a link planted there.
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
#ifdef _WIN32
        const int pid = _getpid();
#else
        const int pid = getpid();
#endif
        temporary_ = path_ + ".tmp" + std::to_string(pid) + "-" + std::to_string(attempt);
        fd = OpenExclusive(temporary_);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            const int error = errno;
            temporary_.clear();
            throw Failure(path, WhyNotCreated(path_, error));
        }
    }
    slot_ = HoldPending(temporary_);
#ifndef _WIN32
    if (replaces) {
        fchmod(fd, status.st_mode & 07777);
    }
#endif
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        close(fd);
        throw Failure(path, std::strerror(errno));
    }
}

OutputFile::~OutputFile()
{
    if (stream_ != nullptr && stream_ != stdout) {
        std::fclose(stream_);
    }
    if (!temporary_.empty()) {
#ifdef _WIN32
        _wremove(Wide(temporary_).c_str());
#else
        std::remove(temporary_.c_str());
#endif
    }
    ReleasePending(slot_);
}

void OutputFile::Finish()
{
    if (finished_) return;
    if (stream_ == nullptr) throw Failure(path_, "an earlier write failed");
    const bool written = !std::ferror(stream_);
    const bool flushed = std::fflush(stream_) == 0;
    // Written in place (standard output, a device): nothing more to do.
    if (temporary_.empty()) {
        if (!written || !flushed) {
            throw Failure(path_ == "-" ? "standard output" : path_, std::strerror(errno));
        }
        finished_ = true;
        return;
    }
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !flushed || !closed) {
        throw Failure(path_, std::strerror(errno));
    }
    finished_ = true;
}

void OutputFile::Commit()
{
    Finish();
    if (temporary_.empty()) return;
#ifdef _WIN32
    // ReplaceFile keeps the replaced file's attributes and permissions, as
    // the mode is kept elsewhere; a new target is simply moved into place.
    const std::wstring target = Wide(path_), temporary = Wide(temporary_);
    const bool replaced = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
                          ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                                       REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!replaced && !MoveFileExW(temporary.c_str(), target.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw Failure(path_, "cannot replace it (system error " + std::to_string(GetLastError()) + ")");
    }
#else
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        throw Failure(path_, std::strerror(errno));
    }
#endif
    temporary_.clear();
    ReleasePending(slot_);
    slot_ = -1;
}

/*
 * Gives the rest of the program one way to reach files on Windows and POSIX systems.
 * MappedInput::Open settles on a file that can be mapped, copying a pipe into a temporary file
 * first, and Window then maps the part asked for, holding one view at a time. The identity
 * functions describe a path or a standard stream by device and index, or by a resolved name when
 * the file does not exist, so that SameFile can compare two of them. Failures to open, copy, map
 * or size the input are thrown as FileError, with the display name in front.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>
#include <vector>
#else
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Views are this long unless a record needs more, and start on a multiple
// of 64 KiB (the mapping granularity of Windows, a whole number of pages
// elsewhere).
constexpr size_t kViewLength = 16 << 20;
// Window rounds the start of a view down to this, since MapViewOfFile and mmap refuse offsets that
// are not aligned.
constexpr uint64_t kGranularity = 64 << 10;

}  // namespace

#ifdef _WIN32

// The first conversion call measures and the second fills. Empty text returns early because
// MultiByteToWideChar treats a length of 0 as an error.
std::wstring Wide(const std::string &utf8)
{
    if (utf8.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const wchar_t *wide)
{
    // With -1 as the input length the result counts the closing NUL. So 0 is a failure, 1 is empty
    // text, and the resize below cuts the NUL off again.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(length) - 1);
    return utf8;
}

namespace {

// The reasons the C library gives, so messages read the same everywhere.
std::string Reason(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return "Permission denied";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "Cannot allocate memory";
    default:
        return "system error " + std::to_string(error);
    }
}

// Copies a pipe into a temporary file that is deleted when closed.
HANDLE SpoolToTemporary(HANDLE in, const std::string &name)
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 16];
    // GetTempFileNameW, given 0, creates the file itself to reserve the name, which is why it is
    // opened below with CREATE_ALWAYS.
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"ovx", 0, path) == 0) {
        throw FileError(name + ": cannot make a temporary copy: " + Reason(GetLastError()));
    }
    // The file lasts as long as this handle, so the caller must keep it open while the copy is in
    // use.
    HANDLE out = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        throw FileError(name + ": cannot make a temporary copy: " + Reason(GetLastError()));
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            const DWORD error = GetLastError();
            // A writer that closes its end of the pipe shows up as ERROR_BROKEN_PIPE: the normal
            // end of the input, not a failure.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            CloseHandle(out);
            throw FileError(name + ": cannot read: " + Reason(error));
        }
        if (got == 0) break;
        DWORD put = 0;
        if (!WriteFile(out, buffer.data(), got, &put, nullptr) || put != got) {
            // Read before CloseHandle, which may change the last error.
            const DWORD error = GetLastError();
            CloseHandle(out);
            throw FileError(name + ": cannot make a temporary copy: " + Reason(error));
        }
    }
    return out;
}

}  // namespace

MappedInput::~MappedInput()
{
    Unmap();
    if (mapping_ != nullptr) CloseHandle(mapping_);
    // The standard input handle belongs to the process and stays open; a file opened by path or a
    // temporary copy is closed here.
    if (file_ != nullptr && file_ != GetStdHandle(STD_INPUT_HANDLE)) CloseHandle(file_);
}

void MappedInput::Open(const std::string &path, const std::string &name)
{
    name_ = name;
    HANDLE file;
    if (path == "-") {
        file = GetStdHandle(STD_INPUT_HANDLE);
        // Only a disk file can be mapped, so a pipe or console is read to its end and copied
        // before Open goes on. Input redirected from a file is mapped directly.
        if (GetFileType(file) != FILE_TYPE_DISK) {
            file = SpoolToTemporary(file, name);
        }
    } else {
        // CreateFileW without backup semantics refuses a folder with "access denied", so the
        // folder is looked for first to give a clearer message.
        const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            throw FileError(name + ": cannot open: it is a folder, not a file");
        }
        // Sharing reads, writes and deletion lets the file open even while another program holds
        // it open for writing.
        file = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            throw FileError(name + ": cannot open: " + Reason(GetLastError()));
        }
    }
    // Stored before the calls that can throw, so that the destructor closes it. A failed
    // CreateFileW has thrown already, and its invalid handle is not kept.
    file_ = file;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        throw FileError(name + ": cannot read: " + Reason(GetLastError()));
    }
    size_ = static_cast<uint64_t>(size.QuadPart);
    // CreateFileMappingW fails on an empty file. mapping_ is not needed then, as Window returns an
    // empty view for every offset when size_ is 0.
    if (size_ > 0) {
        mapping_ = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping_ == nullptr) {
            throw FileError(name + ": cannot read: " + Reason(GetLastError()));
        }
    }
}

void MappedInput::Unmap()
{
    if (map_ != nullptr) UnmapViewOfFile(map_);
    // A null map_ means that there is no view, which makes a second Unmap harmless and the next
    // Window call map anew.
    map_ = nullptr;
}

#else

namespace {

// Copies a pipe into an unnamed temporary file.
int SpoolToTemporary(int in, const std::string &name)
{
    std::FILE *out = std::tmpfile();
    if (out == nullptr) {
        throw FileError(name + ": cannot make a temporary copy: " + std::strerror(errno));
    }
    // The duplicate keeps the temporary file open after fclose, leaving a bare descriptor for
    // mmap, which the caller must close.
    const int fd = dup(fileno(out));
    std::fclose(out);
    if (fd < 0) {
        throw FileError(name + ": cannot make a temporary copy: " + std::strerror(errno));
    }
    static char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the read before any data came; nothing is lost by trying again.
            if (errno == EINTR) continue;
            // Saved first, because close may change errno.
            const int error = errno;
            close(fd);
            throw FileError(name + ": cannot read: " + std::strerror(error));
        }
        // write may take fewer bytes than it was given, so the rest is offered again from `done`
        // until the whole block is out.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(fd, buffer + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                close(fd);
                throw FileError(name + ": cannot make a temporary copy: " + std::strerror(error));
            }
            done += put;
        }
    }
    return fd;
}

}  // namespace

MappedInput::~MappedInput()
{
    Unmap();
    // Descriptor 0 is standard input, which this object did not open and leaves open.
    if (fd_ > 0) close(fd_);
}

void MappedInput::Open(const std::string &path, const std::string &name)
{
    name_ = name;
    int fd = 0;
    if (path != "-") {
        fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            throw FileError(name + ": cannot open: " + std::strerror(errno));
        }
    }
    // Stored before the checks below, so that the destructor closes the descriptor when one of
    // them throws.
    fd_ = fd;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        throw FileError(name + ": cannot read: " + std::strerror(errno));
    }
    // Opening a folder for reading succeeds on POSIX systems, so it has to be turned away here.
    if (S_ISDIR(status.st_mode)) {
        throw FileError(name + ": cannot open: it is a folder, not a file");
    }
    // Pipes, terminals and devices have no size to map by. They are copied to their end before
    // Open returns, and the copy's descriptor and size replace the original's.
    if (!S_ISREG(status.st_mode)) {
        fd_ = SpoolToTemporary(fd, name);
        if (fd > 0) close(fd);
        if (fstat(fd_, &status) != 0) {
            throw FileError(name + ": cannot read: " + std::strerror(errno));
        }
    }
    size_ = static_cast<uint64_t>(status.st_size);
}

void MappedInput::Unmap()
{
    // munmap needs the length as well as the address, so map_length_ must still be that of the
    // current view.
    if (map_ != nullptr) munmap(const_cast<char *>(map_), map_length_);
    map_ = nullptr;
}

#endif

// Returns the text from `offset` to the end of the current view: at least min_length bytes unless
// the file ends first, and often far more. An empty view means that the offset is at or past the
// end. A call that needs a new mapping unmaps the old one, so views from earlier calls must not be
// used after it. Asking again at the same offset with a larger min_length gets a longer view, as a
// record that does not fit needs.
std::string_view MappedInput::Window(uint64_t offset, size_t min_length)
{
    if (offset >= size_) {
        return {};
    }
    const uint64_t wanted_end = std::min<uint64_t>(size_, offset + std::max(min_length, size_t(1)));
    if (map_ == nullptr || offset < map_offset_ || wanted_end > map_offset_ + map_length_) {
        Unmap();
        // Offset 100000 gives start 65536, and `skip` below is then 34464. The end is counted from
        // offset, not from start, so the rounding does not shorten what the caller gets.
        const uint64_t start = offset / kGranularity * kGranularity;
        const uint64_t end = std::min<uint64_t>(
            size_, std::max<uint64_t>(wanted_end, offset + kViewLength));
        map_offset_ = start;
        map_length_ = static_cast<size_t>(end - start);
#ifdef _WIN32
        map_ = static_cast<const char *>(MapViewOfFile(mapping_, FILE_MAP_READ,
                                                       static_cast<DWORD>(start >> 32),
                                                       static_cast<DWORD>(start), map_length_));
        if (map_ == nullptr) {
            throw FileError(name_ + ": cannot read: " + Reason(GetLastError()));
        }
#else
        void *view = mmap(nullptr, map_length_, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(start));
        if (view == MAP_FAILED) {
            // MAP_FAILED is not null; map_ must be null here, or later calls would take it for a
            // view.
            map_ = nullptr;
            throw FileError(name_ + ": cannot read: " + std::strerror(errno));
        }
        // A hint to read ahead; the view works the same if it is refused, so the result is not
        // checked.
        madvise(view, map_length_, MADV_SEQUENTIAL);
        map_ = static_cast<const char *>(view);
#endif
    }
    const size_t skip = static_cast<size_t>(offset - map_offset_);
    return std::string_view(map_ + skip, map_length_ - skip);
}

// ---- identity

#ifdef _WIN32

namespace {

// Every console handle is the one console, whatever it was opened as; a
// volume's serial number has 32 bits, so this device is no volume's.
constexpr uint64_t kConsole = ~uint64_t(0);

// A disk file is known by its volume and file index, and a console by kConsole. The null device is
// a character device too, but GetConsoleMode fails on it, so it ends up anonymous. A null or
// invalid handle gets a default identity.
FileIdentity IdentifyHandle(HANDLE handle)
{
    FileIdentity identity;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return identity;
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info;
    DWORD mode;
    if (type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)) {
        identity.exists = true;
        identity.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        identity.device = info.dwVolumeSerialNumber;
        identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    } else if (type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode)) {
        identity.exists = true;
        identity.device = kConsole;
    } else if (type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN) {
        // A pipe or another device: nothing to tell two of them apart by.
        identity.exists = true;
        identity.anonymous = true;
    }
    return identity;
}

}  // namespace

FileIdentity IdentifyFile(const std::string &path)
{
    const std::wstring wide = Wide(path);
    FileIdentity identity;
    // Access 0 asks for attributes alone, so a file that may not be read can still be identified;
    // backup semantics are what let a folder be opened.
    HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        identity = IdentifyHandle(handle);
        CloseHandle(handle);
    }
    std::vector<wchar_t> full_buffer(32768), upper_buffer(32768);
    wchar_t *const full = full_buffer.data();
    wchar_t *const upper = upper_buffer.data();
    const DWORD length = GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
    // When the buffer is too small the call returns the size it needs, which the upper bound
    // rejects; full_name then keeps its default.
    if (length > 0 && length < 32768) {
        // Names that differ by case alone name one file on Windows volumes.
        const int mapped = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, full, static_cast<int>(length), upper,
                                        32767);
        if (mapped > 0) {
            // Given an explicit length, LCMapStringW writes no terminator. The limit of 32767
            // leaves room for this one.
            upper[mapped] = L'\0';
            identity.full_name = Utf8(upper);
        } else {
            identity.full_name = Utf8(full);
        }
    }
    // The console's own names stand for it, however the handle above fared
    // (opened without access rights, it cannot be asked).
    if (identity.full_name == "\\\\.\\CON" || identity.full_name == "\\\\.\\CONOUT$") {
        // These values agree with what IdentifyHandle gives a console, so SameFile matches a
        // console named by path with a console stream. Were it anonymous, it would match nothing.
        identity.exists = true;
        identity.regular = false;
        identity.anonymous = false;
        identity.device = kConsole;
        identity.index = 0;
    }
    return identity;
}

FileIdentity IdentifyStandardStream(int fd)
{
    // Any fd other than 0 stands for standard output.
    return IdentifyHandle(GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
}

void PrintText(std::FILE *stream, const std::string &text)
{
    // WriteConsoleW goes around the stream's buffer, so text already waiting there must go out
    // first to keep its order.
    std::fflush(stream);
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode;
    // Succeeds just for a console, which takes UTF-16 whatever its code page. Redirected output
    // fails here and gets the UTF-8 bytes below.
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = Wide(text);
        DWORD written;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

#else

namespace {

FileIdentity FromStat(const struct stat &status)
{
    FileIdentity identity;
    identity.exists = true;
    identity.regular = S_ISREG(status.st_mode);
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.index = static_cast<uint64_t>(status.st_ino);
    return identity;
}

}  // namespace

FileIdentity IdentifyFile(const std::string &path)
{
    FileIdentity identity;
    struct stat status;
    // stat follows links, so a link and its target get the same device and index.
    if (stat(path.c_str(), &status) == 0) {
        identity = FromStat(status);
    }
    // A name not made yet: its folder resolved, so "a.svg" and "./a.svg"
    // and a path through a linked folder are one name.
    const size_t slash = path.find_last_of('/');
    // "a.svg" gives ".", "/a.svg" gives "/" and "out/a.svg" gives "out".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) != nullptr) {
        // In the root folder this makes "//a.svg", but it does so for every path that leads there,
        // and the name serves for comparison.
        identity.full_name = std::string(resolved) + "/" + leaf;
    } else {
        // The folder cannot be resolved, so the path stands as given and matches the same spelling
        // alone.
        identity.full_name = path;
    }
    return identity;
}

FileIdentity IdentifyStandardStream(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 ? FromStat(status) : FileIdentity();
}

void PrintText(std::FILE *stream, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

#endif

bool SameFile(const FileIdentity &a, const FileIdentity &b)
{
    // Two anonymous files cannot be told apart, so they count as different.
    if (a.anonymous || b.anonymous) {
        return false;
    }
    if (a.exists && b.exists) {
        return a.device == b.device && a.index == b.index;
    }
    // Names decide when neither file exists yet. If just one exists they differ, and an empty
    // name, left when no full path was found, matches nothing.
    return !a.exists && !b.exists && !a.full_name.empty() && a.full_name == b.full_name;
}

bool IsNullDevice(const FileIdentity &file)
{
#ifdef _WIN32
    (void)file;
    return false;  // NUL is anonymous, the same as nothing
#else
    // A regular file is ruled out before /dev/null is looked up. The comparison is by device and
    // index, so a link to it counts too.
    return file.exists && !file.regular && SameFile(file, IdentifyFile("/dev/null"));
#endif
}

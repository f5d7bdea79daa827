// What ortavex-chart needs from the file system, the same on every system:
// names are UTF-8 everywhere (wide strings at the Windows API), a file is
// read through a small mapped window, and files are told apart by identity
// rather than by the spelling of their names.
#ifndef ORTAVEX_CHART_FILES_H
#define ORTAVEX_CHART_FILES_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

// A file that cannot be opened or read; the message names it.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file read through a mapped window that slides along it, so a file of
// any size costs only the window in memory (and fits a 32-bit address space).
// Standard input that is not a regular file is first copied to a temporary
// file, which goes away when this does.
class MappedInput {
public:
    MappedInput() = default;
    ~MappedInput();
    MappedInput(const MappedInput &) = delete;
    MappedInput &operator=(const MappedInput &) = delete;

    // "-" is standard input. Throws FileError.
    void Open(const std::string &path, const std::string &name);
    uint64_t size() const { return size_; }

    // The bytes from `offset` to the end of the window, at least
    // `min_length` of them unless the file ends first. Valid until the next
    // call.
    std::string_view Window(uint64_t offset, size_t min_length = 0);

private:
    void Unmap();
    std::string name_;
    uint64_t size_ = 0;
    const char *map_ = nullptr;  // the mapped view
    uint64_t map_offset_ = 0;
    size_t map_length_ = 0;
#ifdef _WIN32
    void *file_ = nullptr;
    void *mapping_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Who a file is, however its name is spelled: device and inode, or on
// Windows volume and file index. `exists` is false for a name that names no
// file yet; `regular` tells a file from a device or a pipe. A pipe or a
// terminal has an identity too (/dev/stdout is the pipe on standard output);
// on Windows only a console does, and other pipes and devices are
// `anonymous`: the same as nothing else.
struct FileIdentity {
    bool exists = false;
    bool regular = false;
    bool anonymous = false;
    uint64_t device = 0;
    uint64_t index = 0;
    std::string full_name;  // absolute, for names of files not yet made
};
FileIdentity IdentifyFile(const std::string &path);
FileIdentity IdentifyStandardStream(int fd);  // 0 or 1
bool SameFile(const FileIdentity &a, const FileIdentity &b);
bool IsNullDevice(const FileIdentity &file);  // /dev/null, which keeps nothing

// Writes UTF-8 text to standard error or output; on a Windows console as
// wide characters, so names show as they are.
void PrintText(std::FILE *stream, const std::string &text);

#ifdef _WIN32
std::wstring Wide(const std::string &utf8);
std::string Utf8(const wchar_t *wide);
#endif

#endif

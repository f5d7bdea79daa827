#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#define _O_BINARY 0
#endif

namespace {

std::runtime_error Failure(const std::string &path, const std::string &what)
{
    return std::runtime_error("cannot write " + path + ": " + what);
}

}  // namespace

OutputFile::OutputFile(const std::string &path) : path_(path)
{
    if (path == "-") {
        stream_ = stdout;
        return;
    }
    // Only a regular file is replaced. A device or a pipe (/dev/null, a
    // named FIFO) is written to as it is, and a link is followed, so the
    // rename lands on the file it points to and not over the link.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        stream_ = std::fopen(path.c_str(), "wb");
        if (stream_ == nullptr) {
            throw Failure(path, std::strerror(errno));
        }
        return;
    }
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        path_ = std::filesystem::canonical(path, error).string();
        if (error) {
            throw Failure(path, error.message());
        }
    }
    // A name nobody else holds: created exclusively, never an existing file
    // or a link planted there.
    for (int attempt = 0; stream_ == nullptr; ++attempt) {
        temporary_ = path_ + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        const int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | _O_BINARY, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) {
                continue;
            }
            const std::string reason = std::strerror(errno);
            temporary_.clear();
            throw Failure(path, reason);
        }
        stream_ = fdopen(fd, "wb");
        if (stream_ == nullptr) {
            close(fd);
            throw Failure(path, std::strerror(errno));
        }
    }
}

OutputFile::~OutputFile()
{
    if (stream_ != nullptr && stream_ != stdout) {
        std::fclose(stream_);
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
    }
}

void OutputFile::Commit()
{
    // Written in place (standard output, a device): nothing to move.
    const bool written = !std::ferror(stream_);
    const bool flushed = std::fflush(stream_) == 0;
    if (temporary_.empty()) {
        if (!written || !flushed) {
            throw Failure(path_ == "-" ? "standard output" : path_, std::strerror(errno));
        }
        return;
    }
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !flushed || !closed) {
        throw Failure(path_, std::strerror(errno));
    }
    std::error_code error;
    std::filesystem::rename(temporary_, path_, error);
    if (error) {
        throw Failure(path_, error.message());
    }
    temporary_.clear();
}

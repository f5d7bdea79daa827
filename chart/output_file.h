// An output file that appears complete or not at all: the text goes to a new
// temporary file beside the target, which replaces the target only when
// everything was written. "-" is standard output, and a target that is not
// a regular file (a device, a pipe) is written directly.
#ifndef ORTAVEX_CHART_OUTPUT_FILE_H
#define ORTAVEX_CHART_OUTPUT_FILE_H

#include <cstdio>
#include <string>

class OutputFile {
public:
    // Throws std::runtime_error naming the file if it cannot be created.
    explicit OutputFile(const std::string &path);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() const { return stream_; }

    // Flushes, closes and moves the file into place; throws on failure.
    void Commit();

private:
    std::string path_;
    std::string temporary_;
    std::FILE *stream_ = nullptr;
};

#endif

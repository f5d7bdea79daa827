// An output file that appears complete or not at all: the text goes to a new
// temporary file beside the target, which replaces the target only when
// everything was written, keeping the permissions of the file it replaces.
// "-" is standard output, and a target that is not a regular file (a
// device, a pipe) is written directly. An interrupt (Ctrl-C, SIGTERM)
// removes the temporary files.
#ifndef ORTAVEX_CHART_OUTPUT_FILE_H
#define ORTAVEX_CHART_OUTPUT_FILE_H

#include <cstdio>
#include <string>

class OutputFile {
public:
    // Creates the temporary file at once, so a target that cannot be
    // written is found before anything is read. Throws std::runtime_error
    // naming the file, or its folder when that is what refuses.
    explicit OutputFile(const std::string &path);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() const { return stream_; }

    // Flushes and closes the temporary file (flushes a device), so every
    // write has landed or failed; throws on failure. Several outputs are
    // each finished before any is committed, so none replaces its target
    // when another fails.
    void Finish();
    // Moves the finished file into place (finishing it first if need be);
    // throws on failure.
    void Commit();

private:
    std::string path_;
    std::string temporary_;
    std::FILE *stream_ = nullptr;
    bool finished_ = false;
    int slot_ = -1;  // in the interrupt handler's list
};

#endif

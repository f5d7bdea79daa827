#include "csv_reader.h"

namespace {
constexpr int kEnd = -1;
constexpr size_t kBufferSize = 1 << 16;
}  // namespace

CsvReader::CsvReader(std::FILE *file) : file_(file), buffer_(kBufferSize) {}

int CsvReader::Peek()
{
    if (position_ == filled_) {
        filled_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        position_ = 0;
        if (filled_ == 0) {
            if (std::ferror(file_)) {
                throw CsvError(0, 0, "cannot read the file");
            }
            return kEnd;
        }
    }
    return static_cast<unsigned char>(buffer_[position_]);
}

int CsvReader::Get()
{
    const int c = Peek();
    if (c == kEnd) {
        return c;
    }
    ++position_;
    if (c == '\n') {
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
    return c;
}

bool CsvReader::Next(std::vector<CsvCell> &cells)
{
    if (at_start_) {
        at_start_ = false;
        // A UTF-8 byte-order mark is not part of the first header name. The
        // first read fills the buffer, so the mark is all in it if present.
        if (Peek() != kEnd && filled_ >= 3 && buffer_[0] == '\xEF' && buffer_[1] == '\xBB' &&
            buffer_[2] == '\xBF') {
            position_ = 3;
        }
    }
    cells.clear();
    if (Peek() == kEnd) {
        return false;
    }
    record_line_ = line_;
    for (;;) {
        CsvCell cell;
        cell.line = line_;
        cell.column = column_;
        if (Peek() == '"') {
            Get();
            for (;;) {
                const int c = Get();
                if (c == kEnd) {
                    throw CsvError(cell.line, cell.column, "a quoted cell that starts on this line is not closed");
                }
                if (c == '"') {
                    if (Peek() != '"') {
                        break;
                    }
                    Get();
                }
                cell.text += static_cast<char>(c);
            }
        }
        // Unquoted text, or anything after a closing quote, up to the
        // separator or the end of the line.
        int c = Peek();
        while (c != ',' && c != '\n' && c != kEnd) {
            if (c == '\r') {
                Get();
                if (Peek() == '\n' || Peek() == kEnd) {
                    c = Peek();
                    break;
                }
                cell.text += '\r';
                c = Peek();
                continue;
            }
            cell.text += static_cast<char>(Get());
            c = Peek();
        }
        cells.push_back(std::move(cell));
        if (c == ',') {
            Get();
            continue;
        }
        Get();  // the line end, or nothing at the end of the input
        return true;
    }
}

#pragma once

#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "app/failure.h"
#include "app/text_utils.h"

class data;

// Faults the file formats let pass but no analysis can use (a trait value that is no number, a
// marker code given twice): noted where they stand and raised only once every check of the
// formats has passed, so that a file the formats refuse gets the formats' own message.
class Slips {
public:
    // make gives the failure, with its place in the file; it is called for the first slip
    // only, since counting the lines again for every slip of a large file would take long.
    template <class Make>
    void note(Make make) {
        if (!first_) first_.emplace(make());
    }
    void raise() const {
        if (first_) throw *first_;
    }
    // Lines for standard error on what a format reads otherwise than written, such as a
    // distance with text after its number.
    void warn(const std::string& line) { warnings_.push_back(line); }
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    std::optional<Failure> first_;
    std::vector<std::string> warnings_;
};

// The readers with their slips noted in slips instead of raised; the files' open failures.
void read_map(std::istream& in, data& d, const std::string& name, Slips& slips);
void read_data(data& d, std::istream& in, const std::string& name, Slips& slips);
void open_map(std::ifstream& in, const std::string& map_file);
void open_data(std::ifstream& in, const std::string& data_file);

// Splits text with the standard separators; unlike splitTokens an empty text also empties
// tokens, so a stale list from an earlier line is never read.
inline int split_standard(const std::string& text, std::vector<std::string>& tokens) {
    tokens.clear();
    return splitTokens(text, kStandardSeparators, tokens);
}

// Opens a file for reading; a directory counts as a file that cannot be opened.
inline bool open_input(std::ifstream& in, const std::string& name) {
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) return false;
    in.open(name, std::ios::binary);
    return in.is_open();
}

// Back to the start of a file or text that may have been read to its end, past a byte-order
// mark.
inline void rewind_input(std::istream& in) {
    in.clear();
    in.seekg(0);
    skip_byte_order_mark(in);
}

// Offset of the first token character of text (text.size() when there is none).
inline std::size_t first_token_at(const std::string& text) {
    const std::string separators = kStandardSeparators;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 33 && c <= 126 && separators.find(text[i]) == std::string::npos) return i;
    }
    return text.size();
}

// The ';'-ended records of a data file block. Keeps the byte offset of the record last read, so
// that a failure can name the file's own line of its first token; lines are counted only then.
class RecordReader {
public:
    RecordReader(std::istream& in, const std::string& name)
        : in_(in), name_(name), offset_(static_cast<long long>(in.tellg())), block_at_(offset_) {}

    bool next(std::string& record) {
        start_ = offset_;
        if (!std::getline(in_, record, ';')) return false;
        offset_ += static_cast<long long>(record.size()) + 1;
        return true;
    }
    // Offset of the first token of record, the text next returned last.
    long long at(const std::string& record) const {
        return start_ < 0 ? -1 : start_ + static_cast<long long>(first_token_at(record));
    }
    std::string place(const std::string& record) const {
        return stream_place(in_, name_, at(record));
    }
    // Where the block began: the line of its begin keyword.
    std::string block_place() const { return stream_place(in_, name_, block_at_); }

private:
    std::istream& in_;
    const std::string& name_;
    long long offset_;
    long long block_at_;
    long long start_ = -1;
};

// Hints of the location line for the common slips of the input files.
inline const char* const kRecordHint =
    "each record ends with \";\"; items are separated by blanks, tabs, commas or semicolons";
inline const char* const kLineHint = "items are separated by blanks, tabs, commas or semicolons";
// For a block whose end keyword never comes.
inline std::string unended_block_hint(const char* end) {
    return std::string("the block that begins here has no ") + end +
           " (spelt with its stars) before the end of the file";
}

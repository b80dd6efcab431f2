#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/text_utils.h"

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

// Back to the start of a file or text that may have been read to its end.
inline void rewind_input(std::istream& in) {
    in.clear();
    in.seekg(0);
}

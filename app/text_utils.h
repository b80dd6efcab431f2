#pragma once

#include <istream>
#include <string>
#include <vector>

// The separators of the input files: blank, comma, tab, semicolon, line feed.
inline const char* const kStandardSeparators = " ,\t;\n";

// Fills tokens with the runs of keyboard characters (33..126, blank, tab, line feed) that are not
// separators and returns their count. An empty text returns 0 and leaves tokens as they were.
int splitTokens(const std::string& text, const std::string& separators,
                std::vector<std::string>& tokens);
void toUpperAscii(std::string& text);
bool equalsIgnoreCase(const std::string& a, const std::string& b);
// True when a word whose first token is the keyword (any case) was read; the stream then stands
// right after that word. Lines that start with a lone "#" are skipped.
bool findKeyword(std::istream& in, const std::string& keyword);
// The part of a code token such as P1=A before its first "=" / after its last "=" ("" without "=").
std::string codeName(const std::string& token);
std::string codeValue(const std::string& token);

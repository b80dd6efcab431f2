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
// True when the whole text is one number in decimal or exponent notation: an optional sign,
// digits with at most one decimal point (at least one digit), then optionally e or E, an optional
// sign and digits. No blanks, no hexadecimal, no nan or inf.
bool is_decimal_number(const std::string& text);
// Length of the number that stream extraction of a real (or, real false, of a whole number) takes
// from the start of text; 0 when extraction fails: no digit, or an exponent without digits ("1e"),
// which it takes and then refuses.
std::size_t leading_number_length(const std::string& text, bool real);
// Skips a UTF-8 byte-order mark at the stream's current place (the start of a file), as written by
// spreadsheets and some editors; anything else is left unread.
void skip_byte_order_mark(std::istream& in);
// "name:line" of byte offset at of the seekable stream in (lines counted from 1): where a
// reader's failure stands. Only the name when the offset is unknown (negative), "" without a
// name. Reads the stream from its start, for failure messages only; its place and state are kept.
std::string stream_place(std::istream& in, const std::string& name, long long at);
// The part of a code token such as P1=A before its first "=" / after its last "=" ("" without "=").
std::string codeName(const std::string& token);
std::string codeValue(const std::string& token);

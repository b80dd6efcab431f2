/*
 * Text helpers for reading input files: cutting text into tokens, finding a keyword in a stream,
 * measuring numbers and placing a failure by line. Letter case is folded for a to z alone, so
 * matching does not depend on the locale. findKeyword builds on splitTokens and toUpperAscii,
 * while is_decimal_number accepts a text when leading_number_length covers all of it. The
 * functions share no state beyond the stream or strings passed in.
 */
#include "app/text_utils.h"

namespace {

// Printable ASCII plus blank, tab and line feed; carriage returns and high bytes fall outside and
// so split tokens wherever they occur.
bool is_keyboard_char(unsigned char c) {
    return (c >= 32 && c <= 126) || c == '\t' || c == '\n';
}

}  // namespace

int splitTokens(const std::string& text, const std::string& separators,
                std::vector<std::string>& tokens) {
    if (text.empty()) return 0;
    tokens.clear();
    std::string current;
    for (const char ch : text) {
        const bool token_char = is_keyboard_char(static_cast<unsigned char>(ch)) &&
                                separators.find(ch) == std::string::npos;
        if (token_char) {
            current.push_back(ch);
        } else if (!current.empty()) {
            tokens.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) tokens.push_back(current);
    return static_cast<int>(tokens.size());
}

void toUpperAscii(std::string& text) {
    for (char& ch : text) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    std::string ua = a, ub = b;
    toUpperAscii(ua);
    toUpperAscii(ub);
    return ua == ub;
}

bool findKeyword(std::istream& in, const std::string& keyword) {
    std::string wanted = keyword;
    toUpperAscii(wanted);
    std::string word, rest;
    std::vector<std::string> tokens;
    while (in >> word) {
        // A word made only of separators, such as ";;", yields no token, so tokens[0] must not be
        // touched.
        if (splitTokens(word, kStandardSeparators, tokens) == 0) continue;
        std::string first = tokens[0];
        toUpperAscii(first);
        if (first == "#") {
            std::getline(in, rest);
        } else if (first == wanted) {
            // The whole word is already consumed: for "key,5" the ",5" is lost to the caller.
            // "key=5" does not match, as "=" is no separator.
            return true;
        }
    }
    return false;
}

// The two cuts differ when "=" repeats: "P1=A=B" has the name "P1" and the value "B".
std::string codeName(const std::string& token) {
    const std::size_t pos = token.find('=');
    return pos == std::string::npos ? std::string() : token.substr(0, pos);
}

std::string codeValue(const std::string& token) {
    const std::size_t pos = token.rfind('=');
    return pos == std::string::npos ? std::string() : token.substr(pos + 1);
}

void skip_byte_order_mark(std::istream& in) {
    static const char kMark[] = "\xEF\xBB\xBF";
    const std::streampos start = in.tellg();
    char head[3] = {};
    in.read(head, 3);
    if (in.gcount() == 3 && std::string(head, 3) == kMark) return;
    // A file shorter than three bytes leaves the stream failed, and seekg would then do nothing.
    in.clear();
    in.seekg(start);
}

std::string stream_place(std::istream& in, const std::string& name, long long at) {
    if (name.empty()) return "";
    if (at < 0) return name;
    const std::ios::iostate state = in.rdstate();
    // tellg reports -1 on a failed stream, so the state is cleared first and put back at the end.
    in.clear();
    const std::streampos back = in.tellg();
    in.seekg(0);
    long long line = 1;
    char buffer[1 << 14];
    for (long long left = at; left > 0;) {
        const long long chunk = left < static_cast<long long>(sizeof buffer)
                                    ? left
                                    : static_cast<long long>(sizeof buffer);
        in.read(buffer, static_cast<std::streamsize>(chunk));
        const std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) line += buffer[i] == '\n';
        if (got == 0) break;
        left -= got;
    }
    in.clear();
    if (back != std::streampos(-1)) in.seekg(back);
    in.setstate(state);
    return name + ":" + std::to_string(line);
}

std::size_t leading_number_length(const std::string& text, bool real) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Moves the shared index i past a run of digits and returns the run's length.
    auto digits = [&] {
        const std::size_t from = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (real && i < n && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on either side of the point suffice: "5." and ".5" pass, "." and "+" do not.
    if (mantissa == 0) return 0;
    if (real && i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return 0;
    }
    // "-1.5e3x" gives 6 as a real and 2 as a whole number, which stops at the point.
    return i;
}

bool is_decimal_number(const std::string& text) {
    return !text.empty() && leading_number_length(text, true) == text.size();
}

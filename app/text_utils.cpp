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
        if (splitTokens(word, kStandardSeparators, tokens) == 0) continue;
        std::string first = tokens[0];
        toUpperAscii(first);
        if (first == "#") {
            std::getline(in, rest);
        } else if (first == wanted) {
            return true;
        }
    }
    return false;
}

std::string codeName(const std::string& token) {
    const std::size_t pos = token.find('=');
    return pos == std::string::npos ? std::string() : token.substr(0, pos);
}

std::string codeValue(const std::string& token) {
    const std::size_t pos = token.rfind('=');
    return pos == std::string::npos ? std::string() : token.substr(pos + 1);
}

/*
 * Checks the text helpers: splitting into tokens, upper-casing and comparing, finding a keyword in
 * a stream, and taking a NAME=VALUE token apart. Most tests walk a table of cases and name the
 * current one with SCOPED_TRACE, so a failure inside the loop shows which row broke. The helpers
 * report through a return value plus an output argument or the stream's position, and the tests
 * check both sides.
 */
#include "app/text_utils.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// The literal holding \xE9 is cut in two because a hex escape swallows every hex digit after it:
// "\xE9cd" would be one oversized escape, not a byte followed by "cd".
TEST(TextUtils, SplitTokensCutsAtSeparatorsAndForeignBytes) {
    const struct {
        const char* name;
        std::string text, separators;
        Tokens tokens;
    } cases[] = {
        {"comma blank semicolon", "a, b;c", kStandardSeparators, {"a", "b", "c"}},
        {"carriage return at line end", "M1 A B\r\n", kStandardSeparators, {"M1", "A", "B"}},
        {"lone carriage return", "\r", kStandardSeparators, {}},
        {"runs of separators", ";;a\t\t,b  ", kStandardSeparators, {"a", "b"}},
        {"high byte splits a name",
         "ab\xE9"
         "cd",
         kStandardSeparators,
         {"ab", "cd"}},
        {"control byte splits",
         "a\x01z\x7F"
         "q",
         kStandardSeparators,
         {"a", "z", "q"}},
        {"plus only", "12+3.5+0+7", "+", {"12", "3.5", "0", "7"}},
        {"blank kept with plus", "a b+c", "+", {"a b", "c"}},
        {"tab and line feed kept with plus", "a\tb\n+c", "+", {"a\tb\n", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stale entry shows that the list is replaced, not appended to. Even the lone "\r",
        // which yields no token, must clear it.
        Tokens tokens{"stale"};
        EXPECT_EQ(splitTokens(c.text, c.separators, tokens), static_cast<int>(c.tokens.size()));
        EXPECT_EQ(tokens, c.tokens);
    }
}

TEST(TextUtils, SplitTokensOfEmptyTextLeavesTheListAlone) {
    Tokens tokens{"x", "y"};
    // Unlike text made only of separators, empty text returns 0 and keeps the old entries, so a
    // caller must go by the count and not by the list.
    EXPECT_EQ(splitTokens("", kStandardSeparators, tokens), 0);
    EXPECT_EQ(tokens, (Tokens{"x", "y"}));
}

TEST(TextUtils, UpperCasingTouchesOnlyAsciiLetters) {
    // The backquote and the brace are the ASCII neighbours of a and z, so an off-by-one in the
    // range check would change them.
    std::string text = "aZ_09*mode\xE9\xFF{}`";
    toUpperAscii(text);
    EXPECT_EQ(text, "AZ_09*MODE\xE9\xFF{}`");
    EXPECT_TRUE(equalsIgnoreCase("*TraitBegin*", "*traitBEGIN*"));
    EXPECT_FALSE(equalsIgnoreCase("abc", "abcd"));
    EXPECT_FALSE(equalsIgnoreCase("\xE9", "\xC9"));  // no case folding beyond a to z
}

TEST(TextUtils, FindKeywordFollowsTheCommentAndSeparatorRules) {
    const struct {
        const char* name;
        const char* text;
        bool found;
        const char* next;  // the word after the stream's position when found
    } cases[] = {
        {"mixed case", "x y *traitbegin* after", true, "after"},
        {"separator glued on", "*TRAITBEGIN*; after", true, "after"},
        {"comma before", ",*TraitBegin* after", true, "after"},
        {"lone hash line skipped", "# *TraitBegin* hidden\n*TraitBegin* after", true, "after"},
        {"hash with separator is lone", "#, *TraitBegin* x\n*TraitBegin* after", true, "after"},
        {"hash glued to a word is a word", "#note *TraitBegin* after", true, "after"},
        {"only in a comment", "# *TraitBegin*\n", false, ""},
        {"keyword as prefix only", "*TraitBeginning* after", false, ""},
        {"empty stream", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        EXPECT_EQ(findKeyword(in, "*TraitBegin*"), c.found);
        if (c.found) {
            std::string next;
            in >> next;
            // Reading one more word proves where the search stopped: behind the keyword and any
            // separator glued to it.
            EXPECT_EQ(next, c.next);
        }
    }
}

// In "P1=A=B" the name ends at the first equals sign and the value starts after the last, so A
// lands in neither. Without an equals sign both are empty, the name too.
TEST(TextUtils, CodeNameAndValueSplitAtFirstAndLastEquals) {
    const struct {
        const char* token;
        const char* name;
        const char* value;
    } cases[] = {
        {"F1P1=X", "F1P1", "X"}, {"P1=A=B", "P1", "B"}, {"P1", "", ""},
        {"=A", "", "A"},         {"P2=", "P2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(codeName(c.token), c.name);
        EXPECT_EQ(codeValue(c.token), c.value);
    }
}

}  // namespace

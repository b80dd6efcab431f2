/*
 * Parses XML text into a tree of elements by recursive descent and searches that tree by name. One
 * byte offset is shared by all parsing steps: each tests the text there, moves past what it
 * accepts and leaves the offset at the next unread byte. A mismatch throws from wherever it is
 * found, and parse_xml turns that exception into a null result and a message. The finished tree
 * holds its own copies of names and text, so it does not depend on the input string.
 */
#include "tests/support/xml_check.h"

#include <cctype>
#include <stdexcept>

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    std::unique_ptr<XmlElement> document() {
        skip_misc();
        if (!starts("<")) fail("no root element");
        std::unique_ptr<XmlElement> root = element();
        skip_misc();
        if (i_ != s_.size()) fail("content after the root element");
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + " at byte " + std::to_string(i_));
    }
    bool starts(const char* text) const {
        // compare clips at the end of the text, so a prefix longer than what is left simply does
        // not match. It needs i_ <= s_.size(), which every advance of i_ keeps.
        return s_.compare(i_, std::char_traits<char>::length(text), text) == 0;
    }
    void expect(const char* text) {
        if (!starts(text)) fail(std::string("expected \"") + text + "\"");
        i_ += std::char_traits<char>::length(text);
    }
    void skip_space() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    void skip_past(const char* end) {
        const std::size_t at = s_.find(end, i_);
        if (at == std::string::npos) fail(std::string("unterminated, no \"") + end + "\"");
        i_ = at + std::char_traits<char>::length(end);
    }
    // White space, comments and processing instructions outside the root.
    void skip_misc() {
        for (;;) {
            skip_space();
            if (starts("<?")) {
                skip_past("?>");
            } else if (starts("<!--")) {
                skip_past("-->");
            } else if (starts("<!DOCTYPE")) {
                skip_past(">");  // only before the root, and without an internal subset
            } else {
                return;
            }
        }
    }
    static bool name_char(char c) {
        // Bytes from 0x80 up count as name characters, so UTF-8 names pass without being decoded.
        // The cast matters where char is signed.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
               c == ':' || static_cast<unsigned char>(c) >= 0x80;
    }
    std::string name() {
        const std::size_t start = i_;
        // A digit, '-' or '.' may continue a name but not begin one.
        if (i_ >= s_.size() || std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
            s_[i_] == '.' || !name_char(s_[i_])) {
            fail("bad name");
        }
        while (i_ < s_.size() && name_char(s_[i_])) ++i_;
        return s_.substr(start, i_ - start);
    }
    // Character data up to the next '<' (or the quote ending an attribute), entities resolved.
    std::string characters(char stop) {
        std::string out;
        while (i_ < s_.size() && s_[i_] != stop) {
            const char c = s_[i_];
            // Reached only for attribute values: in element text the stop character is '<' itself,
            // so the loop has already ended.
            if (c == '<') fail("'<' in attribute value");
            if (c != '&') {
                out += c;
                ++i_;
                continue;
            }
            const std::size_t end = s_.find(';', i_);
            // The limit leaves at most nine characters between '&' and ';', enough for "#x10FFFF",
            // and stops a stray '&' from pairing with a distant ';'.
            if (end == std::string::npos || end - i_ > 10) fail("bad entity");
            const std::string entity = s_.substr(i_ + 1, end - i_ - 1);
            if (entity == "amp")
                out += '&';
            else if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.size() > 1 && entity[0] == '#')
                out += '?';  // a character reference
            else
                fail("unknown entity &" + entity + ";");
            i_ = end + 1;
        }
        return out;
    }
    std::unique_ptr<XmlElement> element() {
        expect("<");
        auto e = std::make_unique<XmlElement>();
        e->name = name();
        for (;;) {
            const std::size_t before = i_;
            skip_space();
            if (starts("/>")) {
                i_ += 2;
                return e;
            }
            if (starts(">")) {
                ++i_;
                break;
            }
            // Nothing was skipped since the tag name or the last closing quote, so a="1"b="2" is
            // rejected here. The tests for "/>" and ">" come first because those need no space.
            if (i_ == before) fail("no space before an attribute");
            const std::string key = name();
            skip_space();
            expect("=");
            skip_space();
            if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) fail("unquoted attribute");
            const char quote = s_[i_++];
            std::string value = characters(quote);
            if (i_ >= s_.size()) fail("unterminated attribute");
            ++i_;
            // emplace leaves an existing key alone and returns false, which exposes the duplicate.
            if (!e->attributes.emplace(key, value).second) fail("repeated attribute " + key);
        }
        for (;;) {
            if (i_ >= s_.size()) fail("unclosed element <" + e->name + ">");
            if (starts("</")) {
                i_ += 2;
                if (name() != e->name) fail("end tag does not match <" + e->name + ">");
                skip_space();
                expect(">");
                return e;
            }
            // The longer openings must be tried before the plain "<", which would otherwise send
            // comments, CDATA and instructions to element(), where name() fails on '!' or '?'.
            if (starts("<!--")) {
                skip_past("-->");
            } else if (starts("<![CDATA[")) {
                const std::size_t start = i_ + 9;
                skip_past("]]>");
                // skip_past leaves i_ after "]]>", hence the 3. For "<![CDATA[ab]]>" at offset 0,
                // start is 9 and i_ is 14, so two characters are taken, with no entity resolved.
                e->text += s_.substr(start, i_ - 3 - start);
            } else if (starts("<?")) {
                skip_past("?>");
            } else if (starts("<")) {
                e->children.push_back(element());
            } else {
                // Takes at least one character, since the current one is not '<', so the loop
                // always advances. Text split by children or comments is joined into one string.
                e->text += characters('<');
            }
        }
    }

    // A reference, so the parsed string must outlive the Reader.
    const std::string& s_;
    std::size_t i_ = 0;
};

void collect(const XmlElement& e, const std::string& name, std::vector<const XmlElement*>& out) {
    // Adding the element before descending gives document order. The pointers refer into the tree
    // and last only as long as its root.
    if (e.name == name) out.push_back(&e);
    for (const auto& child : e.children) collect(*child, name, out);
}

}  // namespace

std::vector<const XmlElement*> XmlElement::find_all(const std::string& element_name) const {
    std::vector<const XmlElement*> found;
    collect(*this, element_name, found);
    return found;
}

std::unique_ptr<XmlElement> parse_xml(const std::string& document, std::string& error) {
    try {
        Reader reader(document);
        std::unique_ptr<XmlElement> root = reader.document();
        error.clear();
        return root;
    } catch (const std::runtime_error& e) {
        // Elements built before the failure are owned by unique_ptr and were freed during
        // unwinding, so the caller gets no partial tree.
        error = e.what();
        return nullptr;
    }
}

#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

// A small XML reader for checking the pictures the program writes: elements, attributes,
// character data, the five predefined entities and numeric references, comments and processing
// instructions, a DOCTYPE line before the root. No DTDs, no namespaces beyond keeping prefixed
// names as written.
struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;  // character data directly inside, entities resolved
    std::vector<std::unique_ptr<XmlElement>> children;

    // Every element below this one (itself included) with that name, in document order.
    std::vector<const XmlElement*> find_all(const std::string& element_name) const;
};

// The root element of a well-formed document; nullptr with error set to what is wrong and where
// (byte offset) otherwise.
std::unique_ptr<XmlElement> parse_xml(const std::string& document, std::string& error);

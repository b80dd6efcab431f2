/*
 * Writes a result page as one HTML document that also parses as XML. Headings, table cells and
 * preformatted text are escaped on the way out, while a picture is inserted as markup and so has
 * to be well-formed already. Empty parts of a section are left out, but its heading is still
 * written.
 */
#include "report/html_page.h"

#include <sstream>

#include "report/plots.h"

namespace ResultPage {

namespace {

// The SVG without its XML declaration, which may not stand inside a page.
std::string inline_svg(const std::string& svg) {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    if (svg.rfind("<?xml", 0) != 0) return svg;
    const std::size_t end = svg.find("?>");
    // If the declaration is never closed, nothing is cut off; otherwise the line breaks after it
    // go too.
    std::size_t start = end == std::string::npos ? 0 : end + 2;
    while (start < svg.size() && (svg[start] == '\n' || svg[start] == '\r')) ++start;
    return svg.substr(start);
}

void table(std::ostream& out, const std::string& tsv) {
    std::istringstream in(tsv);
    out << "<table>\n";
    bool header = true;
    // The flag drops after the first line, so that line alone gets th cells. A line end at the
    // close of the text makes no extra row.
    for (std::string line; std::getline(in, line); header = false) {
        out << "<tr>";
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            // For "a", tab, "b" the first pass takes "a" and the second, finding no tab, takes the
            // rest. A trailing tab therefore yields an empty last cell, which keeps the columns
            // aligned.
            const std::string cell =
                line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            out << (header ? "<th>" : "<td>") << ResultPlots::xml_escaped(cell)
                << (header ? "</th>" : "</td>");
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        out << "</tr>\n";
    }
    out << "</table>\n";
}

}  // namespace

void write_page(std::ostream& out, const std::string& title, const std::vector<Section>& sections) {
    out << "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
        << "<meta charset=\"UTF-8\"/>\n<title>" << ResultPlots::xml_escaped(title) << "</title>\n"
        << "<style>body{font-family:sans-serif;margin:1.5em}"
           "table{border-collapse:collapse;font-size:12px;margin-bottom:1em}"
           "td,th{border:1px solid #ccc;padding:2px 6px;text-align:left}"
           "th{background:#f0f0f0}div.scroll{overflow-x:auto}"
           "pre{background:#f7f7f7;padding:0.5em;font-size:12px}</style>\n"
        << "</head>\n<body>\n<h1>" << ResultPlots::xml_escaped(title) << "</h1>\n";
    for (const Section& s : sections) {
        out << "<h2>" << ResultPlots::xml_escaped(s.heading) << "</h2>\n";
        if (!s.svg.empty()) out << "<div class=\"scroll\">\n" << inline_svg(s.svg) << "</div>\n";
        if (!s.tsv.empty()) {
            out << "<div class=\"scroll\">\n";
            table(out, s.tsv);
            out << "</div>\n";
        }
        if (!s.text.empty()) out << "<pre>" << ResultPlots::xml_escaped(s.text) << "</pre>\n";
    }
    out << "</body>\n</html>\n";
}

}  // namespace ResultPage

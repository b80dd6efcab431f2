#pragma once

#include <ostream>
#include <string>
#include <vector>

// One self-contained page beside the result file that holds its plots and tables, for a
// browser: no scripts, no files it would need besides itself. Well-formed XML as well as HTML.
namespace ResultPage {

// A part of the page: a heading, then any of a picture (an SVG document), a table (TSV text
// with one header row) and preformatted text, in this order.
struct Section {
    std::string heading;
    std::string svg;
    std::string tsv;
    std::string text;
};

void write_page(std::ostream& out, const std::string& title, const std::vector<Section>& sections);

}  // namespace ResultPage

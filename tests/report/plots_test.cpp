/*
 * Builds a plot of two chromosomes, writes it as SVG and parses the result back with parse_xml, so
 * the checks bear on elements, attributes and text rather than on exact output. Both tests lean on
 * that parser: the first uses it to count points and find labels, the second shows that it refuses
 * malformed input, without which a parsed plot would prove little about well-formedness.
 */
#include "report/plots.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/xml_check.h"

namespace {

// Counts blank-separated tokens. A token without a comma fails the test through EXPECT_NE but is
// still counted, so the count stays comparable.
int point_count(const std::string& points) {
    std::istringstream in(points);
    int n = 0;
    for (std::string pair; in >> pair;) {
        EXPECT_NE(pair.find(','), std::string::npos) << pair;
        ++n;
    }
    return n;
}

ResultPlots::ProfilePlot two_chromosomes(int markers_on_second) {
    ResultPlots::ProfilePlot plot;
    plot.title = "Trait 1: size <mm> & \"dry\"";
    plot.chromosomes.push_back({"Chr1", 30.0, {{"M1", 0}, {"M2", 10}, {"M3", 30}}});
    ResultPlots::Chromosome dense{"Chr<2>", 0.0, {}};
    // Markers lie 0.5 apart from 0 and length ends at the last one: 3 markers give length 1.0, 400
    // give 199.5.
    for (int k = 0; k < markers_on_second; ++k) {
        dense.markers.push_back({"D" + std::to_string(k), 0.5 * k});
        dense.length = 0.5 * k;
    }
    plot.chromosomes.push_back(dense);
    plot.points.resize(2);
    for (int x = 0; x < 30; ++x) plot.points[0].push_back({x, 0.3 * x});
    // One point fewer than markers, so 3 markers give 2 points; the first chromosome has 30 in
    // both runs.
    for (int x = 0; x + 1 < markers_on_second; ++x) plot.points[1].push_back({0.5 * x, 1.0});
    plot.critical_F = 4.2;
    plot.qtls.push_back({0, 21.0, 18.0, 25.0, "1-2"});
    return plot;
}

TEST(ResultPlots, ProfileIsWellFormedWithOnePointPerTestPoint) {
    for (const int dense : {3, 400}) {
        SCOPED_TRACE(dense);
        std::ostringstream out;
        const ResultPlots::ProfilePlot plot = two_chromosomes(dense);
        ResultPlots::write_profile_svg(out, plot);
        std::string error;
        const auto svg = parse_xml(out.str(), error);
        ASSERT_TRUE(svg) << error;
        EXPECT_EQ(svg->name, "svg");
        ASSERT_EQ(svg->find_all("title").size(), 1u);
        EXPECT_EQ(svg->find_all("title")[0]->text, plot.title);

        const auto lines = svg->find_all("polyline");
        ASSERT_EQ(lines.size(), 2u);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(lines[c]->attributes.at("class"), "profile");
            EXPECT_EQ(point_count(lines[c]->attributes.at("points")),
                      static_cast<int>(plot.points[c].size()));
        }
        int critical = 0;
        for (const XmlElement* line : svg->find_all("line")) {
            const auto c = line->attributes.find("class");
            critical += c != line->attributes.end() && c->second == "critical";
        }
        EXPECT_EQ(critical, 1);
        std::string texts;
        // The bars make a search match a whole label: "|D1|" does not match D10. The first text
        // gets no bar before it, so a label found this way must follow another text.
        for (const XmlElement* t : svg->find_all("text")) texts += t->text + "|";
        EXPECT_NE(texts.find("|1-2|"), std::string::npos);
        EXPECT_NE(texts.find("|Chr<2>|"), std::string::npos);
        EXPECT_NE(texts.find("|M2|"), std::string::npos);
        // 400 markers half a cM apart leave no room for their names: ticks only.
        EXPECT_EQ(texts.find("|D1|") != std::string::npos, dense == 3);
    }
}

TEST(XmlCheck, RefusesWhatIsNotWellFormed) {
    const char* const bad[] = {
        "",         "<a>",          "<a></b>", "<a x=1/>", "<a x=\"1\" x=\"2\"/>", "<a>&nbsp;</a>",
        "<a/><b/>", "<a x=\"<\"/>",
    };
    for (const char* doc : bad) {
        SCOPED_TRACE(doc);
        std::string error;
        EXPECT_FALSE(parse_xml(doc, error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    const auto ok = parse_xml("<?xml version=\"1.0\"?><!-- c --><a k='v'>x &amp; <b/>y</a>", error);
    ASSERT_TRUE(ok) << error;
    // The root's text is joined across its child b: "x & " before it and "y" after it.
    EXPECT_EQ(ok->text, "x & y");
    EXPECT_EQ(ok->attributes.at("k"), "v");
}

}  // namespace

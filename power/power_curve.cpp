/*
 * Draws detection rates against the design values as one SVG text. The horizontal places and the
 * summaries are computed once per design, and the series lambda reads them by the index of the
 * design, so all three lists must keep the same order. Elements are written in painting order:
 * background, grid, labels and frame first, then the curves on top. One row counter runs through
 * the QTL, pair and false-positive series and sets the legend place of each.
 */
#include "power/power_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "power/tables.h"

namespace {

// Doubles, so the layout arithmetic stays in floating point; the margins leave a plot area of 450
// by 340.
constexpr double kWidth = 720, kHeight = 440;
// The right margin is the widest because the legend is drawn in it.
constexpr double kLeft = 70, kRight = 200, kTop = 40, kBottom = 60;  // margins
// Used in turn by row number, so a ninth series gets the first colour again.
const char* const kColours[] = {"#1b6ca8", "#d1495b", "#2e933c", "#edae49",
                                "#6a4c93", "#00798c", "#8f2d56", "#5c5c5c"};

// snprintf cuts the text at the buffer size and still terminates it, so a huge number can not
// overrun the buffer.
std::string fixed(double x, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
    return buffer;
}

// Text for XML content and attribute values.
std::string escaped(const std::string& text) {
    // Works on one input character at a time, so the ampersand of an entity just written is not
    // escaped again: "a<b" becomes "a&lt;b".
    std::string out;
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

// The whole text must be a finite number: "", "5cM", "inf" and "nan" all fail. value is written
// even then, so only the result tells whether it counts.
bool as_number(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(value);
}

// Horizontal places of the design values in [0, 1].
std::vector<double> places(const std::vector<DesignResult>& designs) {
    std::vector<double> x;
    bool numeric = true;
    for (const DesignResult& d : designs) {
        double v = 0.0;
        // After the first value that is not a number the conversion is skipped and zeros are
        // stored; they only hold the size, since the even spacing below overwrites them.
        numeric = numeric && as_number(d.value, v);
        x.push_back(v);
    }
    const std::size_t n = designs.size();
    if (numeric) {
        const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
        if (*hi > *lo) {
            // Copied out first, because lo and hi point into x and the loop changes what they
            // point at. The values 10, 20 and 50 become 0, 0.25 and 1.
            const double low = *lo, span = *hi - *lo;
            for (double& v : x) v = (v - low) / span;
            return x;
        }
    }
    // Reached when some value is not a number or all values are equal, which would make the span
    // zero. Three designs land at 0, 0.5 and 1; a single one sits in the middle, which also avoids
    // dividing by zero.
    for (std::size_t i = 0; i < n; ++i) x[i] = n == 1 ? 0.5 : static_cast<double>(i) / (n - 1);
    return x;
}

}  // namespace

// Labels, effects and the number of series come from the first design, so every summary needs at
// least as many QTL entries as that design has planted.
std::string power_curve_svg(const std::string& key, const std::vector<DesignResult>& designs) {
    const double plot_w = kWidth - kLeft - kRight, plot_h = kHeight - kTop - kBottom;
    const std::vector<double> x01 = places(designs);
    auto px = [&](std::size_t i) {
        // Leaves 5% of the plot width free on each side, so end points do not sit on the frame:
        // place 0 gives 92.5 and place 1 gives 497.5, inside the frame from 70 to 520.
        return fixed(kLeft + 0.05 * plot_w + 0.9 * plot_w * x01[i], 1);
    };
    // SVG y grows downwards, hence 1 - rate: a rate of 1 is drawn at 40.0, 0.8 at 108.0 and 0 at
    // 380.0.
    auto py = [&](double rate) { return fixed(kTop + plot_h * (1.0 - rate), 1); };

    std::vector<DesignSummary> summaries;
    for (const DesignResult& d : designs) summaries.push_back(summarise(d));

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << kLeft << "\" y=\"24\" font-size=\"15\">Detection rate"
        << (key.empty() ? std::string() : " by " + escaped(key)) << "</text>\n";

    // Axes, grid and ticks.
    svg << "<g stroke=\"#cccccc\">\n";
    for (int k = 0; k <= 5; ++k)
        svg << "<line x1=\"" << kLeft << "\" x2=\"" << kLeft + plot_w << "\" y1=\"" << py(k / 5.0)
            << "\" y2=\"" << py(k / 5.0) << "\"/>\n";
    svg << "</g>\n<g text-anchor=\"end\">\n";
    // The 4 units added lower the baseline so that each number is centred on its grid line. They
    // must go in before formatting, so py, which returns text, can not be used.
    for (int k = 0; k <= 5; ++k)
        svg << "<text x=\"" << kLeft - 6 << "\" y=\""
            << fixed(kTop + plot_h * (1.0 - k / 5.0) + 4, 1) << "\">" << fixed(k / 5.0, 1)
            << "</text>\n";
    svg << "</g>\n<g text-anchor=\"middle\">\n";
    for (std::size_t i = 0; i < designs.size(); ++i)
        svg << "<text x=\"" << px(i) << "\" y=\"" << kTop + plot_h + 18 << "\">"
            << escaped(designs[i].value.empty() ? "description" : designs[i].value) << "</text>\n";
    svg << "<text x=\"" << kLeft + plot_w / 2 << "\" y=\"" << kHeight - 16 << "\">"
        << escaped(key.empty() ? "design" : key) << "</text>\n"
        << "<text transform=\"translate(18 " << kTop + plot_h / 2
        << ") rotate(-90)\">detection rate</text>\n</g>\n"
        << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plot_w << "\" height=\""
        << plot_h << "\" fill=\"none\" stroke=\"black\"/>\n";

    // One series per planted QTL, then the false positives; each with its legend entry.
    const std::size_t planted = designs.empty() ? 0 : designs.front().planted.size();
    // Writes the line, error bars, markers and legend entry in one group that carries the colour.
    // rate_of and se_of pick the two figures from a summary, so the same code serves all kinds of
    // series.
    auto series = [&](const std::string& label, const std::string& colour, bool dashed,
                      auto rate_of, auto se_of, std::size_t legend_row) {
        svg << "<g stroke=\"" << colour << "\" fill=\"" << colour << "\">\n<polyline fill=\"none\""
            << (dashed ? " stroke-dasharray=\"6 4\"" : "") << " stroke-width=\"2\" points=\"";
        for (std::size_t i = 0; i < designs.size(); ++i) {
            const double rate = rate_of(summaries[i]);
            // A design without a rate gives no point, and the line then joins its neighbours
            // directly.
            if (std::isnan(rate)) continue;
            svg << (i ? " " : "") << px(i) << ',' << py(rate);
        }
        svg << "\"/>\n";
        for (std::size_t i = 0; i < designs.size(); ++i) {
            const double rate = rate_of(summaries[i]), se = se_of(summaries[i]);
            if (std::isnan(rate)) continue;
            // The bar is cut to the range 0 to 1, so a rate of 0.95 with an error of 0.1 reaches
            // from 0.85 to 1. Without a standard error the marker stands alone.
            if (!std::isnan(se))
                svg << "<line x1=\"" << px(i) << "\" x2=\"" << px(i) << "\" y1=\""
                    << py(std::max(0.0, rate - se)) << "\" y2=\"" << py(std::min(1.0, rate + se))
                    << "\"/>\n";
            svg << "<circle cx=\"" << px(i) << "\" cy=\"" << py(rate) << "\" r=\"3.5\"/>\n";
        }
        // Rows are 20 units apart from y = 50, so row 3 is at 110.
        const double ly = kTop + 10 + 20.0 * legend_row;
        svg << "<line x1=\"" << kLeft + plot_w + 12 << "\" x2=\"" << kLeft + plot_w + 36
            << "\" y1=\"" << ly << "\" y2=\"" << ly << "\" stroke-width=\"2\""
            << (dashed ? " stroke-dasharray=\"6 4\"" : "") << "/>\n"
            << "<text x=\"" << kLeft + plot_w + 42 << "\" y=\"" << ly + 4 << "\" stroke=\"none\">"
            << escaped(label) << "</text>\n</g>\n";
    };
    constexpr std::size_t kColourCount = sizeof kColours / sizeof kColours[0];
    std::size_t row = 0;  // legend rows, also the colours in turn
    for (std::size_t q = 0; q < planted; ++q) {
        const PlantedQtl& p = designs.front().planted[q];
        // Skipping here also leaves row unchanged, so legend and colours show no gap, while the
        // label keeps the planted number q + 1.
        if (p.effects == std::array<double, 4>{}) continue;  // planted only for epistasis
        series(
            "QTL " + std::to_string(q + 1) + " (chr " + std::to_string(p.chromosome + 1) + ", " +
                number_text(p.position) + " cM)",
            kColours[row % kColourCount], false,
            [q](const DesignSummary& s) { return s.qtls[q].detection; },
            [q](const DesignSummary& s) { return s.qtls[q].detection_se; }, row);
        ++row;
    }
    const std::size_t pairs = designs.empty() ? 0 : designs.front().planted_pairs.size();
    // The NaN makes series leave the design out instead of drawing it at zero, which would read as
    // a pair never found.
    const auto of_pair = [](const std::vector<QtlSummary>& list, std::size_t k, bool se) {
        if (k >= list.size()) return std::nan("");  // the analysis looked for no pairs
        return se ? list[k].detection_se : list[k].detection;
    };
    for (std::size_t k = 0; k < pairs; ++k, ++row) {
        const PlantedPair& p = designs.front().planted_pairs[k];
        series(
            "pair QTL " + std::to_string(p.first + 1) + " x QTL " + std::to_string(p.second + 1),
            kColours[row % kColourCount], false,
            [&, k](const DesignSummary& s) { return of_pair(s.pairs, k, false); },
            [&, k](const DesignSummary& s) { return of_pair(s.pairs, k, true); }, row);
    }
    // Takes the row after the last series, with a fixed grey and dashes instead of a colour from
    // the list.
    series(
        "any false positive", "#888888", true,
        [](const DesignSummary& s) { return s.any_false_positive; },
        [](const DesignSummary& s) { return s.any_false_positive_se; }, row);
    svg << "<text x=\"" << kLeft + plot_w + 12 << "\" y=\"" << kTop + 10 + 20.0 * (row + 1) + 4
        << "\" fill=\"#555555\">bars: one standard error</text>\n</svg>\n";
    return svg.str();
}

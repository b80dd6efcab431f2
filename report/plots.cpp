/*
 * Draws two kinds of SVG picture as text: an F profile along the genome and a heat map of F over
 * pairs of test points. Each drawing first finds the largest finite F to fix its scale, then
 * writes its shapes from back to front, because SVG paints later elements over earlier ones.
 * Positions on the genome go through a shared axis that places the chromosomes side by side.
 * Coordinates are rounded to two decimals, and names and titles are escaped before they enter the
 * markup.
 */
#include "report/plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/result_cells.h"

namespace ResultPlots {

namespace {

// With the margins below, the profile's plot area is 910 px wide and 304 px high, from y 56 down
// to y 360.
constexpr double kWidth = 1000, kHeight = 470;
constexpr double kLeft = 70, kRight = 20, kTop = 56, kBottom = 110;
// Space between neighbouring chromosomes, as a share of the genome's length.
constexpr double kGapShare = 0.02;
// Marker names closer than this (px) would overlap: then only the ticks are drawn.
constexpr double kMinNameSpacing = 11;

// Fixed notation keeps exponents out of the coordinates and the file small.
std::string px(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

// A step of 1, 2 or 5 times a power of ten that cuts [0, top] into about five parts.
double tick_step(double top) {
    // For top 21.6 the rough step is 4.32 and the power 1, so 5 is the first multiple that is
    // large enough. The logarithm needs top above zero, which the caller ensures.
    const double rough = top / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= rough) return m * power;
    }
    // Reached when the rough step lies above 5 times the power: top 40 gives 8, which becomes 10.
    return 10.0 * power;
}

// The genome's x axis: each chromosome's start in px and the px per cM.
struct GenomeAxis {
    std::vector<double> start;
    double scale = 1.0;
    // The index is not checked: it must be 0-based and below the number of chromosomes the axis
    // was built from.
    double x(int chromosome, double position) const { return start[chromosome] + position * scale; }
};

GenomeAxis genome_axis(const std::vector<Chromosome>& chromosomes) {
    GenomeAxis axis;
    double total = 0.0;
    for (const Chromosome& c : chromosomes) total += c.length;
    // Without any length the scale would divide by zero, so a genome of 1 cM stands in.
    if (total <= 0.0) total = 1.0;
    // Gaps lie only between chromosomes, one fewer than there are chromosomes, so the last one
    // ends exactly at the right margin.
    const double gap = chromosomes.size() > 1 ? kGapShare * total : 0.0;
    const double span = total + gap * (static_cast<double>(chromosomes.size()) - 1.0);
    axis.scale = (kWidth - kLeft - kRight) / span;
    double at = kLeft;
    for (const Chromosome& c : chromosomes) {
        axis.start.push_back(at);
        at += (c.length + gap) * axis.scale;
    }
    return axis;
}

}  // namespace

// Working character by character keeps the "&" of an entity just written from being escaped again.
// Both quote marks are covered, so the result fits attributes as well as text; other bytes pass
// through unchanged.
std::string xml_escaped(const std::string& text) {
    std::string e;
    for (const char ch : text) {
        switch (ch) {
            case '&':
                e += "&amp;";
                break;
            case '<':
                e += "&lt;";
                break;
            case '>':
                e += "&gt;";
                break;
            case '"':
                e += "&quot;";
                break;
            case '\'':
                e += "&apos;";
                break;
            default:
                e += ch;
        }
    }
    return e;
}

// The layers are, from the back: chromosome bands, QTL ranges, grid, curves, critical line, axes
// and marker names. A later block therefore covers an earlier one where they meet.
void write_profile_svg(std::ostream& out, const ProfilePlot& plot) {
    const GenomeAxis axis = genome_axis(plot.chromosomes);
    const double bottom = kHeight - kBottom;
    // Starting from the critical F keeps its line inside the plot when the whole curve lies below
    // it.
    double top_F = plot.critical_F;
    for (const auto& chromosome : plot.points) {
        for (const auto& p : chromosome) {
            if (std::isfinite(p.second)) top_F = std::max(top_F, p.second);
        }
    }
    // tick_step takes a logarithm and y divides by y_max, so both need a finite top above zero.
    if (!std::isfinite(top_F) || top_F <= 0.0) top_F = 1.0;
    // The 8 percent of headroom is rounded up to a whole step: a top of 20 becomes 21.6, the step
    // is 5 and the axis ends at 25.
    const double step = tick_step(top_F * 1.08);
    const double y_max = std::ceil(top_F * 1.08 / step) * step;
    // SVG's y grows downwards, so F 0 maps to the bottom and y_max to kTop; with y_max 25, an F of
    // 12.5 lands at y 208. A value that is not finite is drawn as 0, since it would make the
    // coordinate list invalid.
    auto y = [&](double F) {
        if (!std::isfinite(F)) F = 0.0;
        return bottom - std::clamp(F, 0.0, y_max) / y_max * (bottom - kTop);
    };

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
        << "\" font-family=\"sans-serif\">\n"
        << "<title>" << xml_escaped(plot.title) << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << px(kWidth / 2) << "\" y=\"24\" font-size=\"16\" text-anchor=\"middle\">"
        << xml_escaped(plot.title) << "</text>\n";

    // Every other chromosome on a light band, so that their borders show.
    for (std::size_t c = 0; c < plot.chromosomes.size(); ++c) {
        // The band is at least 1 px wide, so a chromosome of length zero still shows.
        const double x0 = axis.x(static_cast<int>(c), 0.0);
        const double x1 = axis.x(static_cast<int>(c), plot.chromosomes[c].length);
        out << "<rect x=\"" << px(x0) << "\" y=\"" << px(kTop) << "\" width=\""
            << px(std::max(x1 - x0, 1.0)) << "\" height=\"" << px(bottom - kTop) << "\" fill=\""
            << (c % 2 ? "#eef1f5" : "#f7f8fa") << "\"/>\n";
    }

    out << "<g class=\"qtl-ranges\">\n";
    // The range gets at least 1.5 px, so one that shrinks to a point stays visible. The line marks
    // the position itself, which need not be in the middle of the range.
    for (const Qtl& q : plot.qtls) {
        const double x0 = axis.x(q.chromosome, q.low), x1 = axis.x(q.chromosome, q.high);
        const double xp = axis.x(q.chromosome, q.position);
        out << "<rect x=\"" << px(x0) << "\" y=\"" << px(kTop) << "\" width=\""
            << px(std::max(x1 - x0, 1.5)) << "\" height=\"" << px(bottom - kTop)
            << "\" fill=\"#f4a582\" fill-opacity=\"0.45\"/>\n"
            << "<line x1=\"" << px(xp) << "\" y1=\"" << px(kTop) << "\" x2=\"" << px(xp)
            << "\" y2=\"" << px(bottom) << "\" stroke=\"#b2182b\" stroke-width=\"1\"/>\n"
            << "<text x=\"" << px(xp) << "\" y=\"" << px(kTop - 6)
            << "\" font-size=\"12\" text-anchor=\"middle\" fill=\"#b2182b\">"
            << xml_escaped(q.label) << "</text>\n";
    }
    out << "</g>\n";

    // F axis with its grid.
    out << "<g class=\"f-axis\" font-size=\"11\">\n";
    // Repeated adding gathers rounding error, and the half step of slack keeps the topmost tick
    // from being lost to it.
    for (double v = 0.0; v <= y_max + step / 2; v += step) {
        out << "<line x1=\"" << px(kLeft) << "\" y1=\"" << px(y(v)) << "\" x2=\""
            << px(kWidth - kRight) << "\" y2=\"" << px(y(v))
            << "\" stroke=\"#d0d4da\" stroke-width=\"0.6\"/>\n"
            << "<text x=\"" << px(kLeft - 6) << "\" y=\"" << px(y(v) + 4)
            << "\" text-anchor=\"end\">" << ResultCells::fixed(v, step < 1 ? 1 : 0) << "</text>\n";
    }
    out << "<text x=\"18\" y=\"" << px((kTop + bottom) / 2)
        << "\" font-size=\"13\" text-anchor=\"middle\" transform=\"rotate(-90 18 "
        << px((kTop + bottom) / 2) << ")\">F</text>\n"
        << "</g>\n";

    // One polyline per chromosome, so that no line is drawn across the gap to the next one. The
    // second bound matters because c also indexes the axis, which has a start only for the listed
    // chromosomes.
    for (std::size_t c = 0; c < plot.points.size() && c < plot.chromosomes.size(); ++c) {
        out << "<polyline class=\"profile\" fill=\"none\" stroke=\"#2166ac\" stroke-width=\"1.6\" "
               "points=\"";
        bool first = true;
        for (const auto& p : plot.points[c]) {
            out << (first ? "" : " ") << px(axis.x(static_cast<int>(c), p.first)) << ','
                << px(y(p.second));
            first = false;
        }
        out << "\"/>\n";
    }

    if (std::isfinite(plot.critical_F)) {
        const double yc = y(plot.critical_F);
        out << "<line class=\"critical\" x1=\"" << px(kLeft) << "\" y1=\"" << px(yc) << "\" x2=\""
            << px(kWidth - kRight) << "\" y2=\"" << px(yc)
            << "\" stroke=\"#d6604d\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"/>\n"
            << "<text x=\"" << px(kWidth - kRight - 4) << "\" y=\"" << px(yc - 5)
            << "\" font-size=\"11\" text-anchor=\"end\" fill=\"#d6604d\">critical F "
            << ResultCells::fixed(plot.critical_F, 2) << "</text>\n";
    }

    out << "<line x1=\"" << px(kLeft) << "\" y1=\"" << px(bottom) << "\" x2=\""
        << px(kWidth - kRight) << "\" y2=\"" << px(bottom) << "\" stroke=\"black\"/>\n"
        << "<line x1=\"" << px(kLeft) << "\" y1=\"" << px(kTop) << "\" x2=\"" << px(kLeft)
        << "\" y2=\"" << px(bottom) << "\" stroke=\"black\"/>\n";

    // Marker ticks and names under each chromosome, its name below them.
    out << "<g class=\"markers\" font-size=\"9\">\n";
    // The choice between names and bare ticks is made for each chromosome by itself, so a dense
    // one does not strip the names from the others.
    for (std::size_t c = 0; c < plot.chromosomes.size(); ++c) {
        const Chromosome& chromosome = plot.chromosomes[c];
        const int ci = static_cast<int>(c);
        // With fewer than two markers this start value stands, and a lone marker gets its name.
        double closest = kWidth;
        for (std::size_t m = 1; m < chromosome.markers.size(); ++m) {
            // Only neighbours in the list are compared, which relies on markers sorted by
            // position. At 4.46 px per cM, markers 2 cM apart are 8.9 px apart and lose their
            // names, while 3 cM gives 13.4 px and keeps them.
            closest = std::min(
                closest,
                (chromosome.markers[m].position - chromosome.markers[m - 1].position) * axis.scale);
        }
        const bool names = closest >= kMinNameSpacing;
        for (const Marker& m : chromosome.markers) {
            const double xm = axis.x(ci, m.position);
            out << "<line x1=\"" << px(xm) << "\" y1=\"" << px(bottom) << "\" x2=\"" << px(xm)
                << "\" y2=\"" << px(bottom + 6) << "\" stroke=\"black\"/>\n";
            if (names) {
                // The name ends at its tick and is turned about that same point, so it runs down
                // to the left, whatever its length.
                out << "<text x=\"" << px(xm + 3) << "\" y=\"" << px(bottom + 10)
                    << "\" text-anchor=\"end\" transform=\"rotate(-60 " << px(xm + 3) << ' '
                    << px(bottom + 10) << ")\">" << xml_escaped(m.name) << "</text>\n";
            }
        }
        out << "<text x=\"" << px(axis.x(ci, chromosome.length / 2)) << "\" y=\""
            << px(kHeight - 30) << "\" font-size=\"13\" text-anchor=\"middle\">"
            << xml_escaped(chromosome.name) << "</text>\n";
    }
    out << "</g>\n"
        << "<text x=\"" << px(kWidth / 2) << "\" y=\"" << px(kHeight - 10)
        << "\" font-size=\"11\" text-anchor=\"middle\" fill=\"#555\">position on the chromosome "
           "(cM); shaded: QTL support ranges</text>\n"
        << "</svg>\n";
}

namespace {

// White through orange to dark red: share 0 to 1 of the largest F.
std::string heat_colour(double share) {
    // Five colours bound four equal segments. A share of 0.625 scales to 2.5, halfway between the
    // third and fourth colours, which gives #f0835c.
    static const double stops[][3] = {
        {255, 255, 255}, {254, 232, 200}, {253, 187, 132}, {227, 74, 51}, {127, 0, 0}};
    // This comes before the clamp because clamping leaves NaN as it is, and converting NaN to an
    // integer is undefined.
    if (!std::isfinite(share)) share = 0.0;
    share = std::clamp(share, 0.0, 1.0) * 4.0;
    // A share of 1 scales to 4, whose next stop would lie past the table; capped at 3, the
    // fraction becomes 1 and yields the last colour.
    const int i = std::min(3, static_cast<int>(share));
    const double f = share - i;
    // Room for "#", six hex digits and the terminator. Blending stays between two stops, so no
    // channel needs more than two digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x",
                  static_cast<int>(std::lround(stops[i][0] + f * (stops[i + 1][0] - stops[i][0]))),
                  static_cast<int>(std::lround(stops[i][1] + f * (stops[i + 1][1] - stops[i][1]))),
                  static_cast<int>(std::lround(stops[i][2] + f * (stops[i + 1][2] - stops[i][2]))));
    return text;
}

// Where each new interval starts along an axis: (index of its first test point, its label).
std::vector<std::pair<std::size_t, std::string>> interval_starts(
    const std::vector<ResultTables::Locus>& points) {
    std::vector<std::pair<std::size_t, std::string>> starts;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Only the point before is compared, so points of an interval have to be adjacent.
        // Intervals 4, 4, 4, 5, 5 give starts at 0 and 3.
        if (i == 0 || points[i].interval != points[i - 1].interval) {
            starts.push_back({i, points[i].label});
        }
    }
    return starts;
}

}  // namespace

// Rows of the grid run downwards and columns to the right, with square cells. The picture's size
// follows from the grid, unlike the profile's fixed one.
void write_grid_svg(std::ostream& out, const std::string& title, const ResultTables::Grid& grid) {
    constexpr double kMap = 560, kMapLeft = 90, kMapTop = 60, kBar = 18;
    const std::size_t rows = grid.rows.size(), columns = grid.columns.size();
    // The longer side fills the 560 px: 40 rows by 80 columns give cells of 7 px and a map 280 px
    // high. The inner 1 avoids dividing by zero for an empty grid.
    const double cell =
        kMap / static_cast<double>(std::max<std::size_t>(std::max(rows, columns), 1));
    // The added space holds the colour bar with its numbers on the right, and the column labels
    // and caption below.
    const double width = kMapLeft + columns * cell + 110, height = kMapTop + rows * cell + 80;
    double top_F = 0.0;
    for (const auto& row : grid.F) {
        for (const double F : row) {
            if (std::isfinite(F)) top_F = std::max(top_F, F);
        }
    }
    // Shares are taken of this value, so a grid with nothing above zero needs a positive divisor.
    if (top_F <= 0.0) top_F = 1.0;

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << px(width) << "\" height=\""
        << px(height) << "\" viewBox=\"0 0 " << px(width) << ' ' << px(height)
        << "\" font-family=\"sans-serif\">\n"
        << "<title>" << xml_escaped(title) << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << px(width / 2) << "\" y=\"24\" font-size=\"16\" text-anchor=\"middle\">"
        << xml_escaped(title) << "</text>\n";

    // Neighbouring cells share edges; shape-rendering keeps hairlines from showing between them.
    out << "<g class=\"cells\" shape-rendering=\"crispEdges\">\n";
    // The bounds on F let it be smaller than the axes; cells it lacks are not drawn and show the
    // white background.
    for (std::size_t r = 0; r < rows && r < grid.F.size(); ++r) {
        for (std::size_t c = 0; c < columns && c < grid.F[r].size(); ++c) {
            // NaN stands for a pair that was not tested. It gets grey, a colour outside the heat
            // scale, so it cannot be taken for a low F.
            const bool tested = !std::isnan(grid.F[r][c]);
            out << "<rect class=\"" << (tested ? "cell" : "untested") << "\" x=\""
                << px(kMapLeft + c * cell) << "\" y=\"" << px(kMapTop + r * cell) << "\" width=\""
                << px(cell) << "\" height=\"" << px(cell) << "\" fill=\""
                << (tested ? heat_colour(grid.F[r][c] / top_F) : std::string("#d9d9d9"))
                << "\"/>\n";
        }
    }
    out << "</g>\n";

    // Interval borders and labels on both axes, where there is room for them.
    out << "<g class=\"intervals\" font-size=\"10\">\n";
    const double right = kMapLeft + columns * cell, bottom = kMapTop + rows * cell;
    const auto row_starts = interval_starts(grid.rows);
    for (std::size_t k = 0; k < row_starts.size(); ++k) {
        const double y = kMapTop + row_starts[k].first * cell;
        // An interval reaches to the start of the next one, and the last to the end of the axis.
        const std::size_t end = k + 1 < row_starts.size() ? row_starts[k + 1].first : rows;
        out << "<line x1=\"" << px(kMapLeft - 4) << "\" y1=\"" << px(y) << "\" x2=\"" << px(right)
            << "\" y2=\"" << px(y) << "\" stroke=\"#888\" stroke-width=\"0.5\"/>\n";
        // The limit equals the font size: with cells of 7 px an interval of one point gets just
        // its border line, one of two points also its label.
        if ((end - row_starts[k].first) * cell >= 10) {
            out << "<text x=\"" << px(kMapLeft - 6) << "\" y=\""
                << px(y + (end - row_starts[k].first) * cell / 2 + 3) << "\" text-anchor=\"end\">"
                << xml_escaped(row_starts[k].second) << "</text>\n";
        }
    }
    const auto column_starts = interval_starts(grid.columns);
    for (std::size_t k = 0; k < column_starts.size(); ++k) {
        const double x = kMapLeft + column_starts[k].first * cell;
        const std::size_t end = k + 1 < column_starts.size() ? column_starts[k + 1].first : columns;
        out << "<line x1=\"" << px(x) << "\" y1=\"" << px(kMapTop) << "\" x2=\"" << px(x)
            << "\" y2=\"" << px(bottom + 4) << "\" stroke=\"#888\" stroke-width=\"0.5\"/>\n";
        // The same room is asked of columns, whose labels are slanted so that long ones do not run
        // into their neighbours.
        if ((end - column_starts[k].first) * cell >= 10) {
            const double xm = x + (end - column_starts[k].first) * cell / 2;
            out << "<text x=\"" << px(xm) << "\" y=\"" << px(bottom + 14)
                << "\" text-anchor=\"end\" transform=\"rotate(-45 " << px(xm) << ' '
                << px(bottom + 14) << ")\">" << xml_escaped(column_starts[k].second) << "</text>\n";
        }
    }
    out << "</g>\n"
        << "<rect x=\"" << px(kMapLeft) << "\" y=\"" << px(kMapTop) << "\" width=\""
        << px(columns * cell) << "\" height=\"" << px(rows * cell)
        << "\" fill=\"none\" stroke=\"black\"/>\n"
        << "<text x=\"" << px(kMapLeft + columns * cell / 2) << "\" y=\"" << px(height - 12)
        << "\" font-size=\"11\" text-anchor=\"middle\" fill=\"#555\">QTL_j test points (by "
           "interval); rows: QTL_i test points; circles: significant peaks; grey: not "
           "tested</text>\n";

    // Peaks are row and column indices of test points, and the added half moves the circle to the
    // cell's centre. The radius is at least 4 px, so peaks of a fine grid can still be seen.
    for (const auto& [r, c] : grid.peaks) {
        out << "<circle class=\"peak\" cx=\"" << px(kMapLeft + (c + 0.5) * cell) << "\" cy=\""
            << px(kMapTop + (r + 0.5) * cell) << "\" r=\"" << px(std::max(cell * 1.5, 4.0))
            << "\" fill=\"none\" stroke=\"#08306b\" stroke-width=\"1.5\"/>\n";
    }

    // Colour bar from 0 (bottom) to the largest F (top), the critical value marked on it.
    const double bar_x = right + 30, bar_top = kMapTop, bar_height = std::max(rows * cell, 120.0);
    out << "<g class=\"legend\" font-size=\"10\">\n";
    constexpr int kSteps = 40;
    // Slice 0 is the lowest, and each takes the colour at its own middle, so the first stands for
    // a share of 0.0125. The extra half pixel of height overlaps the slice below and hides the
    // seams.
    for (int i = 0; i < kSteps; ++i) {
        out << "<rect x=\"" << px(bar_x) << "\" y=\""
            << px(bar_top + bar_height * (kSteps - 1 - i) / kSteps) << "\" width=\"" << px(kBar)
            << "\" height=\"" << px(bar_height / kSteps + 0.5) << "\" fill=\""
            << heat_colour((i + 0.5) / kSteps) << "\"/>\n";
    }
    out << "<text x=\"" << px(bar_x + kBar + 4) << "\" y=\"" << px(bar_top + 8) << "\">"
        << ResultCells::fixed(top_F, 1) << "</text>\n"
        << "<text x=\"" << px(bar_x + kBar + 4) << "\" y=\"" << px(bar_top + bar_height)
        << "\">0</text>\n"
        << "<text x=\"" << px(bar_x) << "\" y=\"" << px(bar_top - 8) << "\">F</text>\n";
    // A critical F above the largest F would fall outside the bar, so it gets no mark. With a
    // critical F of 6 and a largest F of 24, the mark sits three quarters of the way down.
    if (std::isfinite(grid.critical_F) && grid.critical_F <= top_F) {
        const double y = bar_top + bar_height * (1.0 - grid.critical_F / top_F);
        out << "<line class=\"critical\" x1=\"" << px(bar_x - 4) << "\" y1=\"" << px(y)
            << "\" x2=\"" << px(bar_x + kBar + 4) << "\" y2=\"" << px(y)
            << "\" stroke=\"black\"/>\n"
            << "<text x=\"" << px(bar_x + kBar + 4) << "\" y=\"" << px(y + 3) << "\">critical "
            << ResultCells::fixed(grid.critical_F, 2) << "</text>\n";
    }
    out << "</g>\n</svg>\n";
}

}  // namespace ResultPlots

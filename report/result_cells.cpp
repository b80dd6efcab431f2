/*
 * Turns labels and numbers into left-aligned, blank-padded table cells and writes them to the
 * caller's stream. Text is built first as a string by fixed and padded, and the cell writers then
 * send it out, so columns line up as long as header and rows are given the same width. Larger
 * helpers chain these cells into the start of a QTL row, an effect with its test, or one such
 * group per environment. Nothing is kept between calls, and ending the line is left to the caller.
 */
#include "report/result_cells.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>

namespace ResultCells {

int name_width(int longest_marker_name) {
    // With a longest name of 8 the width is 21: two names and the hyphen take 17, which leaves 4
    // blanks. Names of up to 3 characters give 11 or less, so 12 applies.
    return std::max(12, 2 * longest_marker_name + 5);
}

int number_width(int decimals) {
    return decimals + 8;
}

std::string fixed(double value, int decimals) {
    // snprintf formats exactly as a stream in fixed notation would; the first call sizes it.
    const int size = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    // The extra character takes the terminating null that snprintf writes; the resize below drops
    // it again.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(&text[0], text.size(), "%.*f", decimals, value);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string padded(const std::string& text, int width) {
    // The width is tested before the cast because a negative int would become a huge size_t and
    // ask for that many blanks. Returning early for long text also keeps the subtraction below
    // from wrapping.
    if (width <= 0 || text.size() >= static_cast<std::size_t>(width)) return text;
    return text + std::string(static_cast<std::size_t>(width) - text.size(), ' ');
}

void text_cell(std::ostream& out, const std::string& text, int width) {
    out << padded(text, width);
}

void int_cell(std::ostream& out, int value, int width) {
    out << padded(std::to_string(value), width);
}

void fixed_cell(std::ostream& out, double value, int decimals, int width) {
    out << padded(fixed(value, decimals), width);
}

std::string qtl_label(int chromosome, int marker) {
    return std::to_string(chromosome + 1) + "-" + std::to_string(marker + 1);
}

void qtl_cells(std::ostream& out, const Locus& locus, int name_width, bool with_range, double lower,
               double upper) {
    text_cell(out, qtl_label(locus.chromosome, locus.marker), kLabelWidth);
    text_cell(out, locus.interval_names, name_width);
    fixed_cell(out, locus.position, kPositionDecimals, kPositionWidth);
    if (with_range) {
        text_cell(out, fixed(lower, kPositionDecimals) + "-" + fixed(upper, kPositionDecimals),
                  kRangeWidth);
    }
}

bool effect_cells(std::ostream& out, int number_width, int decimals, double estimate,
                  double standard_error, double p_value, double level) {
    fixed_cell(out, estimate, decimals, number_width);
    fixed_cell(out, standard_error, decimals, number_width);
    fixed_cell(out, p_value, kPValueDecimals, number_width);
    // The cells above are already text, so this affects only numbers inserted directly into the
    // stream afterwards.
    out << std::fixed << std::setprecision(decimals);
    // A NaN P-value compares false and so counts as not significant.
    return p_value < level;
}

bool interaction_cells(std::ostream& out, const Vector& predictions, const Vector& standard_errors,
                       const Vector& p_values, int decimals, int number_width, double level) {
    bool significant = false;
    for (std::size_t e = 0; e < predictions.size(); ++e) {
        // Vectors shorter than predictions are filled up with an error of 0 and a P-value of 1,
        // which can't pass a level of 1 or less.
        const double se = e < standard_errors.size() ? standard_errors[e] : 0.0;
        const double p = e < p_values.size() ? p_values[e] : 1.0;
        // The call writes the cells as well as testing them, so the loop runs on after a first hit
        // to keep the row complete.
        if (effect_cells(out, number_width, decimals, predictions[e], se, p, level)) {
            significant = true;
        }
    }
    return significant;
}

void list_section(std::ostream& out, const std::string& keyword, const std::vector<int>& values) {
    out << keyword;
    for (int v : values) out << v << ' ';
    out << ';';
}

void list_section(std::ostream& out, const std::string& keyword, const Vector& values,
                  int decimals) {
    out << keyword;
    for (double v : values) out << fixed(v, decimals) << ' ';
    out << ';';
}

}  // namespace ResultCells

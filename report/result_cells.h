#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "numeric/vector.h"

// The cells of the result file's tables. A cell is its text padded with blanks on the right to
// the column width; a longer text is written whole. Numbers are fixed notation. Every helper
// formats its own text, so the stream's flags neither matter nor change unless a helper says so.
namespace ResultCells {

constexpr int kLabelWidth = 10;     // QTL label "c-m"
constexpr int kPositionWidth = 12;  // position in cM, also "SE" and "P-Value" headers
constexpr int kRangeWidth = 15;     // support range, variance shares and heritabilities
constexpr int kPValueDecimals = 6;
constexpr int kPositionDecimals = 1;
constexpr int kPlotDecimals = 2;  // profile, critical values and peak F values

// max(12, 2 * longest marker name + 5): two marker names joined by "-" with room to spare.
int name_width(int longest_marker_name);
// decimals + 8: sign, integer digits and the point around the decimals.
int number_width(int decimals);

// value in fixed notation with the given decimals ("0.1235" for 0.123456 and 4).
std::string fixed(double value, int decimals);
// text padded with blanks on the right to width (never cut).
std::string padded(const std::string& text, int width);

void text_cell(std::ostream& out, const std::string& text, int width);
void int_cell(std::ostream& out, int value, int width);
void fixed_cell(std::ostream& out, double value, int decimals, int width);

// A locus as the tables show it; chromosome and marker are 0-based, position is the left
// marker's position on its chromosome (cM) plus the test point's offset.
struct Locus {
    int chromosome = 0;
    int marker = 0;
    std::string interval_names;  // left and right marker names joined by "-"
    double position = 0.0;
};

// "c-m" with both numbers counted from 1: the interval from marker m to m + 1 of chromosome c.
std::string qtl_label(int chromosome, int marker);

// QTL label (10), interval (name width), position (12, 1 decimal) and, with_range, the support
// range "lower-upper" (15, 1 decimal each).
void qtl_cells(std::ostream& out, const Locus& locus, int name_width, bool with_range, double lower,
               double upper);

// Estimate and standard error (number width, decimals), P-value (number width, 6 decimals).
// Leaves the stream in fixed notation at the given decimals. True when p is strictly below
// level (the caller's _SL_QTL).
bool effect_cells(std::ostream& out, int number_width, int decimals, double estimate,
                  double standard_error, double p_value, double level);

// effect_cells for every environment in order; true when some P-value is strictly below level.
// Empty predictions write nothing and give false.
bool interaction_cells(std::ostream& out, const Vector& predictions, const Vector& standard_errors,
                       const Vector& p_values, int decimals, int number_width, double level);

// A list section: keyword, then every value followed by one blank, then ";" (no line end).
void list_section(std::ostream& out, const std::string& keyword, const std::vector<int>& values);
// The same with the values in fixed notation.
void list_section(std::ostream& out, const std::string& keyword, const Vector& values,
                  int decimals);

}  // namespace ResultCells

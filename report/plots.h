#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "report/tables.h"

// SVG pictures beside the result file, written as plain text: the F profile of a trait along
// the genome. They show the values the mapping object hands over; nothing is computed here but
// the drawing.
namespace ResultPlots {

struct Marker {
    std::string name;
    double position = 0.0;  // cM from the start of its chromosome
};

struct Chromosome {
    std::string name;
    double length = 0.0;  // cM, first to last marker
    std::vector<Marker> markers;
};

struct Qtl {
    int chromosome = 0;  // index into ProfilePlot::chromosomes
    double position = 0.0, low = 0.0, high = 0.0;
    std::string label;
};

struct ProfilePlot {
    std::string title;
    std::vector<Chromosome> chromosomes;
    // Per chromosome its test points in scan order: position (cM from its start) and F.
    std::vector<std::vector<std::pair<double, double>>> points;
    double critical_F = 0.0;
    std::vector<Qtl> qtls;
};

// Chromosomes side by side with their marker ticks and names, one polyline of class "profile"
// per chromosome with one point per test point, the critical value as a dashed line and each
// QTL's support range shaded and labelled.
void write_profile_svg(std::ostream& out, const ProfilePlot& plot);

// The two-dimensional scan of a trait as a heat map: one rect of class "cell" per tested grid
// cell ("untested", grey, for the others),
// row test points downwards and column test points across, labelled by interval; the peaks as
// circles of class "peak"; a colour bar with the critical value.
void write_grid_svg(std::ostream& out, const std::string& title, const ResultTables::Grid& grid);

// text with the five XML special characters written as entities.
std::string xml_escaped(const std::string& text);

}  // namespace ResultPlots

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "app/failure.h"
#include "app/text_utils.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "input/number_text.h"
#include "input/reader_support.h"
#include "input/readers.h"

namespace {

constexpr double kMaxDistance = 200;         // cM between neighbouring markers
constexpr double kCoincidentDistance = 0.1;  // cM given to a marker written at its predecessor

void read_chromosome_count(std::istream& in, const std::string& file, data& d) {
    std::string word, rest;
    std::vector<std::string> tokens;
    while (in >> word) {
        toUpperAscii(word);
        if (word != "_CHROMOSOMES") continue;
        const std::string place = stream_place(in, file, static_cast<long long>(in.tellg()));
        std::getline(in, rest);
        if (split_standard(rest, tokens) == 0)
            throw Failure("No number found after \"_Chromosomes\" in map file", place);
        d.chromosomeNumber = integer_of(tokens[0]);
        if (d.chromosomeNumber < 1)
            throw Failure("Invalid chromosome number after \"_Chromosomes\" in map file!", place);
        return;
    }
    throw Failure("Can not find the keyword \"_Chromosomes\" in map file!");
}

void read_marker_numbers(const std::vector<std::string>& tokens, const std::string& place,
                         data& d) {
    const long long n = static_cast<long long>(tokens.size());
    const long long G = d.chromosomeNumber;
    if (n < G)
        throw Failure(std::to_string(G - n) +
                          " marker number(s) absent after \"_MarkerNumbers\" in map file!",
                      place, "one marker number per chromosome of \"_Chromosomes\"");
    if (n > G)
        throw Failure("Too many marker number specified after \"_MarkerNumbers\" in map file!",
                      place, "one marker number per chromosome of \"_Chromosomes\"");
    // A repeated line appends; the data file then refuses the map (more numbers than chromosomes).
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const int v = integer_of(tokens[i]);
        if (v < 2)
            throw Failure("The " + std::to_string(i + 1) +
                              "th marker number after \"_MarkerNumbers\" is invalid in map file!",
                          place, "a chromosome holds at least 2 markers");
        d.markerNumbers.push_back(v);
    }
}

// Everything before *MAPBEGIN*: unit, map function and marker numbers.
void read_map_header(std::istream& in, const std::string& file, data& d) {
    std::string word, rest;
    std::vector<std::string> tokens;
    bool unit_seen = false, function_seen = false, numbers_seen = false, begin_seen = false;
    while (in >> word) {
        toUpperAscii(word);
        const bool keyword = word == "_DISTANCEUNIT" || word == "_DISTANCE" ||
                             word == "_MAPFUNCTION" || word == "_MARKERNUMBERS";
        // Lines are counted only for a failure.
        const long long at = keyword ? static_cast<long long>(in.tellg()) : -1;
        auto place = [&] { return stream_place(in, file, at); };
        if (word == "_DISTANCEUNIT" || word == "_DISTANCE") {
            std::getline(in, rest);
            toUpperAscii(rest);
            if (split_standard(rest, tokens) == 0)
                throw Failure("No distance unit found after \"_DistanceUnit\" in map file",
                              place());
            if (tokens[0] == "CM") {
                d.unitText = "CM";
                d.unitFactor = 1;
            } else if (tokens[0] == "M") {
                d.unitText = "M";
                d.unitFactor = 100;
            } else {
                throw Failure("Incorrect distance unit in the map file!", place(),
                              "the distance unit is cM or M");
            }
            unit_seen = true;
        } else if (word == "_MAPFUNCTION") {
            std::getline(in, rest);
            if (split_standard(rest, tokens) == 0)
                throw Failure("No map function found after \"_MapFunction\" in map file", place());
            toUpperAscii(tokens[0]);
            d.mapFunctionText = tokens[0];
            if (tokens[0] == "H") {
                mapFunctionCode = 0;
            } else if (tokens[0] == "HW") {
                mapFunctionCode = 1;
            } else if (tokens[0] == "K") {
                mapFunctionCode = 2;
            } else {
                throw Failure("Invalid map function after \"_MapFunction\" in map file!", place(),
                              "the map function is H, HW or K");
            }
            function_seen = true;
        } else if (word == "_MARKERNUMBERS") {
            std::getline(in, rest);
            split_standard(rest, tokens);
            read_marker_numbers(tokens, place(), d);
            numbers_seen = true;
        } else if (word == "*MAPBEGIN*") {
            begin_seen = true;
            break;
        }
    }
    if (!begin_seen) throw Failure("Can not find the key word \"*MAPBEGIN*\" in map file!");
    if (!numbers_seen) throw Failure("Can not find the key word \"_MarkerNumbers\" in map file!");
    if (!unit_seen) {
        d.unitText = "cM";
        d.unitFactor = 1;
    }
    if (!function_seen) d.mapFunctionText = "H";
}

// The distance table up to *MAPEND*. Rows grow by one entry per marker line, so a huge marker
// number with a short table costs nothing; intervalLength answers for the markers not given.
void read_map_table(std::istream& in, const std::string& file, data& d, Slips& slips) {
    const long long G = d.chromosomeNumber;
    d.intervalTable.assign(d.chromosomeNumber, Vector());
    std::vector<int> active;  // chromosomes with at least r markers, in order
    for (int c = 0; c < d.chromosomeNumber; ++c) active.push_back(c);
    std::string line;
    std::vector<std::string> tokens;
    bool header_seen = false;
    long long r = 0;
    // Offset of the line being read, for the location of a failure.
    long long line_at = static_cast<long long>(in.tellg()), next_at = line_at;
    const long long table_at = line_at;
    auto place = [&] { return stream_place(in, file, line_at); };
    long long glued = 0;  // distances with text after their number, the first one's warning
    std::string first_glued;
    std::getline(in, line);  // the rest of the *MAPBEGIN* line
    for (bool more = true; more; more = static_cast<bool>(std::getline(in, line))) {
        line_at = next_at;
        next_at += static_cast<long long>(line.size()) + 1;
        if (split_standard(line, tokens) == 0) continue;
        std::string first = tokens[0];
        toUpperAscii(first);
        if (first == "*MAPEND*") {
            if (glued > 1)
                first_glued += " (" + std::to_string(glued - 1) +
                               " more distance(s) with text after the number)";
            if (glued > 0) slips.warn(first_glued);
            return;
        }
        const long long t = static_cast<long long>(tokens.size());
        if (!header_seen) {
            if (t < G + 1)
                throw Failure(std::to_string(G + 1 - t) + " chromosome name(s) absent in map file!",
                              place(), kLineHint);
            if (t > G + 1)
                throw Failure("Too many chromosome names specified in map file!", place(),
                              kLineHint);
            d.chromosomeNames.assign(tokens.begin() + 1, tokens.end());
            header_seen = true;
            r = 1;
            continue;
        }
        std::size_t kept = 0;
        for (const int c : active)
            if (d.markerNumbers[c] >= r) active[kept++] = c;
        active.resize(kept);
        const long long E = 1 + static_cast<long long>(active.size());
        if (t < E)
            throw Failure(std::to_string(E - t) + " distance(s) absent in line " +
                              std::to_string(r + 1) + " in map file!",
                          place(), kLineHint);
        if (t > E)
            throw Failure(
                "Too many distances specified in line " + std::to_string(r + 1) + " in map file!",
                place(), kLineHint);
        for (std::size_t i = 0; i < active.size(); ++i) {
            const int c = active[i];
            const std::string& text = tokens[i + 1];
            double dist = real_of(text) * d.unitFactor;
            // Lines are counted only for a failure.
            auto invalid = [&] {
                return Failure("Invalid distance of the " + std::to_string(r) +
                                   "th marker in the " + std::to_string(c + 1) + "th chromosome!",
                               place(),
                               "a distance is the cM from the marker before (not a position): "
                               "a number from 0 to 200");
            };
            if (dist < 0 || dist > kMaxDistance) throw invalid();
            // A NaN, or a text that starts with no number ("n/a", "-") and so would be read as
            // 0 cM, is refused too; a number with text after it ("12.5cM") counts as the number,
            // with a warning, since a slip such as "1q.79" reads so as well.
            const std::string number = leading_number(text);
            if (std::isnan(dist) || number.empty()) slips.note(invalid);
            if (!number.empty() && number.size() < text.size() && glued++ == 0)
                first_glued = place() + ": warning: the distance \"" + text + "\" is read as " +
                              number + ", the number it starts with";
            // A distance too small to give any recombination (below about 1e-14 cM) places two
            // markers at one point as a 0 does: genotypes that differ there would be impossible.
            if (r > 1 && (nearly_equal(dist, 0.0) || GenetFunc::r(dist) == 0.0))
                dist = kCoincidentDistance;
            d.intervalTable[c].push_back(dist);
        }
        ++r;
    }
    throw Failure("Can not find the key word \"*MapEnd*\"!", stream_place(in, file, table_at),
                  unended_block_hint("*MapEnd*"));
}

}  // namespace

void open_map(std::ifstream& in, const std::string& map_file) {
    if (!open_input(in, map_file))
        throw Failure("Can not open the map file \"" + map_file + "\" !");
}

void read_map(std::istream& in, data& d, const std::string& name, Slips& slips) {
    skip_byte_order_mark(in);
    read_chromosome_count(in, name, d);
    rewind_input(in);
    read_map_header(in, name, d);
    read_map_table(in, name, d, slips);
}

void readMapFile(const std::string& map_file, data& d) {
    std::ifstream in;
    open_map(in, map_file);
    readMapFile(in, d, map_file);
}

void readMapFile(std::istream& in, data& d, const std::string& name) {
    Slips slips;
    read_map(in, d, name, slips);
    slips.raise();
}

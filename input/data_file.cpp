/*
 * Reads the population data file into a data object: first the header, then the offspring marker
 * block, the mother marker block and the trait block. The counts of the header fix how many
 * records and columns each block must have, and the chromosome sizes of the map must already stand
 * in the object, because they check the marker total and split the genotypes. Wrong structure
 * throws a Failure at once, while doubtful codes and trait values are noted in a Slips object so
 * that reading can go on. The genotypes pass through a GenotypeBlock that hides which of two
 * layouts the offspring block used.
 */
#include <cmath>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/failure.h"
#include "app/text_utils.h"
#include "input/data.h"
#include "input/number_text.h"
#include "input/reader_support.h"
#include "input/readers.h"

namespace {

// Hints for a block that holds more or fewer records than its header count says: the count may
// be wrong, or a record lost its ";" and swallowed the next.
const char* const kSeedCountHint =
    "the second number of \"_Genotypes\" is the number of seeds, one record each; each record "
    "ends with \";\"";
const char* const kMarkerCountHint =
    "\"_TotalMarker\" is the number of markers, one record each in this layout; each record "
    "ends with \";\"";
const char* const kMotherCountHint =
    "the first number of \"_Genotypes\" is the number of mothers, one record each; each record "
    "ends with \";\"";
const char* const kObservationCountHint =
    "\"_Observations\" is the number of trait lines below the header; each record ends with "
    "\";\"";

const char* const kCodeNames[] = {"P1", "P2", "F1", "F1P1", "F1P2"};
constexpr char kMissingGenotype = '.';

std::string text_of(long long v) {
    return std::to_string(v);
}

// The homozygote and heterozygote codes decide every genotype class: a code given twice among
// them, or the missing genotype used as one, would make a genotype mean two classes (or none).
void note_repeated_codes(const data& d, std::istream& in, const std::string& file, long long at,
                         Slips& slips) {
    const char* const hint =
        "the codes of P1, P2 and F1 must differ, and \".\" is kept for a "
        "missing genotype";
    // Two codes are enough for the header, so the list can be shorter than three. A fourth and
    // fifth code are not compared with the others.
    const std::size_t decisive = d.markerCodes.size() < 3 ? d.markerCodes.size() : 3;
    for (std::size_t i = 0; i < decisive; ++i) {
        const char code = d.markerCodes[i];
        // A zero marks a position whose name was unknown or whose value was empty. Without this
        // skip, two such positions would count as a repeated code.
        if (code == '\0') continue;
        if (code == kMissingGenotype)
            return slips.note([&] {
                return Failure("The missing genotype \".\" is given as a marker code in data file!",
                               stream_place(in, file, at), hint);
            });
        for (std::size_t j = 0; j < i; ++j)
            if (d.markerCodes[j] == code)
                return slips.note([&] {
                    return Failure("The marker code \"" + std::string(1, code) +
                                       "\" is given twice in data file!",
                                   stream_place(in, file, at), hint);
                });
    }
}

// The header up to *MARKERBEGIN*; the stream then stands right after that word.
void read_data_header(std::istream& in, const std::string& file, data& d, Slips& slips) {
    bool population = false, mode = false, genotypes = false, observations = false, total = false,
         traits = false, codes = false, environments = false, replications = false, begin = false;
    // The sum is 64 bits wide so that large chromosome sizes cannot overflow it before the
    // comparison with "_TotalMarker".
    long long map_markers = 0;
    for (const int n : d.markerNumbers) map_markers += n;
    std::string word, rest;
    std::vector<std::string> tokens;
    long long begin_at = -1, codes_at = -1;
    while (in >> word) {
        toUpperAscii(word);
        if (word == "*MARKERBEGIN*") {
            begin = true;
            begin_at = static_cast<long long>(in.tellg());
            break;
        }
        const bool keyword = word == "_POPULATION" || word == "_MODE" || word == "_GENOTYPES" ||
                             word == "_OBSERVATIONS" || word == "_TOTALMARKER" ||
                             word == "_TRAITNUMBER" || word == "_MARKERCODE" ||
                             word == "_ENVIRONMENTS" || word == "_REPLICATIONS";
        // Other words are dropped one at a time, not by line, so a keyword is also found in the
        // middle of a line. When a keyword comes twice, the later line overwrites the earlier
        // values.
        if (!keyword) continue;
        // Taken before getline moves the stream on, so that a failure points to the keyword's own
        // line and not to the next one.
        const long long at = static_cast<long long>(in.tellg());
        auto fail = [&](const char* text) { return Failure(text, stream_place(in, file, at)); };
        std::getline(in, rest);
        const int t = split_standard(rest, tokens);
        if (word == "_POPULATION") {
            if (t == 0) throw fail("No population name found after \"_Population\" in data file!");
            d.populationName = tokens[0];
            population = true;
        } else if (word == "_MODE") {
            if (t == 0) throw fail("No mode found after \"_Mode\" in data file!");
            d.modeName = tokens[0];
            mode = true;
        } else if (word == "_GENOTYPES") {
            if (t == 0) throw fail("No number found after \"_Genotypes\" in data file!");
            if (t == 1)
                throw fail("The individual number is absent after \"_Genotypes\" in data file!");
            d.motherNumber = integer_of(tokens[0]);
            d.individualNumber = integer_of(tokens[1]);
            // Both counts are at least 1 from here on, which is why an empty marker block cannot
            // pass the count checks after the block loops.
            if (d.motherNumber < 1 || d.individualNumber < 1)
                throw fail("Invalid genotype number in data file!");
            genotypes = true;
        } else if (word == "_OBSERVATIONS") {
            if (t == 0) throw fail("No number found after \"_Observations\" in data file!");
            d.observationNumber = integer_of(tokens[0]);
            if (d.observationNumber < 1) throw fail("Invalid observation number in data file!");
            observations = true;
        } else if (word == "_TOTALMARKER") {
            if (t == 0) throw fail("No number found after \"_TotalMarker\" in data file!");
            d.totalMarkerNumber = integer_of(tokens[0]);
            if (d.totalMarkerNumber < 1) throw fail("Invalid total marker number in data file!");
            // A map that repeated its _MarkerNumbers line holds more numbers than chromosomes
            // and cannot place its markers, whatever the total.
            if (d.totalMarkerNumber != map_markers ||
                d.markerNumbers.size() != static_cast<std::size_t>(d.chromosomeNumber))
                throw fail("The total marker number are not the same in the map and data files!");
            total = true;
        } else if (word == "_TRAITNUMBER") {
            if (t == 0) throw fail("No number found after \"_TraitNumber\" in data file!");
            d.traitNumber = integer_of(tokens[0]);
            if (d.traitNumber < 1) throw fail("Invalid trait number in data file!");
            traits = true;
        } else if (word == "_MARKERCODE") {
            if (t > 5) throw fail("Too many marker codes specified in data file!");
            if (t < 2) throw fail("Too few marker codes specified in data file!");
            readMarkerCodes(tokens, d);
            codes_at = at;
            codes = true;
        } else {
            const bool is_environment = word == "_ENVIRONMENTS";
            if (t == 0)
                throw fail(is_environment
                               ? "No information found after \"_Environments\" in data file!"
                               : "No information found after \"_Replications\" in data file!");
            toUpperAscii(tokens[0]);
            // Only "yes", in either case, turns the column on; any other word turns it off. The
            // two switches decide how many columns read_trait_block expects.
            const bool on = tokens[0] == "YES";
            if (is_environment) {
                d.hasEnvironmentColumn = on;
                environments = true;
            } else {
                d.hasReplicationColumn = on;
                replications = true;
            }
        }
    }
    // Tested before the other keywords, since without this word the loop ran to the end of the
    // file and begin_at holds no place to report.
    if (!begin) throw Failure("Can not find the key word \"*MarkerBegin*\" in data file!");
    const struct {
        bool met;
        const char* text;
    } required[] = {
        {population, "Can not find the key word \"_Population\" in data file!"},
        {mode, "Can not find the key word \"_Mode\" in data file!"},
        {genotypes, "Can not find the key word \"_Genotypes\" in data file!"},
        {observations, "Can not find the key word \"_Observations\" in data file!"},
        {total, "Can not find the key word \"_TotalMarker\" in data file!"},
        {traits, "Can not find the key word \"_TraitNumber\" in data file!"},
        {codes, "Can not find the key word \"_MarkerCode\" in data file!"},
        {environments, "Can not find the key word \"_Environments\" in data file!"},
        {replications, "Can not find the key word \"_Replications\" in data file!"},
    };
    // The table order decides which keyword is reported when several are missing.
    for (const auto& r : required)
        if (!r.met)
            throw Failure(r.text, stream_place(in, file, begin_at),
                          "the header, which ends here, lacks this keyword's line");
    // The codes in force are those of the last _MarkerCode line.
    note_repeated_codes(d, in, file, codes_at, slips);
}

// First characters of tokens[1..].
std::string genotypes_of(const std::vector<std::string>& tokens) {
    // The first token is the owner's or marker's name, so {"S1", "A", "H", "."} gives "AH.". There
    // must be at least one token, or size() - 1 would wrap around; the callers drop empty records
    // before they get here.
    std::string g;
    g.reserve(tokens.size() - 1);
    for (std::size_t i = 1; i < tokens.size(); ++i) g.push_back(tokens[i][0]);
    return g;
}

// The genotypes of one marker block before they are split by chromosome: either one row per
// individual (a character per marker) or one row per marker (a character per individual).
// row_at[i] is the file offset of row i's record, for the location of a genotype's failure.
struct GenotypeBlock {
    bool by_marker = false;
    std::vector<std::string> rows;
    std::vector<long long> row_at;
    // Callers ask by marker and owner whatever the layout: at(2, 5) reads rows[2][5] in a block by
    // marker and rows[5][2] in a block by individual.
    char at(std::size_t marker, std::size_t owner) const {
        return by_marker ? rows[marker][owner] : rows[owner][marker];
    }
};

// The first non-empty record is the header, and the layout decides what it names. By marker, the
// header gives the individuals and each later record gives one marker name; by individual it is
// the other way round. Either way the function ends with N offspring names, T marker names and a
// full N by T table, or it throws. The stream must stand just behind *MarkerBegin*.
void read_offspring_block(std::istream& in, const std::string& file, data& d, GenotypeBlock& block,
                          std::vector<std::string>& marker_names) {
    // 64-bit copies keep N + 1 and T + 1 from overflowing when the header gives a count near the
    // largest int.
    const long long T = d.totalMarkerNumber, N = d.individualNumber;
    RecordReader records(in, file);
    std::string record;
    std::vector<std::string> tokens;
    bool header_seen = false;
    bool mixed = false;  // the layout switched after an individual-major header
    long long k = 0;
    while (true) {
        if (!records.next(record))
            throw Failure("Can not find the key word \"*MarkerEnd*\" in data file!",
                          records.block_place(), unended_block_hint("*MarkerEnd*"));
        if (split_standard(record, tokens) == 0) continue;
        // This makes the keyword tests blind to case, and it also means that names taken from the
        // first token of a data record are stored in capitals. Names taken from the header record
        // are not changed here.
        toUpperAscii(tokens[0]);
        if (tokens[0] == "#MK") {
            // Must come before by_marker is set, because it asks for the layout in force until
            // now. Once true it stays true, and the block is refused after the loop.
            mixed = mixed || (header_seen && !block.by_marker);
            block.by_marker = true;  // for this record and every later one
        }
        if (tokens[0] == "*MARKEREND*") break;
        auto fail = [&](const std::string& text, const char* hint = kRecordHint) {
            return Failure(text, records.place(record), hint);
        };
        const long long t = static_cast<long long>(tokens.size());
        if (!header_seen) {
            if (block.by_marker) {
                // The record's own first token accounts for the + 1: with N = 3 a header of 3
                // tokens holds 2 names, and 4 - 3 = 1 is reported as absent.
                if (t < N + 1)
                    throw fail(text_of(N + 1 - t) + " indiviudal name(s) absent in data file!");
                if (t > N + 1) throw fail("Too many individual names specified in data file!");
                d.offspringNames.assign(tokens.begin() + 1, tokens.end());
            } else {
                if (t < T + 1)
                    throw fail(text_of(T + 1 - t) + " marker name(s) absent in data file!");
                if (t > T + 1) throw fail("Too many marker names specified in data file!");
                marker_names.assign(tokens.begin() + 1, tokens.end());
            }
            header_seen = true;
            continue;
        }
        // Counts data records from 1, without the header. The limit is tested before anything is
        // stored, so rows cannot grow beyond the header count.
        ++k;
        if (block.by_marker) {
            if (k > T)
                throw fail("Too many marker data lines specified in data file!", kMarkerCountHint);
            if (t < N + 1)
                throw fail(text_of(N + 1 - t) + " marker data point(s) of marker \"" + tokens[0] +
                           "\" absent in data file!");
            if (t > N + 1)
                throw fail("Too many marker data points of marker \"" + tokens[0] +
                           "\" specified in data file!");
            marker_names.push_back(tokens[0]);
        } else {
            if (k > N)
                throw fail("Too many marker genotype data lines specified in data file!",
                           kSeedCountHint);
            if (t < T + 1)
                throw fail(text_of(T + 1 - t) + " marker data of the " + text_of(k) +
                           "th ind. absent in data file!");
            if (t > T + 1)
                throw fail("Too many marker data of ind. " + tokens[0] +
                           " specified in data file!");
            d.offspringNames.push_back(tokens[0]);
        }
        block.rows.push_back(genotypes_of(tokens));
        // Pushed together with the row, so that one index serves both lists when store_genotypes
        // locates a bad genotype.
        block.row_at.push_back(records.at(record));
    }
    // The layout decides which count applies: N records by individual or T records by marker. The
    // record at hand is the end word, so the failure points to where the missing lines were
    // expected.
    if (!block.by_marker && k < N)
        throw Failure(text_of(N - k) + " line(s) of marker data absent in data file!",
                      records.place(record), kSeedCountHint);
    if (block.by_marker && k < T)
        throw Failure(text_of(T - k) + " line(s) marker data absent in data file!",
                      records.place(record), kMarkerCountHint);
    // Rows of both layouts in one block place no genotype unambiguously.
    if (mixed)
        throw Failure("Marker data lines by individual and by marker are mixed in data file!");
}

// Knows one layout only, a record per mother, so by_marker keeps its default of false. The stream
// must stand just behind the keyword that opens the block.
void read_mother_block(std::istream& in, const std::string& file, data& d, GenotypeBlock& block) {
    const long long T = d.totalMarkerNumber, A = d.motherNumber;
    RecordReader records(in, file);
    std::string record;
    std::vector<std::string> tokens;
    bool header_seen = false;
    long long k = 0;
    while (true) {
        if (!records.next(record))
            throw Failure("Can not find the key word \"*Ma_MarkerEnd*\" in data file!",
                          records.block_place(), unended_block_hint("*Ma_MarkerEnd*"));
        if (split_standard(record, tokens) == 0) continue;
        toUpperAscii(tokens[0]);
        if (tokens[0] == "*MA_MARKEREND*") break;
        if (!header_seen) {
            // The header record is skipped without a look at its names or their number. The
            // genotype columns are therefore taken to be in the marker order of the offspring
            // block.
            header_seen = true;
            continue;
        }
        auto fail = [&](const std::string& text, const char* hint = kRecordHint) {
            return Failure(text, records.place(record), hint);
        };
        ++k;
        const long long t = static_cast<long long>(tokens.size());
        if (k > A)
            throw fail("Too many mather marker genotype data lines specified in data file!",
                       kMotherCountHint);
        if (t < T + 1)
            throw fail(text_of(T + 1 - t) + " marker data of the " + text_of(k) +
                       "th ind. absent in data file!");
        if (t > T + 1)
            throw fail("Too many marker data of ind. " + tokens[0] + " specified in data file!");
        d.motherNames.push_back(tokens[0]);
        block.rows.push_back(genotypes_of(tokens));
        block.row_at.push_back(records.at(record));
    }
    if (k < A)
        throw Failure(text_of(A - k) + " line(s) of mather marker data absent in data file!",
                      records.place(record), kMotherCountHint);
}

// Checks every genotype of a block against the codes and splits it by chromosome:
// out[c][owner] holds the characters of chromosome c's markers.
void store_genotypes(const data& d, std::istream& in, const std::string& file,
                     const GenotypeBlock& block, const std::vector<std::string>& owners,
                     const std::vector<std::string>& marker_names,
                     std::vector<std::vector<std::string>>& out) {
    // Indexed by the character as unsigned char, since a plain char may be negative for codes
    // outside ASCII and would then index before the array. The text built beside it only serves
    // the hint of the failure below.
    bool valid[256] = {};
    std::string codes;
    for (const char code : d.markerCodes)
        if (code != '\0') {
            valid[static_cast<unsigned char>(code)] = true;
            codes += std::string(codes.empty() ? "" : ", ") + code;
        }
    valid[static_cast<unsigned char>(kMissingGenotype)] = true;
    // The whole block is checked before out is changed. Markers form the outer loop, so the
    // failure reported is the one with the lowest marker number and, within that marker, the first
    // owner. The two reading functions have made sure that each row is long enough for these
    // indices.
    for (std::size_t g = 0; g < marker_names.size(); ++g)
        for (std::size_t i = 0; i < owners.size(); ++i)
            if (!valid[static_cast<unsigned char>(block.at(g, i))])
                throw Failure("Invalid genotype type of marker \"" + marker_names[g] +
                                  "\" from ind. " + owners[i] + " in data file!",
                              stream_place(in, file, block.row_at[block.by_marker ? g : i]),
                              "a genotype is one of the codes of \"_MarkerCode\" (" + codes +
                                  "), or \".\" when it is missing");
    out.assign(d.chromosomeNumber, std::vector<std::string>(owners.size()));
    // g runs on across chromosomes and is not reset: with 3 and 2 markers, chromosome 1 starts at
    // g = 3. It cannot pass the end of the block, because the header check made the marker total
    // equal to the sum of the chromosome sizes.
    std::size_t g = 0;
    for (int c = 0; c < d.chromosomeNumber; ++c) {
        for (int j = 0; j < d.markerNumbers[c]; ++j, ++g)
            for (std::size_t i = 0; i < owners.size(); ++i) out[c][i].push_back(block.at(g, i));
    }
}

void split_marker_names(data& d, const std::vector<std::string>& names) {
    d.markerNames.assign(d.chromosomeNumber, std::vector<std::string>());
    // The same running index as in store_genotypes, so a name and its genotype column land under
    // the same chromosome and marker. It needs exactly as many names as the map has markers.
    std::size_t g = 0;
    for (int c = 0; c < d.chromosomeNumber; ++c)
        for (int j = 0; j < d.markerNumbers[c]; ++j) d.markerNames[c].push_back(names[g++]);
}

// Index of the first stored name of each spelling.
std::unordered_map<std::string, int> index_of_names(const std::vector<std::string>& names) {
    std::unordered_map<std::string, int> index;
    for (std::size_t i = 0; i < names.size(); ++i) index.emplace(names[i], static_cast<int>(i));
    return index;
}

// Appends label to levels when it is new.
void note_level(const std::string& label, std::vector<std::string>& levels,
                std::unordered_map<std::string, int>& seen) {
    // The map answers whether the label is known, and the vector keeps the order of first
    // appearance. Both must belong to the same column and grow together, since the number stored
    // in the map is the label's position in levels.
    if (seen.emplace(label, static_cast<int>(levels.size())).second) levels.push_back(label);
}

// A trait's sum of squares must stay finite with room to spare: the tests and the mixed model
// multiply it further (cross-products, generalized inverses, variance estimates).
constexpr double kLargestSumOfSquares = 1e200;

const char* const kValueHint =
    "a missing value is written \".\" or NA, and a number in decimal "
    "or exponent notation with a decimal point";

void read_trait_block(std::istream& in, const std::string& file, data& d, Slips& slips,
                      long long& header_at) {
    const long long K = d.traitNumber, O = d.observationNumber;
    // The 3 stands for mother, individual and generation. With two traits, an environment column
    // and no replication column a line must hold 2 + 3 + 1 = 6 tokens.
    const long long E = K + 3 + (d.hasEnvironmentColumn ? 1 : 0) + (d.hasReplicationColumn ? 1 : 0);
    // The lookup tables are built once, from the names as they stand now, so the names must
    // already be in their final spelling when this function is called.
    const auto mothers = index_of_names(d.motherNames);
    const auto individuals = index_of_names(d.offspringNames);
    std::unordered_map<std::string, int> environment_seen, replication_seen;
    RecordReader records(in, file);
    std::string record;
    std::vector<std::string> tokens;
    bool header_seen = false;
    Vector sum_of_squares;  // per trait; sized by the header, which has shown the K names
    long long k = 0;
    while (true) {
        if (!records.next(record))
            throw Failure("Can not find the key word \"*TraitEnd*\" in data file!",
                          records.block_place(), unended_block_hint("*TraitEnd*"));
        if (split_standard(record, tokens) == 0) continue;
        // Compared without changing the token, unlike in the marker blocks: the first column may
        // be an environment, replication or mother label, which is stored or looked up as written.
        if (equalsIgnoreCase(tokens[0], "*TRAITEND*")) break;
        auto fail = [&](const std::string& text, const char* hint) {
            return Failure(text, records.place(record), hint);
        };
        const long long t = static_cast<long long>(tokens.size());
        if (!header_seen) {
            if (t < E)
                throw fail(text_of(E - t) + " trait name(s) absent in the data file!", kRecordHint);
            if (t > E) throw fail("Too many trait names specified in data file!", kRecordHint);
            // Only the last K tokens are used; the titles of the leading columns are not checked.
            d.traitNames.assign(tokens.end() - K, tokens.end());
            d.generationFlags.assign(K, {});
            d.observedIndividualIndex.assign(K, {});
            d.observedMotherIndex.assign(K, {});
            d.valueTexts.assign(K, {});
            d.missingIndex.assign(K, {});
            sum_of_squares.assign(static_cast<std::size_t>(K), 0.0);
            header_seen = true;
            header_at = records.at(record);
            continue;
        }
        ++k;
        if (k > O)
            throw fail("Too many trait data lines specified in data file!", kObservationCountHint);
        if (t < E)
            throw fail(
                text_of(E - t) + " trait data absent in line " + text_of(k) + " in data file!",
                kRecordHint);
        if (t > E)
            throw fail("Too many trait data specified in line " + text_of(k) + " in data file!",
                       kRecordHint);
        // Walks the columns in their fixed order: environment, replication, mother, individual,
        // generation, then the traits. The check for exactly E tokens keeps it in range.
        std::size_t col = 0;
        if (d.hasEnvironmentColumn) {
            d.observationEnvironments.push_back(tokens[col]);
            note_level(tokens[col++], d.environmentLevels, environment_seen);
        }
        if (d.hasReplicationColumn) {
            d.observationReplications.push_back(tokens[col]);
            note_level(tokens[col++], d.replicationLevels, replication_seen);
        }
        // The lookup is exact, so a name in small letters is not found among the capitalised ones.
        // It throws instead of noting a slip, because without an index there is nothing to store
        // for this line.
        const auto mother = mothers.find(tokens[col]);
        if (mother == mothers.end())
            throw fail("No predefined ma. in trait data line " + text_of(k) + " in data file!",
                       "the mother must be named as in the mother marker block, in capitals");
        d.observationMothers.push_back(tokens[col++]);
        const auto individual = individuals.find(tokens[col]);
        if (individual == individuals.end())
            throw fail("No predefined ind. in trait data line " + text_of(k) + " in data file!",
                       "the seed must be named as in the marker block, in capitals");
        d.observationIndividuals.push_back(tokens[col++]);
        // The comparison is exact, and any other text gives 1. The flag must stay 0 or 1, since
        // refuse_uninformative_traits uses it as an index into an array of two.
        const int flag = tokens[col++] == "BC1" ? 0 : 1;
        // valueTexts gets one entry per observation, while the two index lists and the flags get
        // one per observed value. For the values 3.1, NA and 4.0 the texts are "3.1", "." and
        // "4.0", missingIndex holds 1, and 4.0 is entry 1 of the observed lists. A reader must not
        // use an observation number as an index into the observed lists.
        for (long long trait = 0; trait < K; ++trait, ++col) {
            const std::string& value = tokens[col];
            // NA is how R, spreadsheets and most exports write a missing value; it is stored as
            // "." so that the data set knows one missing mark only.
            if (value == "." || equalsIgnoreCase(value, "NA")) {
                d.missingIndex[trait].push_back(static_cast<int>(k - 1));
                d.valueTexts[trait].push_back(".");
                continue;
            }
            // atof would read "n/a", "-" or "12abc" as numbers; any text that is not one whole
            // number is a slip. nan, inf and overflowing numbers would poison every statistic.
            const double v = real_of(value);
            // This test and the next keep anything but a finite, well-formed number out of the sum
            // of squares, where a single NaN would stay for good.
            if (!std::isfinite(v)) {
                slips.note([&] {
                    return fail("Not a finite trait value in trait data line " + text_of(k) +
                                    " in data file!",
                                kValueHint);
                });
            } else if (!is_decimal_number(value)) {
                slips.note([&] {
                    return fail("Invalid trait value \"" + value + "\" in trait data line " +
                                    text_of(k) + " in data file!",
                                kValueHint);
                });
            } else {
                sum_of_squares[trait] += v * v;
                // Written as a negated "less than" so that a NaN would fail it too. A value of
                // 1e200 squares to infinity and is caught here although the value itself is
                // finite.
                if (!(sum_of_squares[trait] < kLargestSumOfSquares))
                    slips.note([&] {
                        return fail("Too large trait value \"" + value + "\" in trait data line " +
                                        text_of(k) + " in data file!",
                                    "the squares of a trait's values must sum to less than 1e200");
                    });
            }
            // A value noted as a slip is stored all the same. This keeps the lists in step, lets
            // the remaining lines be checked in the same run, and stops a trait whose only values
            // are slips from also being reported as having none.
            d.observedIndividualIndex[trait].push_back(individual->second);
            d.observedMotherIndex[trait].push_back(mother->second);
            d.generationFlags[trait].push_back(flag);
            d.valueTexts[trait].push_back(value);
        }
    }
    if (k < O)
        throw Failure(text_of(O - k) + " trait data line(s) absent in data file!",
                      records.place(record), kObservationCountHint);
}

void note_traits_without_values(const data& d, std::istream& in, const std::string& file,
                                long long header_at, Slips& slips) {
    // Can only run after the whole trait block is read. No single line is to blame for such a
    // trait, so the failure points to the header record that names it.
    for (int trait = 0; trait < d.traitNumber; ++trait)
        if (d.observedIndividualIndex[trait].empty())
            slips.note([&] {
                return Failure(
                    "No observed value of trait \"" + d.traitNames[trait] + "\" in data file!",
                    stream_place(in, file, header_at),
                    "every value of the trait is missing (\".\" or NA)");
            });
}

}  // namespace

// The position of a token decides where its code goes; its name only has to be one of the known
// ones. A known name at index 1 with the value "BB" sets markerCodes[1] to 'B', as only the first
// character counts. An unknown name or an empty value leaves a zero there, which the later checks
// pass over.
void readMarkerCodes(const std::vector<std::string>& tokens, data& d) {
    d.markerCodes.assign(tokens.size(), '\0');
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string name = codeName(tokens[i]);
        for (const char* known : kCodeNames) {
            if (name != known) continue;
            const std::string value = codeValue(tokens[i]);
            if (!value.empty()) d.markerCodes[i] = value[0];
            break;
        }
    }
}

void open_data(std::ifstream& in, const std::string& data_file) {
    if (!open_input(in, data_file))
        throw Failure("Can not open the data file \"" + data_file + "\" !");
}

void readDataFile(data& d, const std::string& data_file) {
    std::ifstream in;
    open_data(in, data_file);
    readDataFile(d, in, data_file);
}

// Slips are raised only once the whole file has been read. A Failure thrown on the way leaves
// first, and the slips noted until then go unreported.
void readDataFile(data& d, std::istream& in, const std::string& name) {
    Slips slips;
    read_data(d, in, name, slips);
    slips.raise();
}

// The caller owns the slips and must raise them, as readDataFile does; until then d may hold
// values that were noted as wrong. The object should come in without earlier data, since several
// lists are appended to and not cleared.
void read_data(data& d, std::istream& in, const std::string& name, Slips& slips) {
    skip_byte_order_mark(in);
    read_data_header(in, name, d, slips);

    GenotypeBlock offspring;
    std::vector<std::string> marker_names;
    read_offspring_block(in, name, d, offspring, marker_names);
    // From here on marker_names serves both genotype blocks: its length gives the number of
    // columns to check, and its entries name the marker in a failure.
    split_marker_names(d, marker_names);
    store_genotypes(d, in, name, offspring, d.offspringNames, marker_names, d.offspringGenotypes);

    // The search for the next keyword starts again at the top of the input, so the mother block
    // does not have to follow the offspring block. The same holds for the trait block below.
    rewind_input(in);
    if (!findKeyword(in, "*MA_MARKERBEGIN*"))
        throw Failure("Can not find the key word \"*MA_MARKERBEGIN*\" in data file!");
    GenotypeBlock mothers;
    read_mother_block(in, name, d, mothers);
    store_genotypes(d, in, name, mothers, d.motherNames, marker_names, d.motherGenotypes);

    rewind_input(in);
    if (!findKeyword(in, "*TRAITBEGIN*"))
        throw Failure("Can not find the key word \"*TraitBegin*\" in data file!");
    // Must run before read_trait_block, which builds its lookup tables from these names. The
    // observation names are still empty at this point, so they keep the spelling of the trait
    // lines.
    d.normaliseNames();
    long long trait_header_at = -1;
    read_trait_block(in, name, d, slips, trait_header_at);

    // Without the column there are no levels, and the whole data set counts as one environment;
    // replications are treated alike.
    d.environmentNumber =
        d.environmentLevels.empty() ? 1 : static_cast<int>(d.environmentLevels.size());
    d.replicationNumber =
        d.replicationLevels.empty() ? 1 : static_cast<int>(d.replicationLevels.size());
    // At least one observation has been read, so a column that is switched on has one level or
    // more. Exactly one level means the column tells no observations apart, and it is refused.
    if (d.hasEnvironmentColumn && d.environmentLevels.size() == 1)
        throw Failure(
            "Your data is actually collected from one environment, please set \"_Environments\" "
            "to \"no\"!");
    if (d.hasReplicationColumn && d.replicationLevels.size() == 1)
        throw Failure(
            "Your data actually have no replication, please set \"_Replications\" to \"no\"!");
    note_traits_without_values(d, in, name, trait_header_at, slips);
}

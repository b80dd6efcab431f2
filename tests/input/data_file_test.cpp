/*
 * Feeds complete map and data texts to the reader and compares either the stored fields or the
 * exact failure message. Nearly every input is the shared example with a small text substitution,
 * so a test shows only what differs from a file known to load. The first tests cover what is
 * stored and which spellings are accepted; the later ones cover refusals, including which fault is
 * reported when a text holds several. The trait value tests at the end separate missing,
 * malformed, non-finite and too large values, which have different outcomes.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/input/input_fixtures.h"

namespace {

using Strings = std::vector<std::string>;

// This text has to match the block inside kExampleData character for character, because
// marker_major() finds it there by searching. A change to the genotypes in the example must be
// made here and, transposed, in kMarkerBlock too.
const char* const kIndividualBlock =
    "ind m1 m2 m3 m4 m5;\nS1 A H H B .;\nS2 H H A A B;\nS3 B B . H H;\n";
// The same genotypes, one record per marker; one record spans two lines.
const char* const kMarkerBlock =
    "#mk S1 S2 S3;\nm1 A H B;\nm2 H H B;\nm3 H\n A .;\nm4 B A H;\nm5 . B H;\n";

// Swaps the offspring block for its transpose: the first values of m1 to m5 read A, H, H, B and a
// dot, which is the row of S1 in the other layout. The header, mother block and trait block stay
// as they are.
std::string marker_major() {
    return replaced(kExampleData, kIndividualBlock, kMarkerBlock);
}

// The example with the first occurrence of from replaced by to.
std::string example_with(const std::string& from, const std::string& to) {
    return replaced(kExampleData, from, to);
}

// The example cut right before the first occurrence of at.
std::string example_cut_before(const std::string& at) {
    const std::string text = kExampleData;
    // The search is case-sensitive and at has to occur in the example: if it did not, find would
    // return npos and substr would hand back the whole text, uncut.
    return text.substr(0, text.find(at));
}

class DataFile : public ::testing::Test {
protected:
    // mapFunctionCode lives outside the fixture and so outlasts a single test; resetting it here
    // keeps the result independent of the order in which tests run.
    void SetUp() override { mapFunctionCode = 0; }
};

TEST_F(DataFile, ExampleReadsBack) {
    const auto d = load_texts(kExampleMap, kExampleData);
    EXPECT_EQ(d->populationName, "F2");
    EXPECT_EQ(d->mode(), "ENDOSPERM");
    EXPECT_EQ(d->motherNumber, 2);
    EXPECT_EQ(d->individualNumber, 3);
    EXPECT_EQ(d->observationNumber, 4);
    EXPECT_EQ(d->totalMarkers(), 5);
    EXPECT_EQ(d->traitCount(), 1);
    EXPECT_EQ(d->markerCodes, (std::vector<char>{'A', 'B', 'H'}));
    EXPECT_EQ(d->traitName(0), "weight");
    // The header of the data file lists the five names in one flat row, so the split into three
    // and two has to come from the map text.
    EXPECT_EQ(d->markerNames, (std::vector<Strings>{{"m1", "m2", "m3"}, {"m4", "m5"}}));
    EXPECT_EQ(d->offspringNames, (Strings{"S1", "S2", "S3"}));
    EXPECT_EQ(d->motherNames, (Strings{"M1", "M2"}));
    // The outer index is the marker group, the inner one the individual, and each string holds one
    // letter per marker. S1 with A H H B and a dot is therefore cut into "AHH" in the first group
    // and "B." in the second.
    EXPECT_EQ(d->offspringGenotypes,
              (std::vector<Strings>{{"AHH", "HHA", "BB."}, {"B.", "AB", "HH"}}));
    EXPECT_EQ(d->motherGenotypes, (std::vector<Strings>{{"HHA", "AHH"}, {"BH", "HB"}}));
    // Trait line indices count from zero, so the dot on the third line is recorded as 2.
    EXPECT_EQ(d->missingIndex[0], std::vector<int>{2});
    EXPECT_EQ(d->generationFlags[0], (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(d->observedIndividualIndex[0], (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(d->observedMotherIndex[0], (std::vector<int>{0, 0, 1}));
    // Unlike the vectors above, the texts keep all four lines, with the missing one in its place;
    // observedValues() then leaves it out and yields three numbers.
    EXPECT_EQ(d->valueTexts[0], (Strings{"2.5", "2.7", ".", "3.1"}));
    Vector y;
    d->observedValues(0, y);
    EXPECT_EQ(y, (Vector{2.5, 2.7, 3.1}));
    // With both columns switched off the counts are still one, not zero.
    EXPECT_EQ(d->environmentCount(), 1);
    EXPECT_EQ(d->replicationCount(), 1);
    EXPECT_TRUE(d->environmentShares.empty());
}

// A marker record such as m1 A H B hands one letter to each individual instead of a whole row to
// one. The record of m3 is broken over two lines, so equal genotypes also show that a semicolon,
// not the line end, closes a record. Marker names are compared apart because the two layouts store
// them in different case.
TEST_F(DataFile, MarkerMajorLayoutStoresTheSameGenotypes) {
    const auto by_individual = load_texts(kExampleMap, kExampleData);
    const auto by_marker = load_texts(kExampleMap, marker_major());
    EXPECT_EQ(by_marker->offspringGenotypes, by_individual->offspringGenotypes);
    EXPECT_EQ(by_marker->offspringNames, by_individual->offspringNames);
    EXPECT_EQ(by_marker->motherGenotypes, by_individual->motherGenotypes);
    // Marker names are the records' first tokens, upper-cased.
    EXPECT_EQ(by_marker->markerNames, (std::vector<Strings>{{"M1", "M2", "M3"}, {"M4", "M5"}}));
}

TEST_F(DataFile, SpreadsheetExportReadsLikeTheExample) {
    std::string exported;
    // Turns each blank into a tab and puts a carriage return ahead of each newline. A reader that
    // kept the carriage return would attach it to the last token of a line or see an extra token
    // there, and the comparison with the plain example would fail.
    for (const char ch : std::string(kExampleData)) {
        if (ch == '\n') exported += "\r";
        exported += ch == ' ' ? '\t' : ch;
    }
    const auto d = load_texts(kExampleMap, exported);
    const auto plain = load_texts(kExampleMap, kExampleData);
    EXPECT_EQ(d->offspringGenotypes, plain->offspringGenotypes);
    EXPECT_EQ(d->valueTexts, plain->valueTexts);
    EXPECT_EQ(d->traitNames, plain->traitNames);
}

TEST_F(DataFile, HeaderAndCodeRules) {
    // Codes count by position, not by name.
    auto d = load_texts(kExampleMap, example_with("P1=A P2=B F1=H", "P2=B P1=A F1=H"));
    EXPECT_EQ(d->markerCodes, (std::vector<char>{'B', 'A', 'H'}));
    // A keyword met twice takes its last value; keywords match in any case.
    d = load_texts(kExampleMap, example_with("_Population F2", "_population BC ; _POPULATION F3"));
    EXPECT_EQ(d->populationName, "BC");
    // The repeated keyword has to start a line of its own to take effect. In the text before this
    // one F3 followed a semicolon on the same line and was passed over, which left BC.
    d = load_texts(kExampleMap, example_with("_Population F2", "_population BC\n_POPULATION F3"));
    EXPECT_EQ(d->populationName, "F3");
    // Only the first character of a genotype token counts.
    d = load_texts(kExampleMap, example_with("S2 H H A A B;", "S2 H H AB A B;"));
    EXPECT_EQ(d->offspringGenotypes[0][1], "HHA");
    // Mother names are upper-cased before the trait lines look them up.
    d = load_texts(kExampleMap, example_with("M1 H H A B H;", "m1 H H A B H;"));
    // The trait lines still say M1, so the load succeeds only because the stored name was raised
    // to capitals; the unchanged flags show that those lines were matched.
    EXPECT_EQ(d->motherNames[0], "M1");
    EXPECT_EQ(d->generationFlags[0], (std::vector<int>{0, 0, 1}));
    // "y" is not "yes": the environment column stays off.
    d = load_texts(kExampleMap, example_with("_Environments no", "_Environments y"));
    EXPECT_FALSE(d->hasEnvironmentColumn);
    // Only "BC1" as written means pollen from P1.
    d = load_texts(kExampleMap, example_with("M1 S2 BC1 2.7;", "M1 S2 bc1 2.7;"));
    // Only the second line changes, from 0 to 1: the small-letter spelling falls into the same
    // class as BC2 instead of being refused.
    EXPECT_EQ(d->generationFlags[0], (std::vector<int>{0, 1, 1}));
    // The mother block's header is skipped unread, and #MK there switches no layout.
    d = load_texts(kExampleMap, example_with("ma m1 m2 m3 m4 m5;", "#mk M1;"));
    EXPECT_EQ(d->motherGenotypes, (std::vector<Strings>{{"HHA", "AHH"}, {"BH", "HB"}}));
}

TEST_F(DataFile, BlockKeywordsMatchInAnyCase) {
    std::string text = kExampleData;
    // Each keyword is replaced on its own, at its first occurrence. The leading asterisk keeps
    // "*MarkerBegin*" from matching inside "*Ma_MarkerBegin*", so the order of this list does not
    // matter.
    for (const char* keyword : {"*MarkerBegin*", "*MarkerEnd*", "*Ma_MarkerBegin*",
                                "*Ma_MarkerEnd*", "*TraitBegin*", "*TraitEnd*"}) {
        std::string lower = keyword;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which a plain char may hold.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        text = replaced(text, keyword, lower);
    }
    const auto d = load_texts(kExampleMap, text);
    const auto plain = load_texts(kExampleMap, kExampleData);
    EXPECT_EQ(d->offspringGenotypes, plain->offspringGenotypes);
    EXPECT_EQ(d->motherGenotypes, plain->motherGenotypes);
    EXPECT_EQ(d->valueTexts, plain->valueTexts);
}

TEST_F(DataFile, EnvironmentAndReplicationColumns) {
    // The flags alone are not enough: the header and every trait line must gain the two leading
    // columns as well, or the token counts no longer fit. The edits build on one another, so each
    // search text has to match what the previous step left.
    std::string text = example_with("_Environments no", "_Environments Yes");
    text = replaced(text, "_Replications no", "_Replications YES");
    text = replaced(text, "ma ind gen weight;", "env rep ma ind gen weight;");
    text = replaced(text, "M1 S1 BC1 2.5;", "E1 R1 M1 S1 BC1 2.5;");
    text = replaced(text, "M1 S2 BC1 2.7;", "E2 R1 M1 S2 BC1 2.7;");
    text = replaced(text, "M2 S3 BC2 .;", "E2 R2 M2 S3 BC2 .;");
    const std::string with_columns = replaced(text, "M2 S1 BC2 3.1;", "E1 R2 M2 s1 BC2 3.1;");
    EXPECT_EQ(load_failure(kExampleMap, with_columns),
              "No predefined ind. in trait data line 4 in data file!");
    const auto d = load_texts(kExampleMap, replaced(with_columns, "M2 s1", "M2 S1"));
    EXPECT_EQ(d->environmentCount(), 2);
    EXPECT_EQ(d->replicationCount(), 2);
    EXPECT_EQ(d->environmentLevels, (Strings{"E1", "E2"}));
    // Labels follow the observed values, so the third line, E2 R2 with a missing value, drops out.
    // That leaves E1, E2, E1 here and R1, R1, R2 for the replications.
    EXPECT_EQ(d->environmentLabels(0), (Strings{"E1", "E2", "E1"}));
    EXPECT_EQ(d->replicationLabels(0), (Strings{"R1", "R1", "R2"}));
    EXPECT_EQ(d->individualNames(0), (Strings{"S1", "S2", "S1"}));

    // Both lines with E2 become E1 while R1 and R2 remain, so the environment column is the only
    // one with a single level.
    const std::string one_environment =
        replaced(replaced(with_columns, "E2 R1", "E1 R1"), "E2 R2", "E1 R2");
    EXPECT_EQ(load_failure(kExampleMap, replaced(one_environment, "M2 s1", "M2 S1")),
              "Your data is actually collected from one environment, please set "
              "\"_Environments\" to \"no\"!");
    // A trait without observed values is refused only after the format's own checks.
    const std::string one_environment_no_value = replaced(
        replaced(replaced(one_environment, "M2 s1 BC2 3.1", "M2 S1 BC2 NA"), "BC1 2.5", "BC1 ."),
        "BC1 2.7", "BC1 .");
    EXPECT_EQ(load_failure(kExampleMap, one_environment_no_value),
              "Your data is actually collected from one environment, please set "
              "\"_Environments\" to \"no\"!");
    // Every line now has R1, but E1 and E2 both still occur. Without two environments the load
    // would stop at the environment message and never show this one.
    std::string one_replication = replaced(with_columns, "E1 R2 M2 s1", "E1 R1 M2 S1");
    one_replication = replaced(one_replication, "E2 R2", "E2 R1");
    EXPECT_EQ(load_failure(kExampleMap, one_replication),
              "Your data actually have no replication, please set \"_Replications\" to \"no\"!");
}

TEST_F(DataFile, UnopenableFileNamesItself) {
    TempDir dir;
    data d;
    // The map has to be read into d first, because the marker total of the data file is checked
    // against it.
    readMapFile(dir.write("map.txt", kExampleMap), d);
    const std::string missing = dir.file("absent.dat");
    EXPECT_EQ(failure_text([&] { readDataFile(d, missing); }),
              "Can not open the data file \"" + missing + "\" !");
    // A directory must give the same message as an absent file. Some platforms let a stream open a
    // directory and fail only on the first read, so a test of the open alone would not notice it.
    EXPECT_EQ(failure_text([&] { readDataFile(d, dir.path()); }),
              "Can not open the data file \"" + dir.path() + "\" !");
}

// Where a text holds two faults, the expected message fixes their order. Missing keywords are
// reported with _Population ahead of _Mode. A duplicated marker code, a malformed number or a
// value too large gives way to a later missing keyword, an unknown individual or absent trait
// lines. Moving such a check earlier in the reader changes which message the user sees.
TEST_F(DataFile, EachFaultGivesItsMessage) {
    // Base text for the cases on marker records. There the names expected in messages are in
    // capitals, as in M2 for the record m2, because first tokens are stored upper-cased.
    const std::string mk = marker_major();
    // Expected shortfalls are the declared count minus what was found: 2000000000 individuals less
    // 3 lines gives 1999999997. A count of 99999999999 is first held to the int maximum,
    // 2147483647, so 2147483644 names are absent. Such counts must reach the message without
    // memory being claimed for them in advance.
    const struct {
        const char* name;
        // Tokens are counted by position. Without its semicolon the S1 record takes in the whole
        // S2 line, 11 tokens where 5 belong, and is reported as too long. In the header "ma ind
        // weight" the third column swallows weight, so the trait name is the one absent. The mixed
        // layout case has S1 and four marker records, five in all like the markers, so a plain
        // count of records would not expose it.
        std::string text;
        // Invalid genotypes are searched marker by marker, not individual by individual. With H
        // left without a known name, S1 already has an H at m2, yet the message names m1 of S2,
        // since all individuals are checked at m1 first.
        const char* message;
    } cases[] = {
        {"empty file", "", "Can not find the key word \"*MarkerBegin*\" in data file!"},
        {"population name missing", example_with("_Population F2", "_Population"),
         "No population name found after \"_Population\" in data file!"},
        {"mode missing", example_with("_Mode ENDOSPERM", "_Mode ;"),
         "No mode found after \"_Mode\" in data file!"},
        {"genotype counts missing", example_with("_Genotypes 2 3", "_Genotypes"),
         "No number found after \"_Genotypes\" in data file!"},
        {"one genotype count", example_with("_Genotypes 2 3", "_Genotypes 2"),
         "The individual number is absent after \"_Genotypes\" in data file!"},
        {"genotype count zero", example_with("_Genotypes 2 3", "_Genotypes 2 0"),
         "Invalid genotype number in data file!"},
        {"genotype count negative", example_with("_Genotypes 2 3", "_Genotypes -2 3"),
         "Invalid genotype number in data file!"},
        {"observations missing", example_with("_Observations 4", "_Observations"),
         "No number found after \"_Observations\" in data file!"},
        {"observations zero", example_with("_Observations 4", "_Observations zero"),
         "Invalid observation number in data file!"},
        {"total marker missing", example_with("_TotalMarker 5", "_TotalMarker"),
         "No number found after \"_TotalMarker\" in data file!"},
        {"total marker zero", example_with("_TotalMarker 5", "_TotalMarker 0"),
         "Invalid total marker number in data file!"},
        {"total marker differs from the map", example_with("_TotalMarker 5", "_TotalMarker 6"),
         "The total marker number are not the same in the map and data files!"},
        {"trait number missing", example_with("_TraitNumber 1", "_TraitNumber"),
         "No number found after \"_TraitNumber\" in data file!"},
        {"trait number negative", example_with("_TraitNumber 1", "_TraitNumber -1"),
         "Invalid trait number in data file!"},
        {"six marker codes", example_with("P1=A P2=B F1=H", "P1=A P2=B F1=H F1P1=C F1P2=D X=E"),
         "Too many marker codes specified in data file!"},
        {"one marker code", example_with("P1=A P2=B F1=H", "P1=A"),
         "Too few marker codes specified in data file!"},
        {"a code given twice", example_with("P1=A P2=B F1=H", "P1=A P2=B P2=B F1=H"),
         "The marker code \"B\" is given twice in data file!"},
        {"homozygote codes alike", example_with("P1=A P2=B F1=H", "P1=A P2=A F1=H P2=B"),
         "The marker code \"A\" is given twice in data file!"},
        {"the missing genotype as a code", example_with("P1=A P2=B F1=H", "P1=A P2=B F1=. F1=H"),
         "The missing genotype \".\" is given as a marker code in data file!"},
        {"the last _MarkerCode line counts",
         example_with("_MarkerCode P1=A P2=B F1=H",
                      "_MarkerCode P1=A P2=B P2=B\n_MarkerCode P1=A P2=B F1=H"),
         "<no failure>"},
        // Faults the format lets pass wait for every check of the format.
        {"a code given twice and a keyword missing",
         replaced(example_with("P1=A P2=B F1=H", "P1=A P2=B P2=B F1=H"), "_Replications no", ""),
         "Can not find the key word \"_Replications\" in data file!"},
        {"a trait value that is no number and an unknown individual",
         replaced(example_with("M1 S2 BC1 2.7;", "M1 S2 BC1 n/a;"), "M2 S3 BC2 .;", "M2 S9 BC2 .;"),
         "No predefined ind. in trait data line 3 in data file!"},
        {"a trait value too large and trait lines absent",
         replaced(example_with("M1 S2 BC1 2.7;", "M1 S2 BC1 1e155;"), "M2 S1 BC2 3.1;\n", ""),
         "1 trait data line(s) absent in data file!"},
        {"environments missing", example_with("_Environments no", "_Environments"),
         "No information found after \"_Environments\" in data file!"},
        {"replications missing", example_with("_Replications no", "_Replications"),
         "No information found after \"_Replications\" in data file!"},
        {"no marker block", example_with("*MarkerBegin*", "MarkerBegin"),
         "Can not find the key word \"*MarkerBegin*\" in data file!"},
        {"no population", example_with("_Population F2", ""),
         "Can not find the key word \"_Population\" in data file!"},
        {"no mode, no population", example_with("_Population F2\n_Mode ENDOSPERM", ""),
         "Can not find the key word \"_Population\" in data file!"},
        {"no mode", example_with("_Mode ENDOSPERM", ""),
         "Can not find the key word \"_Mode\" in data file!"},
        {"no genotypes", example_with("_Genotypes 2 3", ""),
         "Can not find the key word \"_Genotypes\" in data file!"},
        {"no observations", example_with("_Observations 4", ""),
         "Can not find the key word \"_Observations\" in data file!"},
        {"no total marker", example_with("_TotalMarker 5", ""),
         "Can not find the key word \"_TotalMarker\" in data file!"},
        {"no trait number", example_with("_TraitNumber 1", ""),
         "Can not find the key word \"_TraitNumber\" in data file!"},
        {"no marker codes", example_with("_MarkerCode P1=A P2=B F1=H", ""),
         "Can not find the key word \"_MarkerCode\" in data file!"},
        {"no environments", example_with("_Environments no", ""),
         "Can not find the key word \"_Environments\" in data file!"},
        {"no replications", example_with("_Replications no", ""),
         "Can not find the key word \"_Replications\" in data file!"},
        {"marker name absent", example_with("ind m1 m2 m3 m4 m5;", "ind m1 m2 m3 m4;"),
         "1 marker name(s) absent in data file!"},
        {"too many marker names", example_with("ind m1 m2 m3 m4 m5;", "ind m1 m2 m3 m4 m5 m6;"),
         "Too many marker names specified in data file!"},
        {"too many genotype lines", example_with("S3 B B . H H;", "S3 B B . H H;\nS4 A A A A A;"),
         "Too many marker genotype data lines specified in data file!"},
        {"genotype absent", example_with("S2 H H A A B;", "S2 H H A A;"),
         "1 marker data of the 2th ind. absent in data file!"},
        {"too many genotypes", example_with("S2 H H A A B;", "s2 H H A A B B;"),
         "Too many marker data of ind. S2 specified in data file!"},
        {"unclosed record joins the next line", example_with("S1 A H H B .;", "S1 A H H B ."),
         "Too many marker data of ind. S1 specified in data file!"},
        {"genotype lines absent", example_with("S3 B B . H H;\n", ""),
         "1 line(s) of marker data absent in data file!"},
        {"no marker block end", example_cut_before("*MarkerEnd*"),
         "Can not find the key word \"*MarkerEnd*\" in data file!"},
        {"invalid genotype", example_with("S3 B B . H H;", "S3 B B X H H;"),
         "Invalid genotype type of marker \"m3\" from ind. S3 in data file!"},
        {"code without a known name", example_with("F1=H", "X=H"),
         "Invalid genotype type of marker \"m1\" from ind. S2 in data file!"},
        {"code names count in capitals only", example_with("P1=A", "p1=A"),
         "Invalid genotype type of marker \"m1\" from ind. S1 in data file!"},
        {"individual name absent", replaced(mk, "#mk S1 S2 S3;", "#mk S1 S2;"),
         "1 indiviudal name(s) absent in data file!"},
        {"too many individual names", replaced(mk, "#mk S1 S2 S3;", "#mk S1 S2 S3 S4;"),
         "Too many individual names specified in data file!"},
        {"too many marker lines", replaced(mk, "m5 . B H;", "m5 . B H;\nm6 A A A;"),
         "Too many marker data lines specified in data file!"},
        {"data point absent", replaced(mk, "m2 H H B;", "m2 H H;"),
         "1 marker data point(s) of marker \"M2\" absent in data file!"},
        {"too many data points", replaced(mk, "m2 H H B;", "m2 H H B B;"),
         "Too many marker data points of marker \"M2\" specified in data file!"},
        {"unclosed marker record", replaced(mk, "m1 A H B;", "m1 A H B"),
         "Too many marker data points of marker \"M1\" specified in data file!"},
        {"marker lines absent", replaced(mk, "m5 . B H;\n", ""),
         "1 line(s) marker data absent in data file!"},
        {"a later #MK record is read as a marker record",
         example_with("S3 B B . H H;", "#mk B B . H H;"),
         "Too many marker data points of marker \"#MK\" specified in data file!"},
        {"individual and marker records mixed",
         example_with("S2 H H A A B;\nS3 B B . H H;\n",
                      "#mk A H B;\nm3 H A .;\nm4 B A H;\nm5 . B H;\n"),
         "Marker data lines by individual and by marker are mixed in data file!"},
        {"no mother block", example_with("*Ma_MarkerBegin*", "Ma_MarkerBegin"),
         "Can not find the key word \"*MA_MARKERBEGIN*\" in data file!"},
        {"commented mother block", example_with("*Ma_MarkerBegin*", "# *Ma_MarkerBegin*"),
         "Can not find the key word \"*MA_MARKERBEGIN*\" in data file!"},
        {"too many mother lines", example_with("M2 A H H H B;", "M2 A H H H B;\nM3 A A A A A;"),
         "Too many mather marker genotype data lines specified in data file!"},
        {"mother genotype absent", example_with("M2 A H H H B;", "M2 A H H H;"),
         "1 marker data of the 2th ind. absent in data file!"},
        {"too many mother genotypes", example_with("M2 A H H H B;", "M2 A H H H B A;"),
         "Too many marker data of ind. M2 specified in data file!"},
        {"mother lines absent", example_with("M2 A H H H B;\n", ""),
         "1 line(s) of mather marker data absent in data file!"},
        {"no mother block end", example_cut_before("*Ma_MarkerEnd*"),
         "Can not find the key word \"*Ma_MarkerEnd*\" in data file!"},
        {"invalid mother genotype", example_with("M2 A H H H B;", "M2 A H H H Q;"),
         "Invalid genotype type of marker \"m5\" from ind. M2 in data file!"},
        {"no trait block", example_with("*TraitBegin*", "TraitBegin"),
         "Can not find the key word \"*TraitBegin*\" in data file!"},
        {"trait name absent", example_with("ma ind gen weight;", "ma ind weight;"),
         "1 trait name(s) absent in the data file!"},
        {"too many trait names", example_with("ma ind gen weight;", "ma ind gen weight size;"),
         "Too many trait names specified in data file!"},
        {"too many trait lines", example_with("M2 S1 BC2 3.1;", "M2 S1 BC2 3.1;\nM1 S1 BC1 1;"),
         "Too many trait data lines specified in data file!"},
        {"trait data absent", example_with("M1 S2 BC1 2.7;", "M1 S2 2.7;"),
         "1 trait data absent in line 2 in data file!"},
        {"too many trait data", example_with("M1 S2 BC1 2.7;", "M1 S2 BC1 2.7 1;"),
         "Too many trait data specified in line 2 in data file!"},
        {"mother in small letters", example_with("M1 S2 BC1 2.7;", "m1 S2 BC1 2.7;"),
         "No predefined ma. in trait data line 2 in data file!"},
        {"unknown individual", example_with("M2 S3 BC2 .;", "M2 S9 BC2 .;"),
         "No predefined ind. in trait data line 3 in data file!"},
        {"trait lines absent", example_with("M2 S1 BC2 3.1;\n", ""),
         "1 trait data line(s) absent in data file!"},
        {"no trait block end", example_with("*TraitEnd*", ""),
         "Can not find the key word \"*TraitEnd*\" in data file!"},
        {"huge individual count", example_with("_Genotypes 2 3", "_Genotypes 2 2000000000"),
         "1999999997 line(s) of marker data absent in data file!"},
        {"counts beyond the int range saturate",
         replaced(mk, "_Genotypes 2 3", "_Genotypes 2 99999999999"),
         "2147483644 indiviudal name(s) absent in data file!"},
        {"huge trait count", example_with("_TraitNumber 1", "_TraitNumber 2147483647"),
         "2147483646 trait name(s) absent in the data file!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages are compared whole, so any rewording in the reader has to be repeated in the
        // table. A text that loads gives "<no failure>", which lets accepted inputs share the
        // table with refused ones.
        EXPECT_EQ(load_failure(kExampleMap, c.text), c.message);
    }
}

TEST_F(DataFile, MegabyteRecordsAreReadThrough) {
    // One token of 1048576 characters, far longer than any fixed line buffer is likely to be.
    const std::string junk(1 << 20, 'x');
    // The junk stands once as a line of its own and once behind an unknown keyword; both must be
    // skipped without disturbing the header lines that follow.
    const std::string text =
        example_with("_Population F2", "_Population F2\n" + junk + "\n_note " + junk);
    EXPECT_EQ(load_texts(kExampleMap, text)->populationName, "F2");
    // The long token has to count as a single genotype, judged by its first letter x, which is no
    // code. Were it split into pieces, the surplus would be reported as too many marker data for
    // S1 instead.
    EXPECT_EQ(load_failure(kExampleMap, example_with("S1 A H H B .;", "S1 A H H B " + junk + ";")),
              "Invalid genotype type of marker \"m5\" from ind. S1 in data file!");
}

TEST_F(DataFile, NonFiniteTraitValuesAreRefused) {
    // These are all forms that strtod accepts in full, so a check for leftover characters would
    // let them through. 1e999 looks like an ordinary number but overflows to infinity.
    for (const char* value :
         {"nan", "NaN", "inf", "-INF", "Infinity", "+infinity", "1e999", "nan(0x1)"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(load_failure(kExampleMap, example_with("M1 S2 BC1 2.7;",
                                                         std::string("M1 S2 BC1 ") + value + ";")),
                  "Not a finite trait value in trait data line 2 in data file!");
    }
}

TEST_F(DataFile, TraitValueTextIsOneWholeNumberOrMissing) {
    const auto with_value = [](const std::string& value) {
        return example_with("M1 S2 BC1 2.7;", "M1 S2 BC1 " + value + ";");
    };
    // NA in any case is missing like "."; the data set then reads as with ".".
    const auto dot = load_texts(kExampleMap, with_value("."));
    for (const char* na : {"NA", "na", "Na"}) {
        SCOPED_TRACE(na);
        const auto d = load_texts(kExampleMap, with_value(na));
        EXPECT_EQ(d->missingIndex, dot->missingIndex);
        // Equal texts mean that NA is stored as a dot, so later code has a single spelling of a
        // missing value to handle.
        EXPECT_EQ(d->valueTexts, dot->valueTexts);
        EXPECT_EQ(d->observedIndividualIndex, dot->observedIndividualIndex);
    }
    for (const char* number : {"4", "-4.", "+.5", "4.25e-1", "4E+2", "0.0"}) {
        SCOPED_TRACE(number);
        const auto d = load_texts(kExampleMap, with_value(number));
        Vector y;
        d->observedValues(0, y);
        // Index 1 is the second trait line, as the only missing value comes after it. Exact
        // equality is intended: the reader must arrive at the same double as strtod.
        EXPECT_EQ(y[1], std::strtod(number, nullptr));
    }
    // Anything else would be read by atof as some number the user never meant.
    for (const char* slip : {"4kg", "heavy", "n/a", "-", "\"\"", "0x1A", "1e", "1.2.3", "NA."}) {
        SCOPED_TRACE(slip);
        EXPECT_EQ(
            load_failure(kExampleMap, with_value(slip)),
            std::string("Invalid trait value \"") + slip + "\" in trait data line 2 in data file!");
    }
}

TEST_F(DataFile, TraitsThatCannotBeSummedOrHaveNoValueAreRefused) {
    // One square beyond the sums, or many large values whose squares add up beyond them.
    EXPECT_EQ(load_failure(kExampleMap, example_with("M1 S2 BC1 2.7;", "M1 S2 BC1 1e155;")),
              "Too large trait value \"1e155\" in trait data line 2 in data file!");
    // The square of 1e155 is beyond a double, but that of -1e100 is only 1e200 and is refused as
    // well, so the limit lies well below overflow. The sign plays no part.
    EXPECT_EQ(load_failure(kExampleMap, example_with("M1 S2 BC1 2.7;", "M1 S2 BC1 -1e100;")),
              "Too large trait value \"-1e100\" in trait data line 2 in data file!");
    const std::string near = replaced(replaced(kExampleData, "M1 S1 BC1 2.5;", "M1 S1 BC1 8e99;"),
                                      "M1 S2 BC1 2.7;", "M1 S2 BC1 8e99;");
    EXPECT_EQ(load_failure(kExampleMap, near),
              "Too large trait value \"8e99\" in trait data line 2 in data file!");
    EXPECT_EQ(load_failure(kExampleMap, example_with("M1 S2 BC1 2.7;", "M1 S2 BC1 9e99;")),
              "<no failure>");
    // Three replacements are enough, since the M2 S3 line is already missing in the example. No
    // single line is at fault then, so the message names the trait.
    const std::string none =
        replaced(replaced(replaced(kExampleData, "M1 S1 BC1 2.5;", "M1 S1 BC1 .;"),
                          "M1 S2 BC1 2.7;", "M1 S2 BC1 NA;"),
                 "M2 S1 BC2 3.1;", "M2 S1 BC2 .;");
    EXPECT_EQ(load_failure(kExampleMap, none),
              "No observed value of trait \"weight\" in data file!");
}

}  // namespace

/*
 * Writes small map texts into a temporary directory, reads them with readMapFile and compares
 * either the filled data object or the exact failure text. Valid input and faults each go through
 * a table of cases with an object of their own per case; the remaining tests look at warnings,
 * unopenable paths, very large counts, very long lines and repeated keywords. The map function
 * code is a global outside the data object, so it is zeroed before the reads that check it. Two
 * tests also load a data file, because their maps are accepted alone and refused only when the
 * marker totals are compared.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "input/reader_support.h"
#include "tests/input/input_fixtures.h"

namespace {

class MapFile : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, which renews d but not this global: a
    // K map read by an earlier test would leave 2 behind.
    void SetUp() override { mapFunctionCode = 0; }

    // Reads only the map file.
    void read(const std::string& text) { readMapFile(dir.write("map.txt", text), d); }
    // Takes a path instead of a text, since read() creates the file it reads and so cannot show
    // what happens when a path does not open.
    std::string fault_of_path(const std::string& path) {
        return failure_text([&] { readMapFile(path, d); });
    }

    TempDir dir;
    data d;
};

TEST_F(MapFile, ExampleReadsBack) {
    read(kExampleMap);
    EXPECT_EQ(d.chromosomeNumber, 2);
    EXPECT_EQ(d.chromosomeNames, (std::vector<std::string>{"Chr1", "Chr2"}));
    EXPECT_EQ(d.markerNumbers, (std::vector<int>{3, 2}));
    // A unit given in the file is stored in capitals. The default is not: a map without a unit
    // line keeps "cM", as the cases of the next test show.
    EXPECT_EQ(d.unitText, "CM");
    EXPECT_EQ(d.unitFactor, 1);
    EXPECT_EQ(d.mapFunctionText, "K");
    EXPECT_EQ(mapFunctionCode, 2);
    // One row per chromosome. Chr2 has two markers, so its third place lies past its end and reads
    // -10; for the same reason the map's last line, "3 8.2", needs just one distance.
    const double expected[2][3] = {{0, 12.5, 8.2}, {0, 20.1, -10}};
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(d.intervalLength(c, k), expected[c][k]);
}

TEST_F(MapFile, VariantsOfTheHeaderAndTable) {
    // chr1 holds the first three lengths as stored, in cM: 0.5 under unit M becomes 50, .5e1
    // becomes 5 and the hexadecimal 0x1A becomes 26. Past the first marker 1e-15 is raised to 0.1
    // while 1e-13 is kept, so the cut lies between the two. The unit and function columns show the
    // defaults "cM" and "H" wherever the text leaves those keywords out.
    const struct {
        const char* name;
        std::string text;
        const char* unit;
        const char* function;
        int code;
        double chr1[3];
    } cases[] = {
        {"Morgans are scaled to cM",
         "_Chromosomes 1\n_MarkerNumbers 3\n_DistanceUnit M\n*MapBegin*\nm C1\n1 0.2\n2 0.2\n3 "
         "0.5\n*MapEnd*\n",
         "M",
         "H",
         0,
         {20, 20, 50}},
        {"zero after the first marker becomes 0.1",
         "_Chromosomes 1\n_MarkerNumbers 3\n*MapBegin*\nm C1\n1 0\n2 0\n3 0.0\n*MapEnd*\n",
         "cM",
         "H",
         0,
         {0, 0.1, 0.1}},
        {"_Distance in small letters and map function k",
         "_chromosomes 1\n_markernumbers 3\n_Distance cm\n_mapfunction k\n*mapbegin*\nm "
         "C1\n1 1\n2 2\n3 3\n*mapend*\n",
         "CM",
         "K",
         2,
         {1, 2, 3}},
        {"HW, CR LF lines, commas, tabs and semicolons",
         "_Chromosomes 1\r\n_MarkerNumbers 3\r\n_MapFunction HW\r\n*MapBegin*\r\nm,C1\r\n1\t5;\r\n"
         "2, 6\r\n\r\n3;7\r\n*MapEnd*\r\n",
         "cM",
         "HW",
         1,
         {5, 6, 7}},
        {"the table header may share the *MapBegin* line",
         "_Chromosomes 1\n_MarkerNumbers 3\n*MapBegin* m C1\n1 1\n2 2\n3 3\n*MapEnd*\n",
         "cM",
         "H",
         0,
         {1, 2, 3}},
        {"a short table keeps 10 cM for the markers it omits",
         "_Chromosomes 1\n_MarkerNumbers 3\n*MapBegin*\nm C1\n1 4\n*MapEnd*\n",
         "cM",
         "H",
         0,
         {4, 10, 10}},
        {"a table without lines keeps 10 cM everywhere",
         "_Chromosomes 1\n_MarkerNumbers 3\n*MapBegin*\n\n*MapEnd*\n",
         "cM",
         "H",
         0,
         {10, 10, 10}},
        {"distances in decimal and exponent notation",
         "_Chromosomes 1\n_MarkerNumbers 3\n*MapBegin*\nm C1\n1 3\n2 0\n3 .5e1\n*MapEnd*\n",
         "cM",
         "H",
         0,
         {3, 0.1, 5}},
        {"a number with text after it counts as the number, as atof reads it",
         "_Chromosomes 1\n_MarkerNumbers 3\n*MapBegin*\nm C1\n1 0cM\n2 12.5cM\n3 0x1A\n*MapEnd*\n",
         "cM",
         "H",
         0,
         {0, 12.5, 26}},
        {"a distance without recombination is a 0",
         "_Chromosomes 1\n_MarkerNumbers 3\n*MapBegin*\nm C1\n1 0\n2 1e-15\n3 1e-13\n*MapEnd*\n",
         "cM",
         "H",
         0,
         {0, 0.1, 1e-13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object and a zeroed code keep one case from supplying another's defaults: the HW
        // case sets the code to 1, and the case after it, which names no function, expects 0.
        data fresh;
        mapFunctionCode = 0;
        readMapFile(dir.write("map.txt", c.text), fresh);
        EXPECT_EQ(fresh.unitText, c.unit);
        EXPECT_EQ(fresh.mapFunctionText, c.function);
        EXPECT_EQ(mapFunctionCode, c.code);
        // Compared within a few units of the last place, since scaling Morgans by 100 may round.
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(fresh.intervalLength(0, k), c.chr1[k]);
        // Each case has three markers, so index 3 is the first place past the end. It must give
        // -10, not the 10 that stands for a marker whose row was omitted.
        EXPECT_EQ(fresh.intervalLength(0, 3), -10);
    }
}

TEST_F(MapFile, EachFaultGivesItsMessage) {
    // Has no table, so the header cases built on it also show the order of the checks: a wrong
    // unit or map function is reported before the absent *MapBegin*.
    const std::string one = "_Chromosomes 1\n_MarkerNumbers 2\n";
    const std::string two = "_Chromosomes 2\n_MarkerNumbers 3 2\n*MapBegin*\nm C1 C2\n";
    // Distance messages name the marker first, then the chromosome, both from 1. The limit applies
    // after scaling, so 2.5 Morgans fail as 250 cM. A value out of range is reported even when
    // *MapEnd* is absent, whereas a token that is no number is held back until the format faults
    // have had their turn.
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"empty file", "", "Can not find the keyword \"_Chromosomes\" in map file!"},
        {"binary bytes", std::string("\x01\xff\x00\x7f\x80 zz", 8),
         "Can not find the keyword \"_Chromosomes\" in map file!"},
        {"count missing", "_Chromosomes\n2\n",
         "No number found after \"_Chromosomes\" in map file"},
        {"count zero", "_Chromosomes 0\n",
         "Invalid chromosome number after \"_Chromosomes\" in map file!"},
        {"count negative", "_Chromosomes -3\n",
         "Invalid chromosome number after \"_Chromosomes\" in map file!"},
        {"count not a number", "_Chromosomes two\n",
         "Invalid chromosome number after \"_Chromosomes\" in map file!"},
        {"unit missing", one + "_DistanceUnit ;\n",
         "No distance unit found after \"_DistanceUnit\" in map file"},
        {"unit unknown", one + "_DistanceUnit km\n", "Incorrect distance unit in the map file!"},
        {"map function missing", one + "_MapFunction\n",
         "No map function found after \"_MapFunction\" in map file"},
        {"map function unknown", one + "_MapFunction X\n",
         "Invalid map function after \"_MapFunction\" in map file!"},
        {"marker number absent", "_Chromosomes 2\n_MarkerNumbers 3\n",
         "1 marker number(s) absent after \"_MarkerNumbers\" in map file!"},
        {"huge chromosome count", "_Chromosomes 2000000000\n_MarkerNumbers 2 2\n",
         "1999999998 marker number(s) absent after \"_MarkerNumbers\" in map file!"},
        {"too many marker numbers", "_Chromosomes 1\n_MarkerNumbers 3 2\n",
         "Too many marker number specified after \"_MarkerNumbers\" in map file!"},
        {"marker number below 2", "_Chromosomes 2\n_MarkerNumbers 3 1\n",
         "The 2th marker number after \"_MarkerNumbers\" is invalid in map file!"},
        {"no table", one, "Can not find the key word \"*MAPBEGIN*\" in map file!"},
        {"keywords after the table start are not seen",
         "_Chromosomes 1\n*MapBegin*\n_MarkerNumbers 2\n",
         "Can not find the key word \"_MarkerNumbers\" in map file!"},
        {"chromosome name absent", "_Chromosomes 3\n_MarkerNumbers 2 2 2\n*MapBegin*\nm C1 C2\n",
         "1 chromosome name(s) absent in map file!"},
        {"too many chromosome names", one + "*MapBegin*\nm C1 C2\n",
         "Too many chromosome names specified in map file!"},
        {"distance absent", two + "1 0 0\n2 5\n", "1 distance(s) absent in line 3 in map file!"},
        {"too many distances", two + "1 0 0\n2 5 5\n3 1 1\n",
         "Too many distances specified in line 4 in map file!"},
        {"lines past the last marker carry no distances", two + "1 0 0\n2 5 5\n3 1\n4 1\n",
         "Too many distances specified in line 5 in map file!"},
        {"distance above 200 cM", two + "1 0 0\n2 5 200.5\n",
         "Invalid distance of the 2th marker in the 2th chromosome!"},
        {"2.5 Morgans",
         "_Chromosomes 1\n_MarkerNumbers 2\n_DistanceUnit M\n*MapBegin*\nm C\n1 2.5\n",
         "Invalid distance of the 1th marker in the 1th chromosome!"},
        {"negative distance", two + "1 -1 0\n",
         "Invalid distance of the 1th marker in the 1th chromosome!"},
        {"NaN distance", two + "1 0 nan\n*MapEnd*\n",
         "Invalid distance of the 1th marker in the 2th chromosome!"},
        {"infinite distance", two + "1 0 0\n2 inf 1\n",
         "Invalid distance of the 2th marker in the 1th chromosome!"},
        // atof would read these as 0 cM, a distance the user never wrote.
        {"distance that is no number", two + "1 0 0\n2 5 n/a\n*MapEnd*\n",
         "Invalid distance of the 2th marker in the 2th chromosome!"},
        {"distance that is a sign", two + "1 0 0\n2 - 1\n*MapEnd*\n",
         "Invalid distance of the 2th marker in the 1th chromosome!"},
        {"the format's own faults come before such a slip", two + "1 0 0\n2 5 n/a\n3 1 1\n",
         "Too many distances specified in line 4 in map file!"},
        {"no table end", two + "1 0 0\n", "Can not find the key word \"*MapEnd*\"!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data fresh;
        // An accepted text yields "<no failure>", so a fault that goes unnoticed fails the
        // comparison too.
        EXPECT_EQ(failure_text([&] { readMapFile(dir.write("map.txt", c.text), fresh); }),
                  c.message);
    }
}

TEST_F(MapFile, DistanceWithTextAfterItsNumberIsNamedInOneWarning) {
    // Calls read_map on a stream because the test needs the Slips object, which collects both
    // held-back faults and warnings.
    std::istringstream in(
        "_Chromosomes 1\n_MarkerNumbers 4\n*MapBegin*\nm C1\n1 0\n2 12.5cM\n3 1q.79\n4 "
        "2\n*MapEnd*\n");
    Slips slips;
    read_map(in, d, "map.txt", slips);
    // Text after a number is only a warning, so raise() has nothing to throw.
    EXPECT_EQ(failure_text([&] { slips.raise(); }), "<no failure>");
    // One warning covers the whole map: it quotes the first such distance and counts the others,
    // here 1q.79. Its line number is that of the file, unlike the table-based count in the
    // distance faults.
    EXPECT_EQ(slips.warnings(),
              std::vector<std::string>{"map.txt:6: warning: the distance \"12.5cM\" is read as "
                                       "12.5, the number it starts with (1 more distance(s) with "
                                       "text after the number)"});
    // Reading 1q.79 stops at the q, so the value is 1 and the .79 is dropped.
    EXPECT_EQ(d.intervalLength(0, 2), 1);
}

TEST_F(MapFile, UnopenableFileNamesItself) {
    const std::string missing = dir.file("absent.map");
    EXPECT_EQ(fault_of_path(missing), "Can not open the map file \"" + missing + "\" !");
    // A directory exists, and on Linux a file stream can open one and fail only at the first read,
    // so it is checked apart from the absent file.
    EXPECT_EQ(fault_of_path(dir.path()), "Can not open the map file \"" + dir.path() + "\" !");
}

TEST_F(MapFile, HugeMarkerNumberWithShortTableAllocatesNothing) {
    // The second count is the largest 32-bit int, so adding the two counts in int would overflow.
    // A full table of doubles for the first chromosome alone would take 16 GB.
    read(
        "_Chromosomes 2\n_MarkerNumbers 2000000000 2147483647\n*MapBegin*\nm A B\n1 0 0\n2 5 "
        "6\n*MapEnd*\n");
    EXPECT_EQ(d.intervalTable[0].size(), 2u);
    EXPECT_EQ(d.intervalLength(0, 1), 5);
    // The last announced marker has no row and gets the default of 10 without being stored; the
    // next index is past the end and gives -10.
    EXPECT_EQ(d.intervalLength(0, 1999999999), 10);
    EXPECT_EQ(d.intervalLength(0, 2000000000), -10);
    // The data file cannot match such a map.
    EXPECT_EQ(load_failure("_Chromosomes 1\n_MarkerNumbers 2000000000\n*MapBegin*\nm A\n*MapEnd*\n",
                           kExampleData),
              "The total marker number are not the same in the map and data files!");
}

TEST_F(MapFile, MegabyteLinesAreReadThrough) {
    const std::string junk(1 << 20, 'x');
    // The long texts stand after the count, on a line between two keywords and as a blank line
    // inside the table. None may shift the reading: "2 5" must still supply the second marker.
    read("_Chromosomes 1 " + junk + "\n" + junk + "\n_MarkerNumbers 2\n*MapBegin*\nm A\n1 0\n" +
         std::string(1 << 20, ' ') + "\n2 5\n*MapEnd*\n");
    EXPECT_EQ(d.intervalLength(0, 1), 5);
    data fresh;
    const std::string file =
        dir.write("long.txt",
                  "_Chromosomes 1\n_MarkerNumbers 2\n*MapBegin*\nm A\n1 " + junk + "\n*MapEnd*\n");
    // Read to its end: the megabyte token is then refused as no distance.
    EXPECT_EQ(failure_text([&] { readMapFile(file, fresh); }),
              "Invalid distance of the 1th marker in the 1th chromosome!");
}

TEST_F(MapFile, RepeatedMarkerNumbersLineAppendsAndTheDataFileRefusesTheMap) {
    const std::string map =
        "_Chromosomes 1\n_MarkerNumbers 3\n_MarkerNumbers 2\n*MapBegin*\nm A\n*MapEnd*\n";
    // Accepted here although "_MarkerNumbers 3 2" on one line is refused for a single chromosome:
    // splitting the numbers over two lines gets past that check.
    read(map);
    EXPECT_EQ(d.markerNumbers, (std::vector<int>{3, 2}));
    // The five markers of the data file match the sum, yet two of them have no chromosome.
    EXPECT_EQ(load_failure(map, kExampleData),
              "The total marker number are not the same in the map and data files!");
}

}  // namespace

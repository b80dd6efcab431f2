/*
 * Checks the console step that stands before a run, with scratch directories for files and string
 * streams for the keyboard and screen. Refusals are compared as text through failure_text, with
 * "<no failure>" standing for an accepted name. The two result-name checks complement each other:
 * one compares the name with the inputs, the other asks whether it could be created, and neither
 * may touch the files it looks at.
 */
#include "app/console.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace {

// The keyword matches in any case but its value keeps its spelling, without a trailing semicolon,
// carriage return or further words. It counts as the first word of a line above *MarkerBegin*,
// takes no value from the next line, and the last one given wins.
TEST(Console, LearnModeReadsTheHeaderLikeTheDataReader) {
    const struct {
        const char* name;
        const char* text;
        const char* mode;
    } cases[] = {
        {"capitals", "_Population F2\n_Mode ENDOSPERM\n*MarkerBegin*\n", "ENDOSPERM"},
        {"kept as written", "_mode Endosperm;\r\n*MarkerBegin*\n", "Endosperm"},
        {"other value", "_MODE embryo extra\n", "embryo"},
        {"no mode", "_Population F2\n*MarkerBegin*\n", ""},
        {"mode after the header", "_Population F2\n*MARKERBEGIN*\n_Mode ENDOSPERM\n", ""},
        {"keyword inside another header line", "_Population _Mode\n_Mode EMBRYO\n", "EMBRYO"},
        {"keyword with nothing after it", "_Mode\nENDOSPERM\n", ""},
        {"last of two", "_Mode EMBRYO\n_Mode ENDOSPERM\n", "ENDOSPERM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EXPECT_EQ(learn_mode(dir.write("data.txt", c.text)), c.mode);
    }
    // A file that cannot be found gives the same empty mode as a header without one, not a
    // failure.
    TempDir dir;
    EXPECT_EQ(learn_mode(dir.file("missing.txt")), "");
}

TEST(Console, ResultNameMayNotBeAnInputFile) {
    TempDir dir;
    const std::string map = dir.write("map.txt", "map"), data = dir.write("data.txt", "data");
    // Both links have names unlike the inputs', so their cases pass when files are compared by
    // identity and fail when paths are compared as strings.
    std::filesystem::create_hard_link(map, dir.file("hard.txt"));
    std::filesystem::create_symlink(data, dir.file("soft.txt"));
    const struct {
        const char* name;
        std::string result, text;
    } cases[] = {
        {"same name", map,
         "The result file \"" + map + "\" is the map file! Please use another name."},
        {"other path", dir.path() + "/./map.txt",
         "The result file \"" + dir.path() +
             "/./map.txt\" is the map file! Please use another name."},
        {"hard link", dir.file("hard.txt"),
         "The result file \"" + dir.file("hard.txt") +
             "\" is the map file! Please use another name."},
        {"symbolic link", dir.file("soft.txt"),
         "The result file \"" + dir.file("soft.txt") +
             "\" is the data file! Please use another name."},
        {"new file", dir.file("out.txt"), "<no failure>"},
        {"empty name", "", "<no failure>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_text([&] { refuse_result_over_inputs(map, data, c.result); }), c.text);
    }
    // The check must not open its candidates for writing, which could empty an input.
    EXPECT_EQ(read_file(map), "map");
    EXPECT_EQ(read_file(data), "data");
}

// The empty name, which the check against the inputs lets through, is refused here, as are a
// directory and a path whose parent does not exist.
TEST(Console, ResultThatCanNeverBeCreatedIsRefusedBeforeTheRun) {
    TempDir dir;
    const std::string bad[] = {"", dir.path(), dir.file("no/such/dir.txt")};
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure_text([&] { refuse_uncreatable_result(name); }),
                  "Can not create the result file \"" + name + "\"!");
    }
    dir.write("old.txt", "old result");
    // An existing file is acceptable, and a bare name has no directory part to look up. The lines
    // after this loop show that asking neither empties the old file nor creates the new one.
    for (const std::string& name : {dir.file("new.txt"), dir.file("old.txt"), std::string("x.txt")})
        EXPECT_EQ(failure_text([&] { refuse_uncreatable_result(name); }), "<no failure>");
    EXPECT_EQ(read_file(dir.file("old.txt")), "old result");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
}

// The first argument matters as one against more than one; the flag then picks within that pair.
TEST(Console, VariantFollowsEnvironmentsAndEpistasis) {
    EXPECT_EQ(choose_variant(1, false), Variant::kSingleLocus);
    EXPECT_EQ(choose_variant(1, true), Variant::kEpistasis);
    EXPECT_EQ(choose_variant(2, false), Variant::kEnvironment);
    EXPECT_EQ(choose_variant(5, true), Variant::kEpistasisEnvironment);
}

TEST(Console, NamesAreWordsAndTheExitPromptDropsPendingInput) {
    std::istringstream in("  map.txt\tdata.txt result.txt rest of line\nnext line\n");
    std::ostringstream out;
    EXPECT_EQ(ask_name(in, out, "A: "), "map.txt");
    EXPECT_EQ(ask_name(in, out, "B: "), "data.txt");
    EXPECT_EQ(ask_name(in, out, "C: "), "result.txt");
    // Still pending here are " rest of line" and "next line". Left in the stream, they would
    // satisfy the wait at once.
    wait_for_key(in, out);
    EXPECT_EQ(out.str(), "A: B: C: Press any key to exit!\n");
    EXPECT_TRUE(in.eof());  // everything pending was dropped before the wait
    EXPECT_EQ(ask_name(in, out, ""), "");
}

}  // namespace

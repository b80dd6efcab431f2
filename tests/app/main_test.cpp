// The built program, run in a fresh directory with its answers piped in.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Starts the built binary through the shell in a temporary directory, then checks its exit status,
// its console text and the files it leaves behind. run_program plays the dialogue with answers on
// standard input and merges both output streams, while run_command passes arguments and keeps the
// streams apart. Both delete their capture files, so one directory can serve several runs, but a
// settings file stays and shapes the next run. Tests that need particular settings therefore write
// brenvolant.conf before the first run.
struct ProgramRun {
    int status;
    std::string output;
};

ProgramRun run_program(const TempDir& dir, const std::string& answers) {
    dir.write("answers.in", answers);
    // The cd comes first, so answers.in, console.out and the names given as answers all resolve
    // inside the temporary directory.
    const std::string command = "cd '" + dir.path() +
                                "' && '" BRV_BINARY_DIR
                                "/brenvolant' < answers.in > console.out 2>&1";
    const int raw = std::system(command.c_str());
    // An exit code keeps only its low eight bits, so a program ending with -1 is seen here as 255.
    // The value -1000 lies outside 0 to 255 and cannot match an expected status.
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
    const std::string output = read_file(dir.file("console.out"));
    // The answers and the capture go away after each run, so only files the program made or the
    // test wrote remain.
    std::filesystem::remove(dir.file("answers.in"));
    std::filesystem::remove(dir.file("console.out"));
    return {status, output};
}

// The program with arguments and no standard input; standard output and error apart.
struct CommandRun {
    int status;
    std::string out, err;
};

CommandRun run_command(const TempDir& dir, const std::string& arguments) {
    // The arguments are not quoted, so the shell splits them at blanks: "--threads 0 m d r"
    // arrives as five words. With /dev/null as input, a run that wrongly waited for an answer
    // meets end of input at once instead of hanging.
    const std::string command = "cd '" + dir.path() + "' && '" BRV_BINARY_DIR "/brenvolant' " +
                                arguments + " < /dev/null > stdout.txt 2> stderr.txt";
    const int raw = std::system(command.c_str());
    // Both captures must be read before they are removed below.
    CommandRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000, read_file(dir.file("stdout.txt")),
                   read_file(dir.file("stderr.txt"))};
    std::filesystem::remove(dir.file("stdout.txt"));
    std::filesystem::remove(dir.file("stderr.txt"));
    return run;
}

// A final newline adds no empty last line, so back() is the last printed line, while blank lines
// inside the text are kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives an empty vector, on
// which back() must not be called.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::string kStars(74, '*');
// Answers from a file are not echoed, so the three prompts stand directly one after the other,
// each bringing its own leading newline.
const std::string kPrompts =
    "\nPlease input the map file: \nPlease input the data file: "
    "\nPlease input a filename to save result: ";

// Compared byte for byte with the file the program writes, so spelling, blank lines and the final
// newline all count. A change to the program's default text must be repeated here.
const char* const kDefaultFile = R"(###############################
# Config file of Brenvolant
###############################

#############################################
Configuration for Linkage Group Construction
#############################################
# Significant level (SL) for filtering markers
_SL_filter_marker 0.05

# Map function used for linkage group construction, 0 for haldane and 1 for kosambi
_map_function 1

# Grouping criteria, 0 for p value and 1 for distance
_grouping_criteria 0

# The significant level (SL) for grouping
_SL_grouping 0.05

# The critical distance for grouping, unit cM
_critical_distance 50

# If the marker number of a linkage group less than the following critical number, the linkage will be removed
_critical_marker_number 3

#############################
Configuration for QTL Mapping
#############################
# Whether map epistasis, 1 for yes and 0 for no
_map_epistasis 1

# Whether map AD, DA and DD effects in F2 or IF2 population, 1 for yes and 0 for no
_map_high_order_epistasis 1

# Whether do 2-dimensional scan to detect epistatic QTLs without main effects, 1 for yes and 0 for no
_2D_scan 1

# Experimetal-wise significant level (SL) in candidate marker (or marker interaction) detection
_SL_marker 0.05

# Define a window adjacent to the testing interval (one for each direction)
# Within the window, no marker will be selected as cofactor (unit cM)
_test_window 10

# The space between two adjacent test point in genome scan (unit cM)
_walk_speed 1

# Define a window to distinguish two adjacent test statistic peaks whether they are two QTLs or not
_filter_window 10

# Experimetal-wise significant level (SL) in putative QTL (or epistasis) detection
_SL_QTL 0.05

# The times of permutation shuffling, 0 indicate not doing permutation
_Permutation_times 1000

# The Gibbs sampling size of MCMC procedure
_Gibbs_sample_size 20000

# Predict superior genotypes based on QTL effects, 1 for yes and 0 for no
_superior_genotype_prediction 1

# The threshold probabilty to present significant QTL effects
_SL_effect 0.05

# Show the F values when doing the genome search, 1 for yes and 0 for no
_show_F_value 1

# Show the all peaks when doing the genome search, 1 for yes and 0 for no
_show_all_peaks 0

# Specifies the maximum number of decimal places to display value in the output
_max_decimal 4
)";

class Program : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so an unbuilt program gives this
    // one message instead of many confusing ones.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(BRV_BINARY_DIR "/brenvolant"))
            << "the program is built by the default target; build it before these tests";
    }
};

TEST_F(Program, WithoutSettingsFileWritesDefaultsThenGreetsAndAsks) {
    TempDir dir;
    const ProgramRun run = run_program(dir, "missing-map.txt missing-data.txt out.txt\n");
    EXPECT_EQ(read_file(dir.file("brenvolant.conf")), kDefaultFile);

    const std::vector<std::string> lines = lines_of(run.output);
    // Fatal, because the fixed indexes below would read past the end of a shorter output.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], kStars);
    EXPECT_EQ(lines[1], std::string(21, ' ') + "Brenvolant-Seed-1.0");
    EXPECT_FALSE(lines[2].empty());
    EXPECT_FALSE(lines[3].empty());
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5],
              "You can do some settings in \"brenvolant.conf\" in the current directory.");
    EXPECT_EQ(lines[6], kStars);
    // Only the second row of stars is followed by an empty line, so the search skips the one above
    // the title. The 74 stars and their newline make 75 characters, and the next newline is
    // already the first character of kPrompts. If both texts were absent, npos + 75 would wrap to
    // 74 and the comparison would still fail.
    EXPECT_EQ(run.output.find(kPrompts), run.output.find(kStars + "\n\n") + 75);
    // The missing map file fails the run: its message, the exit prompt, status -1.
    EXPECT_EQ(lines.back(), "Press any key to exit!");
    EXPECT_EQ(run.status, 255);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt")));
}

TEST_F(Program, DeletedSettingsFileIsRecreatedAndExistingOneIsKept) {
    TempDir dir;
    dir.write("brenvolant.conf", "_SL_QTL 0.01\n");
    // No names are needed: the settings file is dealt with before the prompts, so even a run that
    // then fails shows whether it was kept or created.
    run_program(dir, "");
    EXPECT_EQ(read_file(dir.file("brenvolant.conf")), "_SL_QTL 0.01\n");
    std::filesystem::remove(dir.file("brenvolant.conf"));
    run_program(dir, "");
    EXPECT_EQ(read_file(dir.file("brenvolant.conf")), kDefaultFile);
}

TEST_F(Program, BadSettingsFileStopsBeforeTheBanner) {
    const struct {
        const char* conf;
        const char* message;
    } cases[] = {
        {"_SL_QTL 0.5\n", "Invalid option after \"_SL_QTL\" in the config file!"},
        {"_show_F_value 2\n", "Invalid option after \"_show_F_value\" in the config file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        TempDir dir;
        dir.write("brenvolant.conf", c.conf);
        const ProgramRun run = run_program(dir, "map.txt data.txt out.txt\n");
        // Equality with the whole output, not a search in it, is what proves that neither the
        // banner nor a prompt was printed first.
        EXPECT_EQ(run.output, std::string(c.message) + "\nPress any key to exit!\n");
        EXPECT_EQ(run.status, 255);
    }
}

TEST_F(Program, UncreatableSettingsFileIsReported) {
    // A new directory for each case, since both put something different under the same name.
    for (const bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "a directory of that name" : "a link into no folder");
        TempDir dir;
        if (directory) {
            std::filesystem::create_directory(dir.file("brenvolant.conf"));
        } else {
            // The link's target lies in a folder that does not exist, so a check that follows the
            // link finds nothing there and opening it for writing fails too. Unlike a permission
            // bit, this also holds for the superuser.
            std::filesystem::create_symlink("no/such/dir", dir.file("brenvolant.conf"));
        }
        const ProgramRun run = run_program(dir, "");
        EXPECT_EQ(run.output,
                  "Can not create the configuration file \"brenvolant.conf\"!\n"
                  "Press any key to exit!\n");
        EXPECT_EQ(run.status, 255);
    }
}

TEST_F(Program, UnreadableSettingsFileIsLeftAsItIs) {
    TempDir dir;
    const std::string mine = "_SL_QTL 0.01\n";
    dir.write("brenvolant.conf", mine);
    // This replaces all permission bits, leaving the file writable but not readable. A program
    // that took "cannot read" for "not there" could overwrite it with the defaults, which the last
    // check would show.
    std::filesystem::permissions(dir.file("brenvolant.conf"), std::filesystem::perms::owner_write);
    // The superuser can open the file in spite of its bits, and then the case cannot be set up.
    if (std::ifstream(dir.file("brenvolant.conf")))
        GTEST_SKIP() << "read permission is not enforced for this user";
    const ProgramRun run = run_program(dir, "");
    EXPECT_EQ(run.output,
              "Can not read the configuration file \"brenvolant.conf\"!\n"
              "Press any key to exit!\n");
    EXPECT_EQ(run.status, 255);
    // Reading has to be allowed again before the test itself can compare the content.
    std::filesystem::permissions(dir.file("brenvolant.conf"), std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(read_file(dir.file("brenvolant.conf")), mine);
}

TEST_F(Program, ThreeNamesOnOneLineAnswerAllPrompts) {
    TempDir dir;
    // An empty settings file is accepted, and having it in place from the start gives all the runs
    // below the same starting state.
    dir.write("brenvolant.conf", "");
    const ProgramRun one_line = run_program(dir, "m.txt d.txt r.txt\n");
    // Blank lines, leading spaces and tabs between the names must not count as answers. None of
    // the files exists, so what is compared is the complete text of two failing runs.
    const ProgramRun three_lines = run_program(dir, "m.txt\n\n  d.txt\n\tr.txt\n");
    EXPECT_NE(one_line.output.find(kPrompts), std::string::npos);
    EXPECT_EQ(one_line.output, three_lines.output);
    EXPECT_EQ(one_line.status, three_lines.status);
    // Input that ends early leaves the remaining names empty and still ends the run.
    const ProgramRun short_input = run_program(dir, "m.txt");
    EXPECT_NE(short_input.output.find(kPrompts), std::string::npos);
    EXPECT_EQ(lines_of(short_input.output).back(), "Press any key to exit!");
}

TEST_F(Program, RefusesToWriteTheResultOverAnInputFile) {
    TempDir dir;
    dir.write("brenvolant.conf", "");
    // The long directory name checks that a name of over 1023 characters arrives whole.
    std::string deep = "sub";
    while (deep.size() < 1100) deep += "/directory-level";
    std::filesystem::create_directories(dir.file(deep));
    const std::string map = deep + "/map.txt";
    const std::string map_text = read_file(BRV_SOURCE_DIR "/examples/map.txt");
    const std::string data_text = read_file(BRV_SOURCE_DIR "/examples/data.txt");
    dir.write(map, map_text);
    dir.write("data.txt", data_text);
    dir.write("faulty.txt", "map text");
    // The target is relative to the link's own folder, so the link leads to data.txt. The names
    // differ, and only a check of which file is meant can notice the clash.
    std::filesystem::create_symlink("data.txt", dir.file("link.txt"));
    const struct {
        std::string answers, message;
    } cases[] = {
        {map + " data.txt " + map,
         "The result file \"" + map + "\" is the map file! Please use another name."},
        {map + " data.txt ./link.txt",
         "The result file \"./link.txt\" is the data file! Please use another name."},
        // The files are read first: a faulty one gets its own message.
        {"faulty.txt data.txt faulty.txt",
         "Can not find the keyword \"_Chromosomes\" in map file!"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = run_program(dir, c.answers + "\n");
        // The message must follow the prompts directly, so nothing about an analysis may be
        // printed between them. The banner before the prompts is not compared.
        EXPECT_NE(run.output.find(kPrompts + c.message + "\nPress any key to exit!\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.status, 255);
    }
    // The refusal only counts if the inputs survived, so their content is compared after all the
    // cases have run.
    EXPECT_EQ(read_file(dir.file(map)), map_text);
    EXPECT_EQ(read_file(dir.file("data.txt")), data_text);
    EXPECT_EQ(read_file(dir.file("faulty.txt")), "map text");
}

TEST_F(Program, CommandLineOptionsGiveTheirTextAndStatus) {
    // Status 2 marks a faulty command line, apart from the 255 of a run that failed. A request for
    // help is answered with 0 even when file names are incomplete.
    const struct {
        const char* arguments;
        int status;
        const char* out;  // found in standard output ("" for none at all)
        const char* err;  // found in standard error ("" for none at all)
    } cases[] = {
        {"--help", 0, "Usage: brenvolant [--threads N] MAP DATA RESULT", ""},
        {"map.txt --help", 0, "Usage: brenvolant", ""},
        {"--version", 0, "Brenvolant-Seed-1.0\n", ""},
        {"--frobnicate m d r", 2, "", "unknown option \"--frobnicate\""},
        {"m.txt d.txt", 2, "", "three file names are needed (map, data, result), 2 given"},
        {"--threads", 2, "", "--threads needs a number"},
        {"--threads 0 m d r", 2, "", "--threads needs a whole number from 1 to 4096, not \"0\""},
        {"--threads=2x m d r", 2, "", "not \"2x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        TempDir dir;
        const CommandRun run = run_command(dir, c.arguments);
        EXPECT_EQ(run.status, c.status);
        // Searching for "" succeeds in any text, so the search below would accept unexpected
        // output; a stream meant to stay silent needs this comparison as well.
        if (*c.out == '\0') {
            EXPECT_EQ(run.out, "");
        }
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        if (*c.err == '\0') {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // A faulty command line shows the usage on standard error, and nothing is run.
        if (c.status == 2) {
            EXPECT_NE(run.err.find("Usage: brenvolant"), std::string::npos);
        }
        // The settings file is created early in a normal run, so its absence shows that help,
        // version and faulty command lines all end before that.
        EXPECT_FALSE(std::filesystem::exists(dir.file("brenvolant.conf")));
    }
}

// The bundled example, once through the dialogue and once from the command line.
TEST_F(Program, CommandLineRunWritesTheDialoguesResultWithoutPromptsOrKey) {
    TempDir dir;
    // The settings are copied too, so that both runs work with the same ones.
    for (const char* name : {"map.txt", "data.txt", "brenvolant.conf"}) {
        std::filesystem::copy_file(BRV_SOURCE_DIR "/examples/" + std::string(name), dir.file(name));
    }
    const ProgramRun dialogue = run_program(dir, "map.txt data.txt dialogue.txt\n");
    ASSERT_EQ(dialogue.status, 0) << dialogue.output;
    // The option stands between the names on purpose: it may appear anywhere and must not be
    // counted as a file. Two threads must also give the same result file as the dialogue run,
    // which names no thread count.
    const CommandRun command = run_command(dir, "map.txt data.txt --threads 2 command.txt");
    ASSERT_EQ(command.status, 0) << command.out << command.err;

    const std::string result = read_file(dir.file("dialogue.txt"));
    // Makes sure the comparison below is between real results and not, say, two empty files.
    EXPECT_NE(result.find("_QTL_effect"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("command.txt")), result);
    std::string expected = dialogue.output;
    // What remains after taking out the prompts and the closing line is the text both ways of
    // running share. The results have different names, so this text must not contain them. If the
    // prompts were absent, erase would throw and the test would fail.
    expected.erase(expected.find(kPrompts), kPrompts.size());
    const std::string exit_prompt = "Press any key to exit!\n";
    ASSERT_EQ(expected.substr(expected.size() - exit_prompt.size()), exit_prompt);
    expected.resize(expected.size() - exit_prompt.size());
    EXPECT_EQ(command.out, expected);
    EXPECT_EQ(command.err, "");

    // A failure: its message on standard error, status 255, no exit prompt.
    const CommandRun failed = run_command(dir, "missing.txt data.txt r.txt");
    // The same status as a failed dialogue run, so scripts can tell it from the 2 of a faulty
    // command line.
    EXPECT_EQ(failed.status, 255);
    EXPECT_EQ(failed.out.find("Press any key"), std::string::npos);
    EXPECT_NE(failed.err.find("missing.txt"), std::string::npos) << failed.err;
}

}  // namespace

// The built program on defective copies of the bundled example: each slip gives its message on
// standard output, a line on standard error that says where it stands, and status 255.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// What one run left behind. A status of -1000 means the shell did not exit normally, a value no
// exit status can take. In run_example err also carries the result file after a \x01 byte; in
// run_in it is standard error alone.
struct ProgramOutput {
    int status;
    std::string out, err;
};

// Runs the program in a fresh directory and answers its three name prompts from one line of
// standard input. The cd lets the files go by bare names, so the expected messages can say
// "data.txt:12" whatever the directory is called.
ProgramOutput run_example(const std::string& map, const std::string& data,
                          const std::string& settings) {
    TempDir dir;
    dir.write("map.txt", map);
    dir.write("data.txt", data);
    dir.write("brenvolant.conf", settings);
    dir.write("answers.in", "map.txt data.txt result.txt\n");
    const std::string command = "cd '" + dir.path() +
                                "' && '" BRV_BINARY_DIR
                                "/brenvolant' < answers.in > out.txt 2> err.txt";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit status, so it has to be unpacked. The \x01
    // byte lets one comparison of err cover both the diagnostics and the result file, and tests
    // that need one part cut at it.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000, read_file(dir.file("out.txt")),
            read_file(dir.file("err.txt")) + "\x01" + read_file(dir.file("result.txt"))};
}

// Three lines: the misspelt-setting test appends a fourth and expects its warning at
// brenvolant.conf:4, so a line added here moves that number.
const std::string kSettings = "_map_epistasis 0\n_Permutation_times 100\n_Gibbs_sample_size 1000\n";

std::string example(const char* name) {
    return read_file(std::string(BRV_SOURCE_DIR "/examples/") + name);
}

// Changes the first occurrence alone. A missing text throws, since otherwise the case would run on
// an undamaged example and fail for a misleading reason.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("the example lacks " + from);
    return text.replace(at, from.size(), to);
}

// The text with every line strictly between the lines begin and end passed through edit.
std::string edited_block(const std::string& text, const std::string& begin, const std::string& end,
                         const std::function<std::string(const std::string&, int)>& edit) {
    // The order of the three tests in the loop keeps both marker lines out of edit: the end is
    // seen before the edit, the begin after it. The line after begin therefore gets number 0, the
    // next 1. Markers must equal the whole line, which keeps "*MarkerBegin*" apart from
    // "*Ma_MarkerBegin*".
    std::istringstream in(text);
    std::string out, line;
    int inside = -1;  // -1 before the block, then the number of the line within it
    for (bool done = false; std::getline(in, line);) {
        // Once the end has been seen the block cannot open again. An end line standing before the
        // begin would also set done, and nothing would be edited.
        if (!done && line == end) done = true, inside = -1;
        if (inside >= 0) line = edit(line, inside++);
        if (!done && line == begin) inside = 0;
        out += line + '\n';
    }
    return out;
}

// Every record of the block after its header line with every genotype replaced by code.
std::string all_genotypes(const std::string& text, const std::string& begin, const std::string& end,
                          char code) {
    // Each word after the name counts as one genotype, the last with its semicolon attached: "S1 A
    // H B;" with code H becomes "S1 H H H;". The number of genotypes stays right, so the program
    // gets past its count checks to the one under test.
    return edited_block(text, begin, end, [code](const std::string& line, int k) {
        if (k == 0) return line;  // the header
        std::istringstream tokens(line);
        std::string name, token, out;
        tokens >> name;
        out = name;
        while (tokens >> token) out += std::string(" ") + code;
        return out + ";";
    });
}

// The trait values of every trait line from the (keep + 1)th on replaced by ".".
std::string values_missing_after(const std::string& text, int keep) {
    return edited_block(text, "*TraitBegin*", "*TraitEnd*", [keep](const std::string& line, int k) {
        if (k <= keep) return line;
        return line.substr(0, line.rfind(' ')) + " .;";
    });
}

// 1-based number of the first line that equals line.
int line_number(const std::string& text, const std::string& line) {
    // The comparison takes the whole line, so a change of spacing in the example ends in the
    // exception rather than a wrong number.
    std::istringstream in(text);
    int n = 1;
    for (std::string l; std::getline(in, l); ++n)
        if (l == line) return n;
    throw std::logic_error("the example lacks the line " + line);
}

// Splits at white space alone, so a record's semicolon stays on its last word. The edits below
// rely on this: they either write it back with the new value or strip it on purpose.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The text with line n (1-based) passed through edit, which sees its words.
std::string with_line(const std::string& text, int n,
                      const std::function<std::string(std::vector<std::string>)>& edit) {
    // Only line n is rebuilt from its words; the others keep their spacing. A number outside the
    // text changes nothing and raises no error.
    std::istringstream in(text);
    std::string out, line;
    for (int k = 1; std::getline(in, line); ++k)
        out += (k == n ? edit(words_of(line)) : line) + '\n';
    return out;
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    return line;
}

// The place as standard error gives it: file name, colon and the line counted from the top of the
// file.
std::string at(int n) {
    return "data.txt:" + std::to_string(n);
}

// The place is expected last on standard error, after whatever progress was written there.
// Trailing newlines go first, or the last line would be empty.
std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

// Each case damages one thing in an otherwise good example. Places are computed from the example's
// own lines, so lines added above a block do not break the expectations.
TEST(DefectiveInput, EachSlipGivesItsMessageWhereItStandsAndStatus255) {
    const std::string map = example("map.txt"), data = example("data.txt");
    // Lines of the example: the second trait line, the third seed line, the marker codes.
    const int trait_header = line_number(data, "ma ind gen weight;");
    const int trait_2 = trait_header + 2;
    const int seed_header = line_number(data, "*MarkerBegin*") + 1;
    const int seed_3 = seed_header + 3;
    const int codes = line_number(data, "_MarkerCode P1=A P2=B F1=H");
    std::istringstream lines(data);
    std::string header;
    // Reads up to and including the header of the seed block, which is then what header holds.
    for (int k = 0; k < seed_header; ++k) std::getline(lines, header);
    // Word 0 heads the name column, so word 11 is the eleventh marker, and the same index in a
    // seed's record is its genotype.
    const std::string eleventh = words_of(header)[11];

    // Puts v in the second trait record and restores the semicolon that was part of the replaced
    // word. With "22,3450" the comma separates items, so the record holds one value too many
    // rather than an invalid number.
    auto value = [&](const std::string& v) {
        return with_line(data, trait_2, [&](std::vector<std::string> w) {
            w.back() = v + ";";
            return joined(w);
        });
    };
    const char* const value_hint =
        ": a missing value is written \".\" or NA, and a number in decimal or exponent "
        "notation with a decimal point";
    const char* const record_hint =
        ": each record ends with \";\"; items are separated by blanks, tabs, commas or "
        "semicolons";
    // This text carries no file and line, because it speaks of the data as a whole and not of one
    // record.
    const std::string informs_nothing =
        "at every marker all mothers and seeds of one generation fall in one genotype class, so "
        "nothing segregates";
    // message is looked for on standard output and where must be the last line of standard error;
    // an empty where leaves that line unchecked. The value 1e155 is a finite double, but its
    // square, 1e310, is beyond the largest, about 1.8e308. The extra trait line is inserted in
    // front of *TraitEnd*, so it stands at the number that line had in the undamaged text.
    const struct {
        const char* name;
        std::string map, data;
        std::string message;
        std::string where;  // the line on standard error
    } cases[] = {
        {"trait value n/a", map, value("n/a"),
         "Invalid trait value \"n/a\" in trait data line 2 in data file!",
         at(trait_2) + value_hint},
        {"decimal comma", map, value("22,3450"),
         "Too many trait data specified in line 2 in data file!", at(trait_2) + record_hint},
        {"missing genotype as -", map,
         with_line(data, seed_3,
                   [](std::vector<std::string> w) {
                       // A dash is an ordinary word, so the record keeps its length and the slip
                       // shows as an unknown code, not as a wrong count.
                       w[11] = "-";
                       return joined(w);
                   }),
         "Invalid genotype type of marker \"" + eleventh + "\" from ind. S3 in data file!",
         at(seed_3) +
             ": a genotype is one of the codes of \"_MarkerCode\" (A, B, H), or \".\" when it "
             "is missing"},
        {"record without its semicolon", map,
         with_line(data, seed_3,
                   [](std::vector<std::string> w) {
                       // Without its semicolon the record runs on into the next line, whose words
                       // then count as more genotypes of S3. That is why the message speaks of too
                       // many data, and the hint of the semicolon.
                       w.back().pop_back();
                       return joined(w);
                   }),
         "Too many marker data of ind. S3 specified in data file!", at(seed_3) + record_hint},
        {"a code given twice", map,
         with_line(data, codes,
                   [](std::vector<std::string>) { return "_MarkerCode P1=A P2=B P2=B F1=H"; }),
         "The marker code \"B\" is given twice in data file!",
         at(codes) + ": the codes of P1, P2 and F1 must differ, and \".\" is kept for a missing "
                     "genotype"},
        {"value whose square overflows", map, value("1e155"),
         "Too large trait value \"1e155\" in trait data line 2 in data file!",
         at(trait_2) + ": the squares of a trait's values must sum to less than 1e200"},
        {"no observed value", map, values_missing_after(data, 0),
         "No observed value of trait \"weight\" in data file!",
         at(trait_header) + ": every value of the trait is missing (\".\" or NA)"},
        {"map line short of a distance",
         with_line(map, line_number(map, "Marker Chr1 Chr2 Chr3") + 3,
                   [](std::vector<std::string> w) {
                       w.pop_back();
                       return joined(w);
                   }),
         data, "1 distance(s) absent in line 4 in map file!",
         "map.txt:" + std::to_string(line_number(map, "Marker Chr1 Chr2 Chr3") + 3) +
             ": items are separated by blanks, tabs, commas or semicolons"},
        {"every mother alike", map, all_genotypes(data, "*Ma_MarkerBegin*", "*Ma_MarkerEnd*", 'A'),
         "No informative marker for trait \"weight\" in data file!", informs_nothing},
        {"every genotype alike", map,
         all_genotypes(all_genotypes(data, "*Ma_MarkerBegin*", "*Ma_MarkerEnd*", 'H'),
                       "*MarkerBegin*", "*MarkerEnd*", 'H'),
         "No informative marker for trait \"weight\" in data file!", informs_nothing},
        {"no end of the trait block", map, replaced(data, "*TraitEnd*", ""),
         "Can not find the key word \"*TraitEnd*\" in data file!",
         at(trait_header - 1) +
             ": the block that begins here has no *TraitEnd* (spelt with its stars) before the "
             "end of the file"},
        {"one trait line more than _Observations says", map,
         replaced(data, "*TraitEnd*", "M1 S1 BC2 1.5;\n*TraitEnd*"),
         "Too many trait data lines specified in data file!",
         at(line_number(data, "*TraitEnd*")) +
             ": \"_Observations\" is the number of trait lines below the header; each record "
             "ends with \";\""},
        {"five observed values", map, values_missing_after(data, 5),
         "Too few observed values (5) of trait \"weight\" for its model of 9 columns!", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOutput run = run_example(c.map, c.data, kSettings);
        EXPECT_EQ(run.status, 255);
        // The name prompts come first on standard output, so the message is searched for. The exit
        // prompt must follow it directly, with nothing in between.
        EXPECT_NE(run.out.find(c.message + "\nPress any key to exit!\n"), std::string::npos)
            << run.out;
        // Cuts off the result file that run_example appended, which would otherwise supply the
        // last line.
        const std::string err = run.err.substr(0, run.err.find('\x01'));
        if (!c.where.empty()) {
            EXPECT_EQ(last_line(err), c.where);
        }
        EXPECT_EQ(err.find("nan"), std::string::npos);
    }
}

TEST(DefectiveInput, NaAndByteOrderMarksReadAsTheirPlainForms) {
    const std::string map = example("map.txt"), data = example("data.txt");
    const int trait_2 = line_number(data, "ma ind gen weight;") + 2;
    auto value = [&](const std::string& v) {
        return with_line(data, trait_2, [&](std::vector<std::string> w) {
            w.back() = v + ";";
            return joined(w);
        });
    };
    const ProgramOutput plain = run_example(map, value("."), kSettings);
    // The later runs are compared with this one, so its failure ends the test: two runs failing
    // alike would also agree.
    ASSERT_EQ(plain.status, 0);
    const ProgramOutput na = run_example(map, value("NA"), kSettings);
    EXPECT_EQ(na.status, 0);
    EXPECT_EQ(na.err, plain.err);  // no warning either way, and the same result file
    const std::string bom = "\xEF\xBB\xBF";
    // All three inputs start with the UTF-8 mark. Were it kept as text it would stick to the first
    // word of each file and hide a keyword there. The equal err covers warnings and result file
    // together.
    const ProgramOutput marked = run_example(bom + map, bom + value("."), bom + kSettings);
    EXPECT_EQ(marked.status, 0);
    EXPECT_EQ(marked.out, plain.out);
    EXPECT_EQ(marked.err, plain.err);
}

TEST(DefectiveInput, MisspeltSettingChangesNothingButWarnsOnce) {
    const std::string map = example("map.txt"), data = example("data.txt");
    const ProgramOutput plain = run_example(map, data, kSettings);
    // Appended last, the unknown name leaves the settings above it in force, so output and result
    // must equal those of the plain run.
    const ProgramOutput typo = run_example(map, data, kSettings + "_Permutaton_times 500\n");
    EXPECT_EQ(typo.status, 0);
    EXPECT_EQ(typo.out, plain.out);
    const std::string plain_err = plain.err.substr(0, plain.err.find('\x01'));
    const std::string typo_err = typo.err.substr(0, typo.err.find('\x01'));
    // The warning has to be the first line, ahead of any progress; the cut keeps its newline so
    // that the whole line is compared.
    EXPECT_EQ(typo_err.substr(0, typo_err.find('\n') + 1),
              "brenvolant.conf:4: warning: \"_Permutaton_times\" is no setting and is ignored; did "
              "you mean \"_Permutation_times\"?\n");
    // The rest of standard error is the progress line, and the result file is the same.
    EXPECT_EQ(typo.err.substr(typo.err.find('\x01')), plain.err.substr(plain.err.find('\x01')));
    // Shows that the undamaged settings warn of nothing, so the warning above comes from the added
    // line.
    EXPECT_EQ(plain_err.find("warning"), std::string::npos);
}

// The program in dir with the example, its own settings file left as dir holds it.
ProgramOutput run_in(const TempDir& dir, const std::string& before = "timeout 60") {
    // The names go as arguments here, not through the prompts. before is put unquoted in front of
    // the program, so it may hold shell commands as well as a wrapper. The default stops a hanging
    // run after 60 seconds with status 124, which the expected 255 tells apart from a refusal.
    dir.write("map.txt", example("map.txt"));
    dir.write("data.txt", example("data.txt"));
    const std::string command = "cd '" + dir.path() + "' && " + before + " '" + BRV_BINARY_DIR +
                                "/brenvolant' map.txt data.txt result.txt > out.txt 2> err.txt";
    // The whole command stands in double quotes for the inner shell, so neither before nor the
    // paths may contain a double quote.
    const int raw = std::system(("sh -c \"" + command + "\"").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000, read_file(dir.file("out.txt")),
            read_file(dir.file("err.txt"))};
}

// The old result is written by the test, outside the limit, and is 1501 bytes long. In the
// 512-byte units of a POSIX shell the limit is 1024 bytes for each file the program writes. Going
// over it raises SIGXFSZ, which by default kills the process, so status 255 and the message also
// show that the program outlives the signal and reports the failed write.
TEST(DefectiveInput, FailedWriteUnderASizeLimitKeepsTheOldResultWhole) {
    TempDir dir;
    dir.write("brenvolant.conf", kSettings);
    const std::string old = std::string(1500, 'o') + "\n";
    dir.write("result.txt", old);
    const ProgramOutput run = run_in(dir, "ulimit -f 2; timeout 60");
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("Can not write the result file \"result.txt\"!"), std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(dir.file("result.txt")), old);
    // Nothing with "tmp" in its name may remain beside the result after the failure.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << entry.path();
}

TEST(DefectiveInput, TerminatedRunEndsAsAFailedWriteAndKeepsTheOldResult) {
    TempDir dir;
    // Long enough to be still running when the signal comes.
    dir.write(
        "brenvolant.conf",
        "_map_epistasis 1\n_Permutation_times 5000\n_Gibbs_sample_size 50000\n_walk_speed 0.1\n");
    dir.write("result.txt", "old result\n");
    // timeout sends SIGTERM after one second. With --preserve-status it passes on the program's
    // own status instead of 124, so 255 here means the program handled the signal; dying of it
    // would show as 143.
    const ProgramOutput run = run_in(dir, "timeout --preserve-status -s TERM 1");
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("Can not write the result file \"result.txt\"!\n"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("result.txt")), "old result\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << entry.path();
}

TEST(DefectiveInput, SettingsFileIsNoResultAndAFifoIsUnreadable) {
    TempDir dir;
    dir.write("brenvolant.conf", kSettings);
    dir.write("map.txt", example("map.txt"));
    dir.write("data.txt", example("data.txt"));
    // Spelt out because run_in always names result.txt as the result, and here the settings file
    // takes that place.
    const std::string command =
        "cd '" + dir.path() +
        "' && '" BRV_BINARY_DIR
        "/brenvolant' map.txt data.txt brenvolant.conf > out.txt 2> err.txt";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 255);
    // The whole of standard error is compared, so the refusal must come before any progress is
    // written, and the file must still hold its settings afterwards.
    EXPECT_EQ(read_file(dir.file("err.txt")),
              "The result file \"brenvolant.conf\" is the settings file! Please use another "
              "name.\n");
    EXPECT_EQ(read_file(dir.file("brenvolant.conf")), kSettings);

    // mkfifo fails on a name already in use, so the regular file has to go first.
    std::filesystem::remove(dir.file("brenvolant.conf"));
    ASSERT_EQ(mkfifo(dir.file("brenvolant.conf").c_str(), 0644), 0);
    const ProgramOutput run = run_in(dir);  // would wait for a writer forever
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Can not read the configuration file \"brenvolant.conf\"!\n");
}

}  // namespace

/*
 * Turns the program's arguments into one CommandLine value and holds the usage text. Words are
 * read from left to right, and the first help, version or faulty option settles the outcome at
 * once, so what follows it is not looked at. File names are only collected on the way and counted
 * after the last word. Errors are returned in the value, not thrown; main prints them with the
 * usage text and exits with 2.
 */
#include "app/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Threads beyond this are surely a typing error; the machine's own limit is applied later.
constexpr long kMaxThreads = 4096;

// Demanding a digit first shuts out what strtol would accept: leading blanks and a sign, as in "
// 8" or "+8". threads is written only on success.
bool parse_thread_count(const std::string& text, int& threads) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // errno reveals a number too large for long, and *end a tail as in "8x". 0 is refused too, as
    // it stands for "not given" in CommandLine. The upper limit also keeps the cast to int
    // lossless.
    if (errno != 0 || *end != '\0' || value < 1 || value > kMaxThreads) return false;
    threads = static_cast<int>(value);
    return true;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine line;
    std::vector<std::string> names;
    bool options_done = false;
    auto fail = [&line](const std::string& error) {
        line.action = CommandLine::kUsageError;
        line.error = error;
        return line;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // An empty word and a lone "-" count as names; after "--" so does a word like "--help".
        if (options_done || word.size() < 2 || word[0] != '-') {
            names.push_back(word);
        } else if (word == "--") {
            options_done = true;
        } else if (word == "--help" || word == "-h") {
            line.action = CommandLine::kHelp;
            return line;
        } else if (word == "--version") {
            line.action = CommandLine::kVersion;
            return line;
        } else if (word == "--threads" || word.rfind("--threads=", 0) == 0) {
            std::string value;
            if (word == "--threads") {
                if (i + 1 == argc) return fail("--threads needs a number");
                // Stepping i keeps the number from being read again as a file name. The next word
                // is taken whatever it is, so "--threads --help" is an error, not a call for help.
                value = argv[++i];
            } else {
                // 10 is the length of "--threads=": "--threads=8" leaves "8", and a bare
                // "--threads=" leaves an empty text, which is refused.
                value = word.substr(10);
            }
            if (!parse_thread_count(value, line.threads))
                return fail("--threads needs a whole number from 1 to 4096, not \"" + value + "\"");
        } else {
            return fail("unknown option \"" + word + "\"");
        }
    }
    // The action is still kDialogue here, and a thread count already read is kept.
    if (names.empty()) return line;
    if (names.size() != 3) {
        return fail("three file names are needed (map, data, result), " +
                    std::to_string(names.size()) + " given");
    }
    line.action = CommandLine::kRun;
    line.map = names[0];
    line.data = names[1];
    line.result = names[2];
    return line;
}

void print_usage(std::ostream& out) {
    // The status 255 named below is main's -1 as the shell sees it.
    out << "Usage: brenvolant [--threads N] MAP DATA RESULT\n"
           "       brenvolant [--threads N]        (asks for the three names)\n"
           "       brenvolant --help | --version\n"
           "\n"
           "Maps QTLs of seed traits. MAP is the linkage map file, DATA the population data\n"
           "file, RESULT the name of the result file (created, or replaced when it exists).\n"
           "The settings are read from \"brenvolant.conf\" in the current directory, which is\n"
           "written with the default values when it is missing.\n"
           "\n"
           "Beside RESULT, STEM being RESULT without its extension (result.txt: result):\n"
           "  STEM.profile.tsv       the F profile of every trait along the genome\n"
           "  STEM.qtl.tsv           the QTLs: positions, ranges, effects, P-values, "
           "heritabilities\n"
           "  STEM.profile.N.svg     a plot of trait N's profile with its QTLs\n"
           "  STEM.pairs.tsv         with epistasis: the epistatic pairs and their effects\n"
           "  STEM.grid.tsv          with epistasis: the 2D scan's F values in long form\n"
           "  STEM.grid.N.svg        with epistasis: trait N's 2D scan as a heat map\n"
           "  STEM.html              one page with all the plots and the QTL and pair tables\n"
           "  STEM.run.txt           version, date, input files, settings, counts, times\n"
           "\n"
           "Options:\n"
           "  --threads N   run the analysis on N threads (the result is the same)\n"
           "  --help        show this text\n"
           "  --version     show the version\n"
           "\n"
           "Without file names the program asks for them and waits for a key at the end.\n"
           "Exit status: 0 after a complete run, 255 after a failure, 2 for a faulty command\n"
           "line.\n";
}

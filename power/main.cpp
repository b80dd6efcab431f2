// brenvolant-power: how often a design finds its QTLs, by repeated simulation and analysis.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/failure.h"
#include "app/settings.h"
#include "app/threads.h"
#include "mapping/progress.h"
#include "power/power_curve.h"
#include "power/study.h"
#include "power/tables.h"
#include "sim/sim_writers.h"

namespace {

// Serves two exits: --help prints it on standard output with status 0, and a usage fault prints it
// on standard error after the message. The default of 20 replicates that it quotes is set in run,
// so the two must change together.
const char kUsage[] =
    "usage: brenvolant-power DESCRIPTION SETTINGS [--replicates R] [--vary KEY=V1,V2,...]\n"
    "                        [--threads N] [--out DIR] [--window CM]\n"
    "Simulates R replicates (default 20) of the population that the simulator description\n"
    "DESCRIPTION describes, for every value of the varied description key, analyses each with\n"
    "the analysis settings file SETTINGS, and scores the QTLs found against the planted ones.\n"
    "A planted QTL is found when a reported one lies on its chromosome within CM centiMorgan\n"
    "(default 10); a reported QTL farther than twice that from every planted one is a false\n"
    "positive. Replicate r (from 1) uses the description's _Seed + r - 1. Writes\n"
    "replicates.tsv, qtls.tsv, interactions.tsv, reported.tsv, pairs.tsv, summary.tsv,\n"
    "timing.tsv and power.svg into DIR (default: the current directory; made when missing).\n"
    "--threads N runs N replicates at a time (default: every core); the results do not depend\n"
    "on it. Guide: docs/power.md.\n";

// The usage text on standard error and status 2.
struct UsageFault {
    // Holds only the message; main puts the program name before it and the usage text after it.
    std::string text;
};

// Returns the bytes as they are stored, since binary mode leaves line ends alone. The word in what
// only serves the error message.
std::string read_whole_file(const std::string& path, const std::string& what) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    // Opening a directory as a stream can succeed on some platforms, so that case is tested
    // separately. The overload with ec reports through it instead of throwing, which keeps the
    // error a Failure with the path in it.
    if (!in || std::filesystem::is_directory(path, ec))
        throw Failure("Can not open the " + what + " \"" + path + "\"");
    std::ostringstream text;
    // An empty file inserts nothing and sets only the fail bit of text, so the result is then an
    // empty string.
    text << in.rdbuf();
    return text.str();
}

// Accepts low and high themselves. Callers narrow the result to int, so the bounds they pass must
// fit one.
long long whole_number(const std::string& option, const std::string& word, long long low,
                       long long high) {
    // A successful strtoll leaves errno as it was, so an old ERANGE would otherwise reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(word.c_str(), &end, 10);
    // The end test rejects trailing characters, as in "12x". An empty word needs its own test,
    // because there end already points at the terminating zero.
    if (word.empty() || *end != '\0' || errno == ERANGE || v < low || v > high)
        throw UsageFault{option + " needs a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", found \"" + word + "\""};
    return v;
}

// Keeps empty fields, so "a,,b" gives three values with an empty one in the middle.
std::vector<std::string> split_values(const std::string& text) {
    std::vector<std::string> values;
    std::string value;
    std::istringstream in(text);
    while (std::getline(in, value, ',')) values.push_back(value);
    // getline yields no last empty field after a closing comma: "1,2," gives "1" and "2" in the
    // loop, and this adds the third, empty value.
    if (!text.empty() && text.back() == ',') values.push_back("");
    return values;
}

int run(int argc, char** argv) {
    std::vector<std::string> positional;
    StudyPlan plan;
    plan.replicates = 20;
    std::string out_dir = ".", vary;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        const bool takes_value = arg == "--replicates" || arg == "--vary" || arg == "--threads" ||
                                 arg == "--out" || arg == "--window";
        if (!takes_value) {
            // A lone "-" passes as a positional argument. Positional arguments and options may be
            // mixed in any order.
            if (arg.size() > 1 && arg[0] == '-') throw UsageFault{"unknown option " + arg};
            positional.push_back(arg);
            continue;
        }
        if (i + 1 == argc) throw UsageFault{arg + " needs a value"};
        // Takes the next word whatever it looks like, even one that starts with a dash, and moves
        // i past it so that the loop does not read it again.
        const std::string value = argv[++i];
        if (arg == "--replicates") {
            plan.replicates = static_cast<int>(whole_number(arg, value, 1, 100000));
        } else if (arg == "--threads") {
            // Takes effect at once, while the other options only fill plan or local strings.
            Threads::set_count(static_cast<int>(whole_number(arg, value, 1, 4096)));
        } else if (arg == "--out") {
            out_dir = value;
        } else if (arg == "--vary") {
            vary = value;
        } else {
            char* end = nullptr;
            plan.window = std::strtod(value.c_str(), &end);
            // Written as a negated comparison so that "nan", which strtod accepts, is refused too;
            // the upper limit also refuses "inf".
            if (value.empty() || *end != '\0' || !(plan.window > 0) || plan.window > 1e6)
                throw UsageFault{"--window needs a distance in cM above 0, found \"" + value +
                                 "\""};
        }
    }
    if (positional.size() != 2) throw UsageFault{"give a description and a settings file"};
    if (!vary.empty()) {
        // Splits at the first equals sign, so values may contain more of them. "K=1,2" gives the
        // key "K" and the values "1" and "2"; "=1" and "K=" are refused.
        const std::size_t eq = vary.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == vary.size())
            throw UsageFault{"--vary needs KEY=V1,V2,..., found \"" + vary + "\""};
        plan.vary_key = vary.substr(0, eq);
        plan.vary_values = split_values(vary.substr(eq + 1));
    }

    plan.description_name = positional[0];
    plan.description_text = read_whole_file(positional[0], "description");
    {
        // The study receives only plan, and the settings do not travel in it, so they have to be
        // loaded before run_study is called.
        std::istringstream settings_text(read_whole_file(positional[1], "settings file"));
        load_settings(settings_text);
    }
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    // Judges by the state of the path and not by the result of create_directories, so a directory
    // that already exists passes. Doing this before the study makes a bad path fail before the
    // long computation.
    if (!std::filesystem::is_directory(out_dir, ec))
        throw Failure("Can not make the output directory \"" + out_dir + "\"");

    // The line adds the elapsed time and an estimate of the time left itself.
    ProgressLine progress;
    const std::vector<DesignResult> designs = run_study(plan, [&](int done, int total) {
        progress.show("power study", 0, 0, static_cast<double>(done) / total,
                      std::to_string(done) + "/" + std::to_string(total) + " analyses");
    });
    // Takes the progress line away before the results are printed.
    progress.clear();

    const std::filesystem::path dir(out_dir);
    const std::string& key = plan.vary_key;
    // Every table is built in memory before the first file is written, so an exception while
    // building one leaves the output directory without new files from this run.
    const std::vector<std::pair<std::string, std::string>> files = {
        {(dir / "replicates.tsv").string(), replicate_table(key, designs)},
        {(dir / "qtls.tsv").string(), qtl_table(key, designs)},
        {(dir / "reported.tsv").string(), reported_table(key, designs)},
        {(dir / "interactions.tsv").string(), interaction_table(key, designs)},
        {(dir / "pairs.tsv").string(), pair_table(key, designs)},
        {(dir / "summary.tsv").string(), summary_table(key, designs)},
        {(dir / "timing.tsv").string(), timing_table(key, designs)},
        {(dir / "power.svg").string(), power_curve_svg(key, designs)},
    };
    write_files_safely(files);

    for (const DesignResult& d : designs) {
        const DesignSummary s = summarise(d);
        // Without a varied key the line starts with "design"; otherwise with the pair, such as
        // "K=2".
        std::cout << (key.empty() ? std::string("design") : key + "=" + d.value) << ": "
                  << s.analysed << " analysed";
        if (s.failed) std::cout << ", " << s.failed << " failed";
        for (std::size_t q = 0; q < s.qtls.size(); ++q)
            std::cout << ", QTL " << q + 1 << " found " << s.qtls[q].found << "/"
                      << s.qtls[q].trials;
        std::cout << ", false positives per replicate " << number_text(s.false_positives) << '\n';
    }
    for (const auto& f : files) std::cout << "wrote " << f.first << '\n';
    return 0;
}

}  // namespace

// Turns each outcome into an exit status: 0 from run, 2 for a wrong command line, 1 for other
// caught exceptions. UsageFault has no base class, so the handler for std::exception would not
// catch it.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageFault& u) {
        std::cerr << "brenvolant-power: " << u.text << '\n' << kUsage;
        return 2;
    } catch (const Failure& f) {
        std::cerr << "brenvolant-power: " << f.what() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "brenvolant-power: " << e.what() << '\n';
    }
    return 1;
}

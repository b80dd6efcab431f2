#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/console.h"
#include "app/failure.h"
#include "app/settings.h"
#include "app/threads.h"
#include "input/data.h"
#include "input/readers.h"
#include "mapping/analysis.h"

namespace {

struct FileNames {
    std::string map, data, result;
};

// Everything after the names: the data set of the file's model, the variant its environment count
// and _map_epistasis choose, the run, and the result file, opened only once the run is over.
void run_analysis(const FileNames& names, bool endosperm) {
    std::unique_ptr<data> data_set;
    if (endosperm) {
        data_set = std::make_unique<data>();
    } else {
        data_set = std::make_unique<data_embryo>();
    }
    loadDataSet(names.map, *data_set, names.data);

    const Settings& s = settings();
    std::unique_ptr<MCIM> mapping = new_analysis(*data_set, s);
    refuse_uncreatable_result(names.result);
    mapping->run();

    std::ofstream out;
    open_result_file(names.result, out);
    mapping->write_results(out, s._max_decimal, 15, s._show_F_value, s._show_F_value);
    // The mapping object borrows the data set: it goes first.
    mapping.reset();
    data_set.reset();
    close_result_file(names.result, out);
}

// The names come from the command line, or else from the dialogue.
void run_sequence(const CommandLine& line) {
    // Before the banner, so that a faulty settings file is the first thing the user reads.
    load_settings();
    print_banner(std::cout);
    FileNames names;
    if (line.action == CommandLine::kRun) {
        names = {line.map, line.data, line.result};
    } else {
        names.map = ask_name(std::cin, std::cout, "\nPlease input the map file: ");
        names.data = ask_name(std::cin, std::cout, "\nPlease input the data file: ");
        names.result = ask_name(std::cin, std::cout, "\nPlease input a filename to save result: ");
    }
    refuse_result_over_inputs(names.map, names.data, names.result);
    run_analysis(names, learn_mode(names.data) == "ENDOSPERM");
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line = parse_command_line(argc, argv);
    switch (line.action) {
        case CommandLine::kHelp:
            print_usage(std::cout);
            return 0;
        case CommandLine::kVersion:
            std::cout << kProgramVersion << '\n';
            return 0;
        case CommandLine::kUsageError:
            std::cerr << "brenvolant: " << line.error << "\n\n";
            print_usage(std::cerr);
            return 2;
        case CommandLine::kDialogue:
        case CommandLine::kRun:
            break;
    }
    if (line.threads > 0) Threads::set_count(line.threads);
    // The dialogue keeps its console as it always was; a scripted run reports a failure on
    // standard error and has no key to wait for.
    const bool dialogue = line.action == CommandLine::kDialogue;
    std::ostream& failures = dialogue ? std::cout : std::cerr;
    // Unsynchronised streams let wait_for_key see what the terminal or pipe already holds;
    // unitbuf keeps progress messages appearing as they are written.
    std::ios::sync_with_stdio(false);
    std::cout << std::unitbuf;
    bool success = false;
    try {
        run_sequence(line);
        success = true;
    } catch (const Failure& failure) {
        failures << failure.what() << '\n';
    } catch (const std::exception& e) {
        failures << e.what() << '\n';
    }
    if (dialogue) wait_for_key(std::cin, std::cout);
    return success ? 0 : -1;
}

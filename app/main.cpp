#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "app/command_line.h"
#include "app/console.h"
#include "app/failure.h"
#include "app/result_file.h"
#include "app/settings.h"
#include "app/threads.h"
#include "input/data.h"
#include "input/readers.h"
#include "mapping/analysis.h"
#include "mapping/result_extras.h"

namespace {

struct FileNames {
    std::string map, data, result;
};

// What the run record says about how the run was started.
struct RunStart {
    std::string date;
    std::string command;
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

double seconds_since(std::chrono::steady_clock::time_point& at) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - at).count();
    at = now;
    return seconds;
}

// Everything after the names: the data set of the file's model, the variant its environment count
// and _map_epistasis choose, the run, and the result file, opened only once the run is over.
void run_analysis(const FileNames& names, bool endosperm, RunStart start, bool dialogue) {
    std::unique_ptr<data> data_set;
    if (endosperm) {
        data_set = std::make_unique<data>();
    } else {
        data_set = std::make_unique<data_embryo>();
    }
    loadDataSet(names.map, *data_set, names.data);
    const double load_seconds = seconds_since(start.at);
    // After the readers, so that an input they refuse gets their message; before anything is
    // written.
    refuse_result_over_inputs(names.map, names.data, names.result);

    const Settings& s = settings();
    std::unique_ptr<MCIM> mapping = new_analysis(*data_set, s);
    refuse_uncreatable_result(names.result);
    ResultFile result(names.result, dialogue ? STDOUT_FILENO : STDERR_FILENO);
    ResultExtras extras(names.result);
    for (const std::string& extra : extras.names(data_set->traitCount(), s._map_epistasis)) {
        refuse_extra_over_inputs(names.map, names.data, extra);
    }
    mapping->run();
    seconds_since(start.at);  // the analysis times its own stages

    mapping->write_results(result.stream(), s._max_decimal, 15, s._show_F_value, s._show_F_value);
    RunRecord::Record record;
    record.version = kProgramVersion;
    record.date = start.date;
    record.command = start.command;
    record.threads = Threads::count();
    extras.gather(*mapping, *data_set, s._map_epistasis, record);
    // The mapping object borrows the data set: it goes first.
    mapping.reset();
    data_set.reset();
    result.commit();
    extras.add_stage("loading the map and data files", load_seconds, true);
    extras.add_stage("writing the result file", seconds_since(start.at), false);
    extras.write(names.map, names.data);
}

// The names come from the command line, or else from the dialogue.
void run_sequence(const CommandLine& line, const std::string& command) {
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
    RunStart start;
    start.date = utc_now();
    start.command = command.empty() ? "brenvolant (names typed: " + names.map + " " + names.data +
                                          " " + names.result + ")"
                                    : command;
    run_analysis(names, learn_mode(names.data) == "ENDOSPERM", start,
                 line.action == CommandLine::kDialogue);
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
    // A file-size limit then fails the write that crosses it, which is reported and leaves the
    // old result whole, instead of killing the program halfway through the file.
    std::signal(SIGXFSZ, SIG_IGN);
    bool success = false;
    try {
        std::string command;
        for (int i = 0; i < argc && line.action == CommandLine::kRun; ++i) {
            command += (i ? " " : "") + std::string(argv[i]);
        }
        run_sequence(line, command);
        success = true;
    } catch (const Failure& failure) {
        failures << failure.what() << '\n';
        // Where the fault stands, beside a message whose text is fixed letter for letter.
        const std::string& place = failure.place();
        const std::string& hint = failure.hint();
        if (!place.empty() || !hint.empty())
            std::cerr << place << (place.empty() || hint.empty() ? "" : ": ") << hint << '\n';
    } catch (const std::bad_alloc&) {
        failures << "Not enough memory for this analysis!" << '\n';
    } catch (const std::exception& e) {
        failures << e.what() << '\n';
    }
    if (dialogue) wait_for_key(std::cin, std::cout);
    return success ? 0 : -1;
}

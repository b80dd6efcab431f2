#include <exception>
#include <iostream>
#include <string>

#include "app/console.h"
#include "app/failure.h"
#include "app/settings.h"

namespace {

struct FileNames {
    std::string map, data, result;
};

// Everything after the names: build the data set of the model (data for "ENDOSPERM",
// data_embryo otherwise) and fill it with loadDataSet(map, data set, data file); pick the
// selection and mapping classes by choose_variant(environmentCount(), _map_epistasis); run the
// mapping object; open_result_file and write_results(out, _max_decimal, 15, _show_F_value,
// _show_F_value); then release the data set and the mapping object, and close_result_file.
// The loading and analysis libraries are not linked into this build yet.
void run_analysis(const FileNames& names, bool endosperm) {
    static_cast<void>(names);
    static_cast<void>(endosperm);
    throw Failure("The analysis is not available in this build!");
}

void run_sequence() {
    // Before the banner, so that a faulty settings file is the first thing the user reads.
    load_settings();
    print_banner(std::cout);
    FileNames names;
    names.map = ask_name(std::cin, std::cout, "\nPlease input the map file: ");
    names.data = ask_name(std::cin, std::cout, "\nPlease input the data file: ");
    names.result = ask_name(std::cin, std::cout, "\nPlease input a filename to save result: ");
    refuse_result_over_inputs(names.map, names.data, names.result);
    run_analysis(names, learn_mode(names.data) == "ENDOSPERM");
}

}  // namespace

int main() {
    // Unsynchronised streams let wait_for_key see what the terminal or pipe already holds;
    // unitbuf keeps progress messages appearing as they are written.
    std::ios::sync_with_stdio(false);
    std::cout << std::unitbuf;
    bool success = false;
    try {
        run_sequence();
        success = true;
    } catch (const Failure& failure) {
        std::cout << failure.what() << '\n';
    } catch (const std::exception& e) {
        std::cout << e.what() << '\n';
    }
    wait_for_key(std::cin, std::cout);
    return success ? 0 : -1;
}

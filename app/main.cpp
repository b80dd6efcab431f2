#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app/console.h"
#include "app/failure.h"
#include "app/settings.h"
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

// brenvolant-sim: writes a simulated population's map, data and truth files from a description.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/failure.h"
#include "sim/description.h"
#include "sim/sim_writers.h"

namespace {

const char kUsage[] =
    "usage: brenvolant-sim DESCRIPTION [OUTPUT_DIRECTORY] [--seed N]\n"
    "Writes the map, data and truth files that DESCRIPTION names (map.txt, data.txt and\n"
    "truth.txt unless it says otherwise) into OUTPUT_DIRECTORY (default: the current one).\n"
    "--seed N replaces the description's _Seed.\n";

}  // namespace

// Returns 0 after a full run or a help request, and 1 for a wrong argument count or a caught
// exception. Messages about faults go to the error stream, so standard output holds only the help
// text or the written paths.
int main(int argc, char** argv) {
    try {
        std::vector<std::string> positional;
        bool has_seed = false;
        std::string seed_text;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "-h" || arg == "--help") {
                std::cout << kUsage;
                return 0;
            }
            if (arg == "--seed") {
                if (i + 1 == argc) throw Failure("--seed needs a number");
                has_seed = true;
                // Stepping past the value keeps it out of the positional arguments. With a
                // repeated option the last value wins, and the text is checked only after the
                // description has been read.
                seed_text = argv[++i];
            } else {
                positional.push_back(arg);
            }
        }
        if (positional.empty() || positional.size() > 2) {
            std::cerr << kUsage;
            return 1;
        }
        PopulationDescription d = read_description(positional[0]);
        if (has_seed) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(seed_text.c_str(), &end, 10);
            // strtoull alone would skip leading blanks and accept a sign, wrapping "-1" to a huge
            // number, so the first character must be a digit. The end check refuses "12x".
            if (seed_text.empty() || seed_text[0] < '0' || seed_text[0] > '9' || *end != '\0')
                throw Failure("--seed needs a whole number, found \"" + seed_text + "\"");
            // Set before simulating, so the truth file's header shows the seed used.
            d.seed = v;
        }
        const std::string dir = positional.size() == 2 ? positional[1] : ".";
        for (const std::string& path : simulate_to_directory(d, dir))
            std::cout << "wrote " << path << '\n';
        return 0;
    } catch (const Failure& f) {
        std::cerr << "brenvolant-sim: " << f.what() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "brenvolant-sim: " << e.what() << '\n';
    }
    return 1;
}

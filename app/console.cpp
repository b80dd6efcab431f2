#include "app/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <vector>

#include "app/command_line.h"
#include "app/failure.h"
#include "app/settings.h"
#include "app/text_utils.h"

void print_banner(std::ostream& out) {
    const std::string stars(74, '*');
    out << stars << '\n'
        << std::string(21, ' ') << kProgramVersion << '\n'
        << "QTL mapping of seed traits with maternal and offspring effects," << '\n'
        << "by mixed-model-based composite interval mapping." << '\n'
        << '\n'
        << "You can do some settings in \"brenvolant.conf\" in the current directory." << '\n'
        << stars << '\n';
}

std::string ask_name(std::istream& in, std::ostream& out, const std::string& prompt) {
    out << prompt << std::flush;
    std::string name;
    if (!(in >> name)) name.clear();
    return name;
}

std::string learn_mode(const std::string& data_file) {
    std::ifstream in(data_file, std::ios::binary);
    if (!in) return "";
    skip_byte_order_mark(in);
    // The data reader takes the rest of a header keyword's line as its value, so those words
    // must be skipped here too: "_Population _Mode" names a population, not a mode.
    static const char* const kHeaderKeywords[] = {
        "_POPULATION",  "_MODE",       "_GENOTYPES",    "_OBSERVATIONS", "_TOTALMARKER",
        "_TRAITNUMBER", "_MARKERCODE", "_ENVIRONMENTS", "_REPLICATIONS"};
    std::string mode, word, rest;
    std::vector<std::string> tokens;
    while (in >> word) {
        toUpperAscii(word);
        if (word == "*MARKERBEGIN*") break;
        bool header = false;
        for (const char* k : kHeaderKeywords) header = header || word == k;
        if (!header) continue;
        std::getline(in, rest);
        if (word == "_MODE" && splitTokens(rest, kStandardSeparators, tokens) > 0) {
            mode = tokens[0];
        }
    }
    return mode;
}

namespace {

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;  // a name that does not exist is no clash; the readers report it
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

void refuse_result_over_inputs(const std::string& map_file, const std::string& data_file,
                               const std::string& result_file) {
    if (same_file(result_file, map_file)) {
        throw Failure("The result file \"" + result_file +
                      "\" is the map file! Please use another name.");
    }
    if (same_file(result_file, data_file)) {
        throw Failure("The result file \"" + result_file +
                      "\" is the data file! Please use another name.");
    }
    // The settings file exists by now (the loader writes it when it is missing).
    if (same_file(result_file, kSettingsFileName)) {
        throw Failure("The result file \"" + result_file +
                      "\" is the settings file! Please use another name.");
    }
}

void refuse_extra_over_inputs(const std::string& map_file, const std::string& data_file,
                              const std::string& extra_file) {
    const struct {
        const std::string& name;
        const char* what;
    } inputs[] = {
        {map_file, "map file"}, {data_file, "data file"}, {kSettingsFileName, "settings file"}};
    for (const auto& input : inputs) {
        if (same_file(extra_file, input.name)) {
            throw Failure("The file \"" + extra_file +
                          "\" written beside the result would replace the " + input.what +
                          "! Please use another result name.");
        }
    }
}

void refuse_uncreatable_result(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::path(name).parent_path();
    if (folder.empty()) folder = ".";
    if (name.empty() || fs::is_directory(name, ec) || !fs::is_directory(folder, ec))
        throw Failure("Can not create the result file \"" + name + "\"!");
}

Variant choose_variant(int environment_count, bool map_epistasis) {
    if (environment_count >= 2) {
        return map_epistasis ? Variant::kEpistasisEnvironment : Variant::kEnvironment;
    }
    return map_epistasis ? Variant::kEpistasis : Variant::kSingleLocus;
}

namespace {

// At a terminal, one key without Enter: line editing is switched off for this one read, and
// what was typed ahead is dropped first. False when fd is no terminal.
bool read_one_key(int fd) {
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return false;
    termios single = saved;
    single.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &single) != 0) return false;
    tcflush(fd, TCIFLUSH);
    char key = 0;
    while (read(fd, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(fd, TCSANOW, &saved);
    return true;
}

}  // namespace

void wait_for_key(std::istream& in, std::ostream& out) {
    out << "Press any key to exit!" << std::endl;
    // in_avail counts what the stream holds plus, where the library can tell, what the terminal
    // or pipe already has ready: the rest of the last answer's line and anything typed ahead.
    std::streambuf* buf = in.rdbuf();
    while (buf->in_avail() > 0) buf->sbumpc();
    if (&in == &std::cin && read_one_key(STDIN_FILENO)) return;
    in.get();
}

#include "app/settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/failure.h"
#include "app/text_utils.h"

namespace {

// The one writable view: the loader's and ScopedSettings'.
Settings& record() {
    static Settings values;
    return values;
}

// One recognised key. Exactly one of the three member pointers is set. Integers and flags are
// accepted when zero_allowed and the value is 0, or when low <= value <= high.
struct SettingKey {
    const char* key;
    double Settings::*real;
    int Settings::*integer;
    bool Settings::*flag;
    double low, high;
    bool zero_allowed;
    const char* message;
};

// _map_function is absent on purpose: it is written to the default file but never read back.
const SettingKey kKeys[] = {
    {"_SL_filter_marker", &Settings::_SL_filter_marker, nullptr, nullptr, 1e-8, 0.1, false,
     "Invalid option after \"_SL_filter_marker\" in the config file!"},
    {"_grouping_criteria", nullptr, &Settings::_grouping_criteria, nullptr, 0, 1, false,
     "Invalid option after \"_grouping_criteria\" in the config file!"},
    {"_SL_grouping", &Settings::_SL_grouping, nullptr, nullptr, 1e-8, 0.1, false,
     "Invalid option after \"_SL_grouping\" in the config file!"},
    {"_critical_distance", &Settings::_critical_distance, nullptr, nullptr, 10, 150, false,
     "Invalid option after \"_critical_distance\" in the config file!"},
    {"_critical_marker_number", nullptr, &Settings::_critical_marker_number, nullptr, 1, 10, false,
     "Invalid option after \"_critical_marker_number\" in the config file!"},
    {"_map_epistasis", nullptr, nullptr, &Settings::_map_epistasis, 0, 1, false,
     "Invalid option after \"_map_epistasis\" in the config file!"},
    {"_map_high_order_epistasis", nullptr, nullptr, &Settings::_map_high_order_epistasis, 0, 1,
     false, "Invalid option after \"_map_high_order_epistasis\" in the config file!"},
    {"_2D_scan", nullptr, nullptr, &Settings::_2D_scan, 0, 1, false,
     "Invalid option after \"_2D_scan\" in the config file!"},
    {"_SL_marker", &Settings::_SL_marker, nullptr, nullptr, 1e-8, 0.1, false,
     "Invalid option after \"_SL_marker\" in the config file!"},
    {"_test_window", &Settings::_test_window, nullptr, nullptr, 0, 50, false,
     "Invalid option after \"_test_window\" in the config file!"},
    {"_walk_speed", &Settings::_walk_speed, nullptr, nullptr, 1e-8, 10, false,
     "Invalid option after \"_walk_speed\" in the config file!"},
    {"_filter_window", &Settings::_filter_window, nullptr, nullptr, 2, 50, false,
     "Invalid option after \"_filter_window\" in the config file!"},
    {"_SL_QTL", &Settings::_SL_QTL, nullptr, nullptr, 1e-8, 0.1, false,
     "Invalid option after \"_SL_QTL\" in the config file!"},
    {"_Permutation_times", nullptr, &Settings::_Permutation_times, nullptr, 100, 5000, true,
     "Invalid option after \"_permutation_times\" in the config file!"},
    {"_Gibbs_sample_size", nullptr, &Settings::_Gibbs_sample_size, nullptr, 1000, 50000, true,
     "Invalid option after \"_Gibbs_sample_size\" in the config file!"},
    {"_superior_genotype_prediction", nullptr, nullptr, &Settings::_superior_genotype_prediction, 0,
     1, false, "Invalid option after \"_superior_genotype_prediction\" in the config file!"},
    {"_SL_effect", &Settings::_SL_effect, nullptr, nullptr, 1e-8, 0.1, false,
     "Invalid option after \"_SL_effect\" in the config file!"},
    {"_show_F_value", nullptr, nullptr, &Settings::_show_F_value, 0, 1, false,
     "Invalid option after \"_show_F_value\" in the config file"},
    {"_show_all_peaks", nullptr, nullptr, &Settings::_show_all_peaks, 0, 1, false,
     "Invalid option after \"_show_all_peaks\" in the config file"},
    {"_max_decimal", nullptr, &Settings::_max_decimal, nullptr, 0, 15, false,
     "Invalid option after \"_max_decimal\" in the config file!"},
};

const SettingKey* find_key(const std::string& upper_word) {
    for (const SettingKey& k : kKeys) {
        std::string upper_key = k.key;
        toUpperAscii(upper_key);
        if (upper_key == upper_word) return &k;
    }
    return nullptr;
}

bool in_range(const SettingKey& k, double value) {
    return (k.zero_allowed && value == 0) || (value >= k.low && value <= k.high);
}

// The words of the settings file, white-space separated across lines, with the line of the last
// word for the warnings.
class Words {
public:
    explicit Words(std::istream& in) : in_(in) {}
    bool next(std::string& word) {
        for (;;) {
            while (at_ < line_.size() && is_blank(line_[at_])) ++at_;
            if (at_ < line_.size()) {
                const std::size_t from = at_;
                while (at_ < line_.size() && !is_blank(line_[at_])) ++at_;
                word.assign(line_, from, at_ - from);
                return true;
            }
            if (!std::getline(in_, line_)) return false;
            at_ = 0;
            ++number_;
        }
    }
    void skip_line() { at_ = line_.size(); }
    // The last count characters of the word just read are read again as the next word.
    void give_back(std::size_t count) { at_ -= count; }
    long line() const { return number_; }

private:
    // The white space of stream extraction in the classic locale.
    static bool is_blank(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    std::istream& in_;
    std::string line_;
    std::size_t at_ = 0;
    long number_ = 0;
};

// Reads the value of key k from the next word into the record, the way stream extraction of the
// key's kind reads it: the number at the word's start counts (a real in decimal or exponent
// notation, a whole number for integers and flags), and the rest of the word, if any, is the next
// word. A word without such a number, a number its type cannot hold, or no word at all gets the
// key's message like a value out of range.
void read_value(Words& words, const SettingKey& k, std::ostream& warnings) {
    Settings& s = record();
    std::string text;
    if (!words.next(text)) throw Failure(k.message);
    const std::size_t length = leading_number_length(text, k.real != nullptr);
    if (length == 0) throw Failure(k.message);
    const std::string number = text.substr(0, length);
    if (k.real) {
        const double value = std::strtod(number.c_str(), nullptr);
        if (!std::isfinite(value) || !in_range(k, value)) throw Failure(k.message);
        s.*k.real = value;
    } else {
        long long value = 0;
        for (const char c : number.substr(number[0] == '+' || number[0] == '-'))
            if (value <= INT_MAX) value = value * 10 + (c - '0');
        if (number[0] == '-') value = -value;
        if (value > INT_MAX || value < INT_MIN || !in_range(k, static_cast<double>(value)))
            throw Failure(k.message);
        if (k.integer) s.*k.integer = static_cast<int>(value);
        if (k.flag) s.*k.flag = value == 1;
    }
    if (length < text.size()) {
        words.give_back(text.size() - length);
        // What follows the number is read on as a word: a comment is one, anything else is
        // most likely part of a value the key's kind cannot hold ("4.5" for a whole number).
        if (text[length] != '#')
            warnings << kSettingsFileName << ':' << words.line() << ": warning: \"" << text
                     << "\" after \"" << k.key << "\" is read as " << number << "; \""
                     << text.substr(length) << "\" is a word of its own\n";
    }
}

// Edit distance of two words, for the closest key of a misspelt one.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The key closest to an upper-cased word that names none, and its edit distance.
const char* closest_key(const std::string& upper_word, std::size_t& distance) {
    const char* best = kKeys[0].key;
    distance = std::string::npos;
    for (const SettingKey& k : kKeys) {
        std::string upper_key = k.key;
        toUpperAscii(upper_key);
        const std::size_t d = edit_distance(upper_word, upper_key);
        if (d < distance) best = k.key, distance = d;
    }
    return best;
}

// Unknown words this close to a key, without their "_", are keys with a slip too; the words of
// the default file's section titles are far from every key.
constexpr std::size_t kNearMiss = 2;

std::string hashes(int count) {
    return std::string(static_cast<std::size_t>(count), '#');
}

}  // namespace

void load_settings(std::istream& in, std::ostream& warnings) {
    skip_byte_order_mark(in);
    Words words(in);
    std::string word;
    while (words.next(word)) {
        if (word[0] == '#') {
            words.skip_line();
            continue;
        }
        const std::string written = word;
        toUpperAscii(word);
        if (const SettingKey* k = find_key(word)) {
            read_value(words, *k, warnings);
        } else if (word != "_MAP_FUNCTION") {
            // Ignored as the file format says, but a key with a typo would silently keep its
            // default: say so.
            std::size_t distance = 0;
            const char* key = closest_key(word[0] == '_' ? word : "_" + word, distance);
            if (word[0] == '_' || distance <= kNearMiss)
                warnings << kSettingsFileName << ':' << words.line() << ": warning: \"" << written
                         << "\" is no setting and is ignored; did you mean \"" << key << "\"?\n";
        }
    }
}

void load_settings(std::istream& in) {
    load_settings(in, std::cerr);
}

const Settings& settings() {
    return record();
}

ScopedSettings::ScopedSettings(const Settings& replacement) : saved_(record()) {
    record() = replacement;
}

ScopedSettings::~ScopedSettings() {
    record() = saved_;
}

Settings& ScopedSettings::operator*() {
    return record();
}

void load_settings() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(kSettingsFileName, ec);
    // Opening a FIFO waits for a writer, a device may never end: anything there that is not a
    // regular file or a directory is a file that cannot be read, and it is not opened at all.
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status))
        throw Failure("Can not read the configuration file \"brenvolant.conf\"!");
    std::ifstream in(kSettingsFileName, std::ios::binary);
    // A directory of that name opens but yields no words; it is no more readable than a missing
    // file, and writing the defaults over it reports it.
    if (!in || std::filesystem::is_directory(kSettingsFileName, ec)) {
        // A file that is there but will not open (no read permission) holds the user's settings:
        // writing the defaults over it would lose them.
        if (!in && std::filesystem::is_regular_file(kSettingsFileName, ec))
            throw Failure("Can not read the configuration file \"brenvolant.conf\"!");
        write_default_settings();
        return;
    }
    load_settings(in);
}

void write_default_settings(std::ostream& out) {
    const Settings& s = settings();
    out << hashes(31) << '\n'
        << "# Config file of Brenvolant\n"
        << hashes(31) << "\n\n"
        << hashes(45) << '\n'
        << "Configuration for Linkage Group Construction\n"
        << hashes(45) << '\n'
        << "# Significant level (SL) for filtering markers\n"
        << "_SL_filter_marker " << s._SL_filter_marker << "\n\n"
        << "# Map function used for linkage group construction, 0 for haldane and 1 for kosambi\n"
        << "_map_function " << 1 << "\n\n"
        << "# Grouping criteria, 0 for p value and 1 for distance\n"
        << "_grouping_criteria " << s._grouping_criteria << "\n\n"
        << "# The significant level (SL) for grouping\n"
        << "_SL_grouping " << s._SL_grouping << "\n\n"
        << "# The critical distance for grouping, unit cM\n"
        << "_critical_distance " << s._critical_distance << "\n\n"
        << "# If the marker number of a linkage group less than the following critical number, "
           "the linkage will be removed\n"
        << "_critical_marker_number " << s._critical_marker_number << "\n\n"
        << hashes(29) << '\n'
        << "Configuration for QTL Mapping\n"
        << hashes(29) << '\n'
        << "# Whether map epistasis, 1 for yes and 0 for no\n"
        << "_map_epistasis " << s._map_epistasis << "\n\n"
        << "# Whether map AD, DA and DD effects in F2 or IF2 population, 1 for yes and 0 for no\n"
        << "_map_high_order_epistasis " << s._map_high_order_epistasis << "\n\n"
        << "# Whether do 2-dimensional scan to detect epistatic QTLs without main effects, 1 for "
           "yes and 0 for no\n"
        << "_2D_scan " << s._2D_scan << "\n\n"
        << "# Experimetal-wise significant level (SL) in candidate marker (or marker interaction) "
           "detection\n"
        << "_SL_marker " << s._SL_marker << "\n\n"
        << "# Define a window adjacent to the testing interval (one for each direction)\n"
        << "# Within the window, no marker will be selected as cofactor (unit cM)\n"
        << "_test_window " << s._test_window << "\n\n"
        << "# The space between two adjacent test point in genome scan (unit cM)\n"
        << "_walk_speed " << s._walk_speed << "\n\n"
        << "# Define a window to distinguish two adjacent test statistic peaks whether they are "
           "two QTLs or not\n"
        << "_filter_window " << s._filter_window << "\n\n"
        << "# Experimetal-wise significant level (SL) in putative QTL (or epistasis) detection\n"
        << "_SL_QTL " << s._SL_QTL << "\n\n"
        << "# The times of permutation shuffling, 0 indicate not doing permutation\n"
        << "_Permutation_times " << s._Permutation_times << "\n\n"
        << "# The Gibbs sampling size of MCMC procedure\n"
        << "_Gibbs_sample_size " << s._Gibbs_sample_size << "\n\n"
        << "# Predict superior genotypes based on QTL effects, 1 for yes and 0 for no\n"
        << "_superior_genotype_prediction " << s._superior_genotype_prediction << "\n\n"
        << "# The threshold probabilty to present significant QTL effects\n"
        << "_SL_effect " << s._SL_effect << "\n\n"
        << "# Show the F values when doing the genome search, 1 for yes and 0 for no\n"
        << "_show_F_value " << s._show_F_value << "\n\n"
        << "# Show the all peaks when doing the genome search, 1 for yes and 0 for no\n"
        << "_show_all_peaks " << s._show_all_peaks << "\n\n"
        << "# Specifies the maximum number of decimal places to display value in the output\n"
        << "_max_decimal " << s._max_decimal << '\n';
}

void write_default_settings() {
    std::ofstream out(kSettingsFileName);
    if (out) write_default_settings(out);
    if (out) out.close();
    if (!out) throw Failure("Can not create the configuration file \"brenvolant.conf\"!");
}

std::vector<std::pair<std::string, std::string>> settings_in_force() {
    const Settings& s = settings();
    std::vector<std::pair<std::string, std::string>> values;
    auto text = [](auto value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    for (const SettingKey& k : kKeys) {
        std::string value;
        if (k.real) value = text(s.*k.real);
        if (k.integer) value = text(s.*k.integer);
        if (k.flag) value = text(s.*k.flag ? 1 : 0);
        values.emplace_back(k.key, value);
        // Written to the default file though never read back; it is in force all the same.
        if (k.real == &Settings::_SL_filter_marker) {
            values.emplace_back("_map_function", text(s._map_function));
        }
    }
    return values;
}

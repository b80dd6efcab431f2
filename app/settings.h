#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The values of "brenvolant.conf"; members are named after their keys and start at the defaults.
struct Settings {
    double _SL_filter_marker = 0.05;
    int _map_function = 1;  // written to the default file, never read back
    int _grouping_criteria = 0;
    double _SL_grouping = 0.05;
    double _critical_distance = 50;  // cM
    int _critical_marker_number = 3;
    bool _map_epistasis = true;
    bool _map_high_order_epistasis = true;
    bool _2D_scan = true;
    double _SL_marker = 0.05;
    double _test_window = 10;    // cM
    double _walk_speed = 1;      // cM
    double _filter_window = 10;  // cM
    double _SL_QTL = 0.05;
    int _Permutation_times = 1000;
    int _Gibbs_sample_size = 20000;
    bool _superior_genotype_prediction = true;
    double _SL_effect = 0.05;
    bool _show_F_value = true;
    bool _show_all_peaks = false;
    int _max_decimal = 4;
};

// The process-wide record: filled once at start by load_settings, read-only afterwards.
const Settings& settings();

// For tests and benchmarks: puts replacement in force for the object's life and the previous
// record back at its end. Members changed through -> or * take effect at once.
class ScopedSettings {
public:
    explicit ScopedSettings(const Settings& replacement = Settings{});
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;
    ~ScopedSettings();
    Settings& operator*();
    Settings* operator->() { return &**this; }

private:
    Settings saved_;
};

inline const char* const kSettingsFileName = "brenvolant.conf";

// Reads "brenvolant.conf" in the current directory into settings(), or writes the default file
// when it cannot be opened. A value outside its range raises the key's Failure.
void load_settings();
void write_default_settings();

// The same on streams: reads settings words from in (past a byte-order mark) into settings().
// A value is read like stream extraction of its key's kind reads it: a word that starts with no
// such number raises the key's Failure, as one out of range does; text glued on after the number
// is the next word, with a warning line unless it starts a comment. A word that starts with "_"
// and names no key (but _map_function) is ignored with a warning line that names the closest key.
// The first form warns on warnings, the second on standard error.
void load_settings(std::istream& in, std::ostream& warnings);
void load_settings(std::istream& in);
// Writes the default file's text of the current settings() to out (below).
// Every key of the file with the value in force, in the default file's order and notation.
std::vector<std::pair<std::string, std::string>> settings_in_force();
void write_default_settings(std::ostream& out);

/*
 * Feeds small config texts to load_settings and checks the record that settings() returns, the
 * failure message and the warnings. load() turns a rejected text into its message, and dump()
 * turns a record into text so that whole records can be compared. The table tests put the defaults
 * back before each case, because loading changes only the values the text names. Together the
 * tests pin down the accepted ranges, how text splits into words and comments, and that a bad
 * value stops the loading while an unknown word does not.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace {

class SettingsFile : public ::testing::Test {
protected:
    // Loads text on top of the current settings and gives the failure message, or "<no failure>"
    // when the text is accepted.
    static std::string load(const std::string& text) {
        std::istringstream in(text);
        return failure_text([&] { load_settings(in); });
    }
    // All values as the default file would write them, for whole-record comparisons.
    static std::string dump(const Settings& s) {
        // write_default_settings takes no record, so s is made the current one while the text is
        // written.
        const ScopedSettings shown(s);
        std::ostringstream out;
        // 17 significant digits tell any two different doubles apart, so equal text means equal
        // values.
        out.precision(17);
        write_default_settings(out);
        return out.str();
    }

    // Assigning through it replaces the record that settings() returns. The test framework builds
    // a new fixture object for each test, so each test has its own.
    ScopedSettings overrides;
};

TEST_F(SettingsFile, LowerCaseKeySetsOnlyThatValue) {
    EXPECT_EQ(load("_sl_qtl 0.01\n"), "<no failure>");
    Settings expected;
    expected._SL_QTL = 0.01;
    // Comparing whole records also catches a change to another value that dump() writes, which a
    // check of _SL_QTL alone would miss.
    EXPECT_EQ(dump(settings()), dump(expected));
}

// Two of the ranges have a gap: _Permutation_times takes 0 or 100 to 5000, and _Gibbs_sample_size
// takes 0 or 1000 to 50000. For these keys 0 is a third accepted value beside the two ends, while
// 50 and 999 are refused in the next test.
TEST_F(SettingsFile, AcceptsBothEndsOfEachRange) {
    const struct {
        const char* text;
        // Exactly one of the three member pointers is set in each case; it selects the field to
        // check and the kind of comparison. The expected value is a double for all three kinds, so
        // a flag is compared with value == 1.
        double Settings::*real;
        int Settings::*integer;
        bool Settings::*flag;
        double value;
    } cases[] = {
        {"_SL_QTL 0.1", &Settings::_SL_QTL, nullptr, nullptr, 0.1},
        {"_SL_QTL 1e-8", &Settings::_SL_QTL, nullptr, nullptr, 1e-8},
        {"_SL_filter_marker 1E-8", &Settings::_SL_filter_marker, nullptr, nullptr, 1e-8},
        {"_SL_filter_marker 0.1", &Settings::_SL_filter_marker, nullptr, nullptr, 0.1},
        {"_SL_grouping 1e-8", &Settings::_SL_grouping, nullptr, nullptr, 1e-8},
        {"_SL_grouping 0.1", &Settings::_SL_grouping, nullptr, nullptr, 0.1},
        {"_SL_marker 1e-8", &Settings::_SL_marker, nullptr, nullptr, 1e-8},
        {"_SL_marker 0.1", &Settings::_SL_marker, nullptr, nullptr, 0.1},
        {"_SL_effect 1e-8", &Settings::_SL_effect, nullptr, nullptr, 1e-8},
        {"_SL_effect 0.1", &Settings::_SL_effect, nullptr, nullptr, 0.1},
        {"_critical_distance 10", &Settings::_critical_distance, nullptr, nullptr, 10},
        {"_critical_distance 150", &Settings::_critical_distance, nullptr, nullptr, 150},
        {"_test_window 0", &Settings::_test_window, nullptr, nullptr, 0},
        {"_test_window 50", &Settings::_test_window, nullptr, nullptr, 50},
        {"_walk_speed 1e-8", &Settings::_walk_speed, nullptr, nullptr, 1e-8},
        {"_walk_speed 10", &Settings::_walk_speed, nullptr, nullptr, 10},
        {"_filter_window 2", &Settings::_filter_window, nullptr, nullptr, 2},
        {"_filter_window 50", &Settings::_filter_window, nullptr, nullptr, 50},
        {"_Permutation_times 0", nullptr, &Settings::_Permutation_times, nullptr, 0},
        {"_PERMUTATION_TIMES 100", nullptr, &Settings::_Permutation_times, nullptr, 100},
        {"_Permutation_times 5000", nullptr, &Settings::_Permutation_times, nullptr, 5000},
        {"_Gibbs_sample_size 0", nullptr, &Settings::_Gibbs_sample_size, nullptr, 0},
        {"_Gibbs_sample_size 1000", nullptr, &Settings::_Gibbs_sample_size, nullptr, 1000},
        {"_Gibbs_sample_size 50000", nullptr, &Settings::_Gibbs_sample_size, nullptr, 50000},
        {"_critical_marker_number 1", nullptr, &Settings::_critical_marker_number, nullptr, 1},
        {"_critical_marker_number 10", nullptr, &Settings::_critical_marker_number, nullptr, 10},
        {"_grouping_criteria 1", nullptr, &Settings::_grouping_criteria, nullptr, 1},
        {"_max_decimal 15", nullptr, &Settings::_max_decimal, nullptr, 15},
        {"_max_decimal 0", nullptr, &Settings::_max_decimal, nullptr, 0},
        {"_map_epistasis 0", nullptr, nullptr, &Settings::_map_epistasis, 0},
        {"_show_all_peaks 1", nullptr, nullptr, &Settings::_show_all_peaks, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        *overrides = Settings{};
        EXPECT_EQ(load(c.text), "<no failure>");
        if (c.real) {
            // An exact comparison works here, since the text and the literal name the same decimal
            // number and must give the same double.
            EXPECT_EQ(settings().*c.real, c.value);
        } else if (c.integer) {
            EXPECT_EQ(settings().*c.integer, c.value);
        } else {
            EXPECT_EQ(settings().*c.flag, c.value == 1);
        }
    }
}

// The message is compared whole, including the key's spelling, which is fixed and not taken from
// the file: "_2d_scan 3" is reported as "_2D_scan". 4294967297 is 2^32 + 1 and would pass as 1 if
// it were cut to 32 bits. 0x1 is read as 0 and 2e3 as 2, which their keys refuse.
TEST_F(SettingsFile, ValueOutsideItsRangeGivesTheKeysMessage) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"_SL_filter_marker 0.2", "Invalid option after \"_SL_filter_marker\" in the config file!"},
        {"_grouping_criteria 2", "Invalid option after \"_grouping_criteria\" in the config file!"},
        {"_SL_grouping 0", "Invalid option after \"_SL_grouping\" in the config file!"},
        {"_critical_distance 9.99",
         "Invalid option after \"_critical_distance\" in the config file!"},
        {"_critical_distance 150.5",
         "Invalid option after \"_critical_distance\" in the config file!"},
        {"_critical_marker_number 0",
         "Invalid option after \"_critical_marker_number\" in the config file!"},
        {"_critical_marker_number 11",
         "Invalid option after \"_critical_marker_number\" in the config file!"},
        {"_map_epistasis 2", "Invalid option after \"_map_epistasis\" in the config file!"},
        {"_map_high_order_epistasis -1",
         "Invalid option after \"_map_high_order_epistasis\" in the config file!"},
        {"_2d_scan 3", "Invalid option after \"_2D_scan\" in the config file!"},
        {"_SL_marker 0.1000001", "Invalid option after \"_SL_marker\" in the config file!"},
        {"_test_window -0.5", "Invalid option after \"_test_window\" in the config file!"},
        {"_test_window 50.01", "Invalid option after \"_test_window\" in the config file!"},
        {"_walk_speed 0", "Invalid option after \"_walk_speed\" in the config file!"},
        {"_walk_speed 10.5", "Invalid option after \"_walk_speed\" in the config file!"},
        {"_filter_window 1.99", "Invalid option after \"_filter_window\" in the config file!"},
        {"_filter_window 51", "Invalid option after \"_filter_window\" in the config file!"},
        {"_SL_QTL 0.11", "Invalid option after \"_SL_QTL\" in the config file!"},
        {"_SL_QTL 0", "Invalid option after \"_SL_QTL\" in the config file!"},
        {"_Permutation_times 50",
         "Invalid option after \"_permutation_times\" in the config file!"},
        {"_Permutation_times 5001",
         "Invalid option after \"_permutation_times\" in the config file!"},
        {"_Gibbs_sample_size 999",
         "Invalid option after \"_Gibbs_sample_size\" in the config file!"},
        {"_Gibbs_sample_size 50001",
         "Invalid option after \"_Gibbs_sample_size\" in the config file!"},
        {"_superior_genotype_prediction 5",
         "Invalid option after \"_superior_genotype_prediction\" in the config file!"},
        {"_SL_effect 1", "Invalid option after \"_SL_effect\" in the config file!"},
        {"_show_F_value 2", "Invalid option after \"_show_F_value\" in the config file"},
        {"_show_all_peaks -1", "Invalid option after \"_show_all_peaks\" in the config file"},
        {"_max_decimal 16", "Invalid option after \"_max_decimal\" in the config file!"},
        {"_max_decimal -1", "Invalid option after \"_max_decimal\" in the config file!"},
        // Numbers too large for their type are out of range, not words that end the loading.
        {"_Permutation_times 99999999999",
         "Invalid option after \"_permutation_times\" in the config file!"},
        {"_max_decimal -99999999999", "Invalid option after \"_max_decimal\" in the config file!"},
        {"_show_F_value 4294967297", "Invalid option after \"_show_F_value\" in the config file"},
        {"_SL_QTL 1e999", "Invalid option after \"_SL_QTL\" in the config file!"},
        {"_critical_distance -1e999",
         "Invalid option after \"_critical_distance\" in the config file!"},
        {"_SL_effect 1e-999", "Invalid option after \"_SL_effect\" in the config file!"},
        // A value that is not one number of its key's kind gets the key's message too, instead
        // of ending the loading quietly with every later key at its default.
        {"_Permutation_times two-hundred",
         "Invalid option after \"_permutation_times\" in the config file!"},
        {"_walk_speed fast", "Invalid option after \"_walk_speed\" in the config file!"},
        {"_walk_speed .cM", "Invalid option after \"_walk_speed\" in the config file!"},
        {"_SL_QTL 1e", "Invalid option after \"_SL_QTL\" in the config file!"},
        {"_SL_QTL nan", "Invalid option after \"_SL_QTL\" in the config file!"},
        {"_max_decimal -x", "Invalid option after \"_max_decimal\" in the config file!"},
        // Read up to the text after the number, which leaves a value out of range.
        {"_walk_speed 0x1", "Invalid option after \"_walk_speed\" in the config file!"},
        {"_Gibbs_sample_size 2e3",
         "Invalid option after \"_Gibbs_sample_size\" in the config file!"},
        {"_show_all_peaks # a comment instead",
         "Invalid option after \"_show_all_peaks\" in the config file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        *overrides = Settings{};
        // The faulty value stands between two good ones, so the loading is already under way when
        // it fails. For the cases on _SL_QTL itself, the check below also shows that a refused
        // value is not stored.
        EXPECT_EQ(load(std::string("_walk_speed 2\n") + c.text + "\n_SL_QTL 0.01\n"), c.message);
        EXPECT_EQ(settings()._SL_QTL, 0.05);  // nothing after the faulty value is read
    }
}

// A word ends at white space, but a number also ends where it stops being a number. In "_SL_QTL
// 0.02_walk_speed 3" the value is 0.02, and the rest, _walk_speed, is taken as the next key and
// gets 3. A # opens a comment at the start of a word or right after a number, but not inside a#b.
TEST_F(SettingsFile, WordsLinesAndCommentsAsWritten) {
    const struct {
        const char* name;
        const char* text;
        // Expected values after loading; 0.05 and 1 are the defaults and stand for a key that the
        // text did not set.
        double sl_qtl, walk_speed;
    } cases[] = {
        {"key and value on two lines", "_SL_QTL\n\n   0.02\n", 0.02, 1},
        {"comment line", "#_SL_QTL 0.02\n_walk_speed 3\n", 0.05, 3},
        {"comment word ends the line", "_SL_QTL 0.02 #_walk_speed 3\n", 0.02, 1},
        {"hash inside a word is no comment", "a#b _SL_QTL 0.02\n", 0.02, 1},
        {"key given twice", "_SL_QTL 0.02 _sl_qtl 0.03\n", 0.03, 1},
        {"unknown words pass", "Configuration for QTL Mapping _walk_speed 2\n", 0.05, 2},
        {"map function is no key", "_map_function 0 _walk_speed 2\n", 0.05, 2},
        {"carriage return line ends", "_SL_QTL 0.02\r\n_walk_speed 2\r\n", 0.02, 2},
        {"signs and bare points", "_SL_QTL +.02 _walk_speed 2.", 0.02, 2},
        {"a number with text glued on counts up to the text", "_SL_QTL 0.02; _walk_speed 0.5cM",
         0.02, 0.5},
        {"the text glued on is the next word", "_SL_QTL 0.02_walk_speed 3", 0.02, 3},
        {"a comment glued on", "_SL_QTL 0.02#_walk_speed 3\n", 0.02, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *overrides = Settings{};
        EXPECT_EQ(load(c.text), "<no failure>");
        EXPECT_EQ(settings()._SL_QTL, c.sl_qtl);
        EXPECT_EQ(settings()._walk_speed, c.walk_speed);
        // The case with "_map_function 0" must leave this value alone, since the loader does not
        // take that word as a key.
        EXPECT_EQ(settings()._map_function, 1);
    }
}

TEST_F(SettingsFile, DefaultTextReadsBackToTheDefaults) {
    std::ostringstream text;
    // The text is written before the settings change, because write_default_settings writes the
    // values that are current at that moment.
    write_default_settings(text);
    // The load starts from a changed record, because a key missing from the written text would go
    // unseen if its value were already the default. A new setting needs a line here for the same
    // reason.
    Settings changed;
    changed._SL_filter_marker = changed._SL_grouping = changed._SL_marker = 0.01;
    changed._SL_QTL = changed._SL_effect = 0.01;
    changed._grouping_criteria = 1;
    changed._critical_distance = changed._test_window = changed._filter_window = 20;
    changed._critical_marker_number = 5;
    changed._map_epistasis = changed._map_high_order_epistasis = changed._2D_scan = false;
    changed._superior_genotype_prediction = changed._show_F_value = false;
    changed._show_all_peaks = true;
    changed._walk_speed = 2;
    changed._Permutation_times = 200;
    changed._Gibbs_sample_size = 2000;
    changed._max_decimal = 7;
    *overrides = changed;
    std::istringstream in(text.str());
    std::ostringstream warnings;
    EXPECT_EQ(failure_text([&] { load_settings(in, warnings); }), "<no failure>");
    EXPECT_EQ(dump(settings()), dump(Settings{}));
    EXPECT_EQ(warnings.str(), "");  // its section titles and _map_function are no slips
}

}  // namespace

// Only the fifth and sixth lines of the text give a warning; comment lines count in that
// numbering. Plain words such as "walk", stray numbers, _map_function and the misspelling inside
// the comment stay silent. The 0.02 after SL_QTL is not used, so _SL_QTL keeps the 0.01 from the
// first line.
TEST_F(SettingsFile, MisspeltKeyIsIgnoredWithOneWarningNamingTheClosestKey) {
    // The escape \xBF ends at the underscore. A hex digit in that place, such as a letter from a
    // to f, would be taken into the escape.
    std::istringstream in(
        "\xEF\xBB\xBF_SL_QTL 0.01\n"
        "Configuration for QTL Mapping\n"
        "_map_function 0\n"
        "# _Permutaton_times in a comment\n"
        "_Permutaton_times 100\n"
        "SL_QTL 0.02 walk speed\n"
        "_walk_speed 2\n");
    std::ostringstream warnings;
    EXPECT_EQ(failure_text([&] { load_settings(in, warnings); }), "<no failure>");
    EXPECT_EQ(warnings.str(),
              "brenvolant.conf:5: warning: \"_Permutaton_times\" is no setting and is ignored; "
              "did you mean \"_Permutation_times\"?\n"
              "brenvolant.conf:6: warning: \"SL_QTL\" is no setting and is ignored; did you mean "
              "\"_SL_QTL\"?\n");
    // The byte-order mark hides no key, and the misspelt key changes nothing.
    EXPECT_EQ(settings()._SL_QTL, 0.01);
    EXPECT_EQ(settings()._walk_speed, 2);
    EXPECT_EQ(settings()._Permutation_times, 1000);
    // A value with text glued on is read up to the text, with a warning; a comment glued on
    // is a comment.
    std::istringstream glued("_max_decimal 4.5\n_map_epistasis 1.0 _SL_QTL 0.02#note\n");
    // Empties the stream, so the next comparison sees only the warnings of the second load.
    warnings.str("");
    // This load runs on top of the first one without a reset, and its warnings count lines from 1
    // again. 4.5 gives the integer 4 and leaves .5 as an unknown word, while 0.02#note gives 0.02
    // without a warning.
    EXPECT_EQ(failure_text([&] { load_settings(glued, warnings); }), "<no failure>");
    EXPECT_EQ(
        warnings.str(),
        "brenvolant.conf:1: warning: \"4.5\" after \"_max_decimal\" is read as 4; \".5\" is a "
        "word of its own\n"
        "brenvolant.conf:2: warning: \"1.0\" after \"_map_epistasis\" is read as 1; \".0\" is "
        "a word of its own\n");
    EXPECT_EQ(settings()._max_decimal, 4);
    // _SL_QTL was 0.01 after the first load, so 0.02 shows that reading went on past the leftover
    // ".0" on the same line.
    EXPECT_EQ(settings()._SL_QTL, 0.02);
    // A key whose value the file never gives is refused like a value that is no number.
    EXPECT_EQ(load("_walk_speed 2\n_SL_QTL"),
              "Invalid option after \"_SL_QTL\" in the config file!");
}

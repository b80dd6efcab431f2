#pragma once

#include <fstream>
#include <istream>
#include <ostream>
#include <string>

// The console dialogue of one run and the small file checks around it.

// The banner shown after the settings are loaded, each line ended.
void print_banner(std::ostream& out);

// Prints the prompt and reads one white-space separated word; "" at end of input. Any length.
std::string ask_name(std::istream& in, std::ostream& out, const std::string& prompt);

// The _Mode value of a data file as written, found by the header rules of the data reader; ""
// when the file cannot be opened or names no mode before "*MarkerBegin*".
std::string learn_mode(const std::string& data_file);

// Raises a Failure when the result name is the map, the data or the settings file (also through
// another path or a link): writing the result there would replace the user's input.
void refuse_result_over_inputs(const std::string& map_file, const std::string& data_file,
                               const std::string& result_file);

// Raises a Failure when a file written beside the result would replace an input or the settings.
void refuse_extra_over_inputs(const std::string& map_file, const std::string& data_file,
                              const std::string& extra_file);

// Raises open_result_file's Failure before a long run when the name cannot become a file at all:
// empty, a directory, or in a folder that does not exist.
void refuse_uncreatable_result(const std::string& name);

enum class Variant { kSingleLocus, kEpistasis, kEnvironment, kEpistasisEnvironment };
// The analysis variant of a data set with this many environments.
Variant choose_variant(int environment_count, bool map_epistasis);

// "Press any key to exit!", then drops the input already typed or piped and waits for one
// character: at a terminal (in being std::cin) one key, without Enter; returns at once at end of
// input, so piped use never hangs.
void wait_for_key(std::istream& in, std::ostream& out);

#pragma once

#include <ostream>
#include <string>

// The program's name and version, as the banner and --version show them.
inline const char* const kProgramVersion = "Brenvolant-Seed-1.0";

// What the command line asks for. With no file names the run is the console dialogue; with
// three it runs without prompts and without waiting for a key.
struct CommandLine {
    enum Action { kDialogue, kRun, kHelp, kVersion, kUsageError };
    Action action = kDialogue;
    std::string map, data, result;
    int threads = 0;    // 0: not given
    std::string error;  // what was wrong, for kUsageError
};

// argv[1 .. argc - 1]: options may stand anywhere; "--" ends them.
CommandLine parse_command_line(int argc, const char* const* argv);

// The usage text of --help, ended by a line end.
void print_usage(std::ostream& out);

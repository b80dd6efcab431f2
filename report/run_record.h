#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The run record beside the result file: what produced it (version, date, command, input files,
// every setting in force), what the data set held, the critical values used and where the time
// went. Plain text of "key<TAB>value" lines in bracketed sections.
namespace RunRecord {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct File {
    std::string role, name;
    long long bytes = -1;  // -1: could not be read
};

struct Trait {
    int trait = 0;  // 1-based
    std::string name;
    int observed = 0;
    long long test_points = 0;
    double critical_F = 0.0, critical_p = 0.0;
    int qtls = 0;
    // The two-dimensional scan's critical values (NaN without one) and the epistatic pairs.
    double critical_F_2D = 0.0, critical_p_2D = 0.0;
    int pairs = 0;
};

// With several environments: which label each trait's environment columns E1, E2, ... stand
// for (the order in which the labels first appear among the trait's observed values).
struct EnvironmentColumn {
    int trait = 0;  // 1-based
    std::string column, label;
};

struct Stage {
    std::string stage;
    double seconds = 0.0;
};

struct Record {
    std::string version, date, command;
    int threads = 1;
    std::vector<File> files;
    Pairs settings;
    Pairs counts;
    std::vector<Trait> traits;
    std::vector<EnvironmentColumn> environments;
    std::vector<Stage> stages;
    std::vector<std::string> outputs;
};

void write_run_record(std::ostream& out, const Record& record);

}  // namespace RunRecord

#pragma once

#include <string>
#include <vector>

#include "report/plots.h"
#include "report/run_record.h"
#include "report/tables.h"

class MCIM;
class data;

// The files written beside the result file, named after its path without the extension
// (result.txt gives result.profile.tsv, result.qtl.tsv, result.profile.1.svg ... and
// result.run.txt). Gathered from the mapping object and the data set once the run is over,
// written all or not at all after the result file.
class ResultExtras {
public:
    explicit ResultExtras(const std::string& result_name);

    // The names the extras of a run with this many traits will have.
    std::vector<std::string> names(int trait_count) const;
    // Everything the extras show, taken while the mapping object and the data set still exist.
    // record arrives with version, date, command and threads filled in.
    void gather(const MCIM& mapping, const data& data_set, RunRecord::Record record);
    // Adds a stage the entry point timed itself (loading, writing the result).
    void add_stage(const std::string& stage, double seconds, bool first);
    // Writes them all; the run record lists the input files with their sizes as they are now.
    void write(const std::string& map_file, const std::string& data_file);

private:
    std::string stem_;
    std::string result_;
    std::vector<ResultTables::ProfilePoint> profile_;
    std::vector<ResultTables::QtlRecord> qtls_;
    std::vector<ResultPlots::ProfilePlot> plots_;
    int environment_count_ = 1;
    RunRecord::Record record_;
};

#pragma once

#include <string>
#include <vector>

#include "report/plots.h"
#include "report/run_record.h"
#include "report/tables.h"

class MCIM;
class data;

// The files written beside the result file, named after its path without the extension
// (result.txt gives result.profile.tsv, result.qtl.tsv, result.profile.1.svg ..., with epistasis
// result.pairs.tsv, result.grid.tsv and result.grid.1.svg ... for the traits with a 2D scan,
// result.html, one page of all the plots and the QTL and pair tables, and result.run.txt). Gathered
// from the mapping object and the data set once the run is over, written all or not at all after
// the result file.
class ResultExtras {
public:
    explicit ResultExtras(const std::string& result_name);

    // Every name the extras of a run with this many traits may have.
    std::vector<std::string> names(int trait_count, bool epistasis) const;
    // Everything the extras show, taken while the mapping object and the data set still exist.
    // record arrives with version, date, command and threads filled in.
    // epistasis: the run was an epistasis analysis, whose pair and grid tables are written even
    // when empty.
    void gather(const MCIM& mapping, const data& data_set, bool epistasis,
                RunRecord::Record record);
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
    bool epistasis_ = false;
    std::vector<ResultTables::PairRecord> pairs_;
    std::vector<ResultTables::Grid> grids_;
    int environment_count_ = 1;
    RunRecord::Record record_;
};

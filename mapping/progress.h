#pragma once

#include <ostream>
#include <string>

// One updating status line (stage, trait, percent done) for people watching a long run. It is
// written to standard error only when that is a terminal, so piped or redirected runs, standard
// output and the result file never see it.
class ProgressLine {
public:
    ProgressLine();                                 // standard error, enabled when it is a terminal
    ProgressLine(std::ostream& out, bool enabled);  // for tests
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    // trait is 0-based (shown from 1); a trait_count of 0 leaves the trait out, for a stage that
    // covers all traits at once. done is the finished fraction of the stage, 0 to 1. The line is
    // rewritten only when the text it shows changes.
    void show(const std::string& stage, int trait, int trait_count, double done);
    // Blanks the line, so that standard output can continue on a clean terminal line.
    void clear();
    // Blanks the line and shows nothing more (an analysis that runs beside others).
    void silence();

private:
    std::ostream* out_;
    bool enabled_;
    std::string shown_;
};

// A progress message of the run on out after clearing the status line, followed by an empty
// line and flushed, so that a reader of a pipe sees each stage as it starts; nullptr keeps it back.
void stage_message(ProgressLine& progress, std::ostream* out, const char* text);

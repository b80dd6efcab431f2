#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// One updating status line (stage, trait, percent done, what the stage works through, elapsed
// time and an estimate of the time left) for people watching a long run. It is written to
// standard error only when that is a terminal, so piped or redirected runs, standard output and
// the result file never see it. The wall time of every stage is kept either way, for the run
// record.
class ProgressLine {
public:
    // Seconds since any fixed moment.
    using Clock = std::function<double()>;
    struct StageTime {
        std::string stage;
        double seconds = 0.0;
    };

    ProgressLine();  // standard error, enabled when it is a terminal, the steady clock
    ProgressLine(std::ostream& out, bool enabled, Clock clock);  // for tests
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    // A stage name other than the running stage's starts a new stage. trait is 0-based (shown
    // from 1); a trait_count of 0 leaves the trait out, for a stage that covers all traits at
    // once. done is the finished fraction of the whole stage, 0 to 1; note, when not empty, is
    // shown after the percentage. The line is rewritten only when its text changes.
    void show(const std::string& stage, int trait, int trait_count, double done,
              const std::string& note = std::string());
    // Blanks the line, so that standard output can continue on a clean terminal line.
    void clear();
    // Blanks the line and shows nothing more (an analysis that runs beside others).
    void silence();
    // Stops the running stage's clock; the next show starts a new stage.
    void end_stage();
    // Every stage so far in order, the running one up to now.
    std::vector<StageTime> stage_times() const;

private:
    std::ostream* out_;
    bool enabled_;
    Clock clock_;
    std::string shown_;
    std::string shown_key_;  // shown_ without its estimate
    std::vector<StageTime> stages_;
    bool running_ = false;
    double stage_start_ = 0.0;
};

// A progress message of the run on out after clearing the status line, followed by an empty
// line and flushed, so that a reader of a pipe sees each stage as it starts; nullptr keeps it back.
void stage_message(ProgressLine& progress, std::ostream* out, const char* text);

// "m:ss", or "h:mm:ss" from one hour on; whole seconds.
std::string clock_text(double seconds);

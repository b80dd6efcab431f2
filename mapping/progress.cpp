/*
 * Keeps one status line that is rewritten in place, and a list of stages with their wall times.
 * show() closes the running stage when the name changes and opens the next, while clear() touches
 * only the display. The last entry of stages_ is the running one as long as running_ is set.
 */
#include "mapping/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

namespace {

// A steady clock does not jump when the system time is changed; only differences between two
// readings mean anything.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Before this share of a stage is done, the rate says too little for an estimate.
constexpr double kEstimateFrom = 0.01;

}  // namespace

// Rounds before splitting, so 59.6 gives "1:00" and not "0:60"; 3725 gives "1:02:05". Negative
// times count as zero.
std::string clock_text(double seconds) {
    const long total = std::lround(std::max(0.0, seconds));
    const long h = total / 3600, m = total / 60 % 60, s = total % 60;
    std::string text;
    auto two = [](long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    if (h > 0)
        text = std::to_string(h) + ":" + two(m);
    else
        text = std::to_string(m);
    return text + ":" + two(s);
}

ProgressLine::ProgressLine()
    : out_(&std::cerr), enabled_(isatty(STDERR_FILENO) == 1), clock_(steady_seconds) {}

ProgressLine::ProgressLine(std::ostream& out, bool enabled, Clock clock)
    : out_(&out), enabled_(enabled), clock_(std::move(clock)) {}

ProgressLine::~ProgressLine() {
    clear();
}

void ProgressLine::show(const std::string& stage, int trait, int trait_count, double done,
                        const std::string& note) {
    const double now = clock_();
    if (!running_ || stages_.back().stage != stage) {
        end_stage();
        stages_.push_back({stage, 0.0});
        stage_start_ = now;
        running_ = true;
    }
    // Checked after the stage bookkeeping, so that a silent run still records its times.
    if (!enabled_) return;
    done = std::clamp(done, 0.0, 1.0);
    const double elapsed = now - stage_start_;
    std::string text = stage + ": ";
    if (trait_count > 0) {
        text += "trait " + std::to_string(trait + 1) + "/" + std::to_string(trait_count) + ", ";
    }
    text += std::to_string(static_cast<int>(done * 100.0)) + "%";
    if (!note.empty()) text += ", " + note;
    text += ", " + clock_text(elapsed) + " elapsed";
    // The estimate follows the rest: a line that changes only in it would flicker.
    if (text == shown_key_) return;
    shown_key_ = text;
    // Assumes the rest goes at the rate so far: 30 seconds at 25% done gives 30 * 0.75 / 0.25 = 90
    // seconds left.
    if (done >= kEstimateFrom && done < 1.0 && elapsed >= 1.0) {
        text += ", about " + clock_text(elapsed * (1.0 - done) / done) + " left";
    }
    // Blanks pad over the tail of a longer previous text.
    const std::size_t width = std::max(text.size(), shown_.size());
    // Stored before padding, or the line could never become shorter again.
    shown_ = text;
    text.resize(width, ' ');
    *out_ << '\r' << text << std::flush;
}

void ProgressLine::silence() {
    clear();
    enabled_ = false;
}

void ProgressLine::clear() {
    if (!enabled_ || shown_.empty()) return;
    *out_ << '\r' << std::string(shown_.size(), ' ') << '\r' << std::flush;
    shown_.clear();
    // Forgetting the key lets the next show() draw the same text again.
    shown_key_.clear();
}

void ProgressLine::end_stage() {
    if (!running_) return;
    stages_.back().seconds = clock_() - stage_start_;
    running_ = false;
}

std::vector<ProgressLine::StageTime> ProgressLine::stage_times() const {
    std::vector<StageTime> times = stages_;
    if (running_) times.back().seconds = clock_() - stage_start_;
    return times;
}

// A message stands between stages, so it also stops the clock of the stage before it.
void stage_message(ProgressLine& progress, std::ostream* out, const char* text) {
    progress.clear();
    progress.end_stage();
    if (out) *out << text << "\n\n" << std::flush;
}

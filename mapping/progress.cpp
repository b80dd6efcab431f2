#include "mapping/progress.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

ProgressLine::ProgressLine() : out_(&std::cerr), enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressLine::ProgressLine(std::ostream& out, bool enabled) : out_(&out), enabled_(enabled) {}

ProgressLine::~ProgressLine() {
    clear();
}

void ProgressLine::show(const std::string& stage, int trait, int trait_count, double done) {
    if (!enabled_) return;
    const int percent = static_cast<int>(std::clamp(done, 0.0, 1.0) * 100.0);
    std::string text = stage + ": ";
    if (trait_count > 0) {
        text += "trait " + std::to_string(trait + 1) + "/" + std::to_string(trait_count) + ", ";
    }
    text += std::to_string(percent) + "%";
    if (text == shown_) return;
    // Blanks pad over the tail of a longer previous text.
    const std::size_t width = std::max(text.size(), shown_.size());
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
}

void stage_message(ProgressLine& progress, std::ostream* out, const char* text) {
    progress.clear();
    if (out) *out << text << "\n\n" << std::flush;
}

#pragma once

#include <stdexcept>
#include <string>

// The program's one failure; its text reaches the user unchanged. A reader's failure may also
// say where the fault stands ("data.txt:218") and give a short hint on a common slip; the entry
// point prints those on standard error, after the text.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& text) : std::runtime_error(text) {}
    Failure(const std::string& text, const std::string& place, const std::string& hint = "")
        : std::runtime_error(text), place_(place), hint_(hint) {}

    const std::string& place() const { return place_; }
    const std::string& hint() const { return hint_; }

private:
    std::string place_;
    std::string hint_;
};

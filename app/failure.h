#pragma once

#include <stdexcept>
#include <string>

// The program's one failure; its text reaches the user unchanged.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& text) : std::runtime_error(text) {}
};

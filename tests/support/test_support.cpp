/*
 * Turns the outcome of a callable into text, ties a scratch directory to the lifetime of an
 * object, and reads files and splits lines, so that tests can compare plain strings.
 */
#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/failure.h"

std::string failure_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other exception> ") + e.what();
    }
    return "<no failure>";
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brv-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern holds the real directory name only after
    // this call succeeds.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal through its argument instead of throwing
    // out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    const std::string full = file(name);
    std::ofstream out(full, std::ios::binary);
    out << text;
    return full;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split_at(const std::string& line, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1) {
        pieces.push_back(line.substr(start, at - start));
    }
    // The rest after the last separator: "a,,b" split at ',' gives "a", "", "b", and an empty line
    // gives one empty piece.
    pieces.push_back(line.substr(start));
    return pieces;
}

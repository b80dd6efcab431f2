#pragma once

#include <functional>
#include <string>
#include <vector>

// The text of the Failure (or other exception) that f raises, or "<no failure>".
std::string failure_text(const std::function<void()>& f);

// A fresh, empty directory under the system's temporary directory, removed when the object dies.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    // Writes text to path()/name and returns the full path.
    std::string write(const std::string& name, const std::string& text) const;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The pieces of line between separators: n separators give n + 1 pieces, empty ones included.
std::vector<std::string> split_at(const std::string& line, char separator);

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string& path);

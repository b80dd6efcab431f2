#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// A set of files written all or not at all: each goes to a temporary file beside its target,
// and only commit renames them over their targets. Until then, and when anything fails, the
// targets stay as they were; the temporary files are removed when the set dies.
class OutputFiles {
public:
    OutputFiles() = default;
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    ~OutputFiles();

    // Writes name's temporary file with writer; a Failure "Can not write the file ..." when it
    // cannot be created or written completely.
    void write(const std::string& name, const std::function<void(std::ostream&)>& writer);
    // Renames every temporary file over its target, in the order written.
    void commit();

private:
    struct Pending {
        std::string target, temporary;
    };
    std::vector<Pending> pending_;
};

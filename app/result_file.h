#pragma once

#include <fstream>
#include <ostream>
#include <string>

// The result file, written whole or not at all. The constructor creates a temporary file in the
// result's folder, so that a place that cannot take the result is reported before the analysis;
// commit flushes it to the disk and renames it over the result. Until then, and after any
// failure, an existing result stays as it was, and the temporary file is removed when the object
// dies. An interrupt, hang-up or termination signal until then ends the run as a failed write:
// the temporary file removed, the write message on message_fd, status 255. A result name that
// exists as something else than a regular file (a device, a FIFO) is written directly.
class ResultFile {
public:
    // A Failure "Can not create the result file ..." when no temporary file can be made.
    explicit ResultFile(const std::string& name, int message_fd = 1);
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;
    ~ResultFile();

    std::ostream& stream() { return out_; }
    // A Failure "Can not write the result file ..." when anything written was lost (a full disk,
    // a file-size limit) or the rename fails; the old result then stays whole.
    void commit();

private:
    std::string name_;       // as typed, for the messages
    std::string target_;     // the file replaced (a link's destination)
    std::string temporary_;  // "" when writing directly
    std::ofstream out_;
};

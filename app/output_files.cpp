#include "app/output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/failure.h"

namespace {

Failure cannot_write(const std::string& name) {
    return Failure("Can not write the file \"" + name + "\"!");
}

}  // namespace

OutputFiles::~OutputFiles() {
    for (const Pending& p : pending_) std::remove(p.temporary.c_str());
}

void OutputFiles::write(const std::string& name, const std::function<void(std::ostream&)>& writer) {
    // Beside the target, so that the rename stays within one file system; a short name of its
    // own, so that it fits wherever the target's name does, made new so that nothing is taken over.
    namespace fs = std::filesystem;
    fs::path folder = fs::path(name).parent_path();
    if (folder.empty()) folder = ".";
    std::string temporary;
    for (int attempt = 0; attempt < 100 && temporary.empty(); ++attempt) {
        const std::string candidate =
            (folder / (".brenvolant-" + std::to_string(getpid()) + "-extra-" +
                       std::to_string(pending_.size()) + "-" + std::to_string(attempt) + ".tmp"))
                .string();
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            ::close(fd);
            temporary = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (temporary.empty()) throw cannot_write(name);
    pending_.push_back({name, temporary});
    std::ofstream out(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) throw cannot_write(name);
    writer(out);
    out.close();
    if (!out) throw cannot_write(name);
}

void OutputFiles::commit() {
    while (!pending_.empty()) {
        const Pending p = pending_.front();
        if (std::rename(p.temporary.c_str(), p.target.c_str()) != 0) throw cannot_write(p.target);
        pending_.erase(pending_.begin());
    }
}

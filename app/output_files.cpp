#include "app/output_files.h"

#include <unistd.h>

#include <cstdio>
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
    // Beside the target, so that the rename stays within one file system.
    const std::string temporary = name + ".tmp-" + std::to_string(getpid());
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

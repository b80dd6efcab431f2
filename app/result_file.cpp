#include "app/result_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/failure.h"

namespace {

// The temporary file an interrupt would leave behind and the write message of the run; plain
// buffers, as the handler may only call async-signal-safe functions.
char pending_temporary[4096];
char pending_message[4200];
std::size_t pending_message_size = 0;
int pending_message_fd = STDOUT_FILENO;
const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[3];

// The run ends as a failed write does: the temporary file removed, the message, status 255.
extern "C" void end_as_failed_write(int /*signal_number*/) {
    if (pending_temporary[0] != '\0') unlink(pending_temporary);
    const ssize_t ignored = write(pending_message_fd, pending_message, pending_message_size);
    (void)ignored;
    _exit(255);
}

void watch_signals(const std::string& temporary, const std::string& message, int message_fd) {
    if (temporary.size() >= sizeof pending_temporary || message.size() >= sizeof pending_message)
        return;  // not cleaned on a signal
    std::memcpy(pending_temporary, temporary.c_str(), temporary.size() + 1);
    std::memcpy(pending_message, message.c_str(), message.size());
    pending_message_size = message.size();
    pending_message_fd = message_fd;
    struct sigaction action {};
    action.sa_handler = end_as_failed_write;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kCleanedSignals[i], &action, &previous_actions[i]);
}

void unwatch_signals() {
    if (pending_temporary[0] == '\0') return;
    for (int i = 0; i < 3; ++i) sigaction(kCleanedSignals[i], &previous_actions[i], nullptr);
    pending_temporary[0] = '\0';
}

}  // namespace

ResultFile::ResultFile(const std::string& name, int message_fd) : name_(name), target_(name) {
    namespace fs = std::filesystem;
    const Failure cannot_create("Can not create the result file \"" + name + "\"!");
    std::error_code ec;
    if (fs::is_symlink(name, ec)) target_ = fs::weakly_canonical(name, ec).string();
    const fs::file_status status = fs::status(target_, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        out_.open(name, std::ios::out | std::ios::trunc);
        if (!out_) throw cannot_create;
        return;
    }
    fs::path folder = fs::path(target_).parent_path();
    if (folder.empty()) folder = ".";
    // The rename at the end needs the target's own name to be possible in its folder.
    const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest > 0 &&
        fs::path(target_).filename().string().size() > static_cast<std::size_t>(longest))
        throw cannot_create;
    // Beside the target, so that the rename stays within one file system; a short name of its
    // own, so that it fits wherever the target's name does.
    for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
        const std::string candidate = (folder / (".brenvolant-" + std::to_string(getpid()) + "-" +
                                                 std::to_string(attempt) + ".tmp"))
                                          .string();
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            ::close(fd);
            temporary_ = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (temporary_.empty()) throw cannot_create;
    watch_signals(temporary_, "Can not write the result file \"" + name + "\"!\n", message_fd);
    out_.open(temporary_, std::ios::out | std::ios::trunc);
    if (!out_) throw cannot_create;
}

ResultFile::~ResultFile() {
    if (temporary_.empty()) return;
    out_.close();
    std::remove(temporary_.c_str());
    unwatch_signals();
}

void ResultFile::commit() {
    const Failure cannot_write("Can not write the result file \"" + name_ + "\"!");
    out_.close();
    if (!out_) throw cannot_write;
    if (temporary_.empty()) return;
    // On the disk before it replaces the old result.
    const int fd = ::open(temporary_.c_str(), O_RDONLY);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced || std::rename(temporary_.c_str(), target_.c_str()) != 0) throw cannot_write;
    temporary_.clear();
    unwatch_signals();
}

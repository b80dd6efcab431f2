// The exit prompt at a real terminal: it must wait for a key even though the rest of the answer
// line is still pending, and a single key, without Enter, must end it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace {

// Reads from fd until text appears or the time is up; returns all that was read.
std::string read_until(int fd, const std::string& text, int timeout_ms) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen;
}

// The exit status, or -1 when the child is still running after timeout_ms.
int wait_exit(pid_t pid, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

TEST(Terminal, ExitPromptWaitsForAKeyAfterTypedAheadInput) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pty";
    const std::string slave_name = ptsname(master);
    TempDir dir;
    dir.write("brenvolant.conf", "");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0 || chdir(dir.path().c_str()) != 0) _exit(100);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        execl(BRV_BINARY_DIR "/brenvolant", "brenvolant", static_cast<char*>(nullptr));
        _exit(101);
    }
    read_until(master, "map file: ", 5000);
    const std::string answers = "map.txt data.txt out.txt more words\ntyped ahead\n";
    ASSERT_EQ(write(master, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    EXPECT_NE(read_until(master, "Press any key to exit!", 10000).find("Press any key to exit!"),
              std::string::npos);
    const int early = wait_exit(pid, 300);
    EXPECT_EQ(early, -1) << "the program ended without waiting for a key";
    if (early == -1) {
        ASSERT_EQ(write(master, "x", 1), 1);  // one key, no Enter
        const int status = wait_exit(pid, 10000);
        if (status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        EXPECT_EQ(status, 255);
    }
    close(master);
}

}  // namespace

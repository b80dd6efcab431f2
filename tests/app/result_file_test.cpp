/*
 * Checks that ResultFile keeps a new result beside the old one and puts it in place only at
 * commit(). The constructor already reports a name it cannot create, while failed writes surface
 * at commit(). The last test repeats such a failure under a real file size limit in a child
 * process, which hands its verdict back through its exit code.
 */
#include "app/result_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace {

// Names in dir other than the ones given: a temporary file left behind shows here.
std::size_t entries(const TempDir& dir) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(ResultFile, CommitReplacesTheOldResultAndAFailureKeepsIt) {
    TempDir dir;
    const std::string name = dir.write("result.txt", "old result");
    {
        ResultFile result(name);
        result.stream() << "half a result";
        EXPECT_EQ(read_file(name), "old result");  // nothing is replaced before commit
        EXPECT_EQ(entries(dir), 2u);
    }  // given up, as after a failure of the run
    EXPECT_EQ(read_file(name), "old result");
    EXPECT_EQ(entries(dir), 1u);
    {
        ResultFile result(name);
        result.stream() << "new result";
        result.commit();
    }
    EXPECT_EQ(read_file(name), "new result");
    EXPECT_EQ(entries(dir), 1u);
}

TEST(ResultFile, PlaceThatCannotTakeTheResultIsReportedAtOnce) {
    TempDir dir;
    // The first name lies in a missing folder; the second has 304 characters, beyond the 255 bytes
    // that common file systems allow for one name.
    for (const std::string& name :
         {dir.file("no/such/dir.txt"), dir.file(std::string(300, 'r') + ".txt")}) {
        SCOPED_TRACE(name.size());
        EXPECT_EQ(failure_text([&] { ResultFile result(name); }),
                  "Can not create the result file \"" + name + "\"!");
    }
    EXPECT_EQ(entries(dir), 0u);
    if (!std::filesystem::exists("/dev/full")) return;
    ResultFile full("/dev/full");  // a device is written directly, never replaced
    full.stream() << std::string(1 << 16, 'x');
    EXPECT_EQ(failure_text([&] { full.commit(); }), "Can not write the result file \"/dev/full\"!");
}

TEST(ResultFile, SizeLimitLeavesTheOldResultWholeAndNoTemporaryFile) {
    TempDir dir;
    const std::string old(3000, 'o');
    const std::string name = dir.write("result.txt", old);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The limit holds for a whole process and its hard part cannot be raised again without
    // privilege, so only the child sets it. _exit ends the child before it can run on into the
    // parent's checks or destroy its copy of dir.
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // as the program does
        // 2048 bytes is less than the 100000 written, so the write fails partway; with SIGXFSZ
        // ignored it returns an error instead of killing the process.
        const rlimit limit{2048, 2048};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string text = failure_text([&] {
            ResultFile result(name);
            result.stream() << std::string(100000, 'n');
            result.commit();
        });
        _exit(text == "Can not write the result file \"" + name + "\"!" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(name), old);
    EXPECT_EQ(entries(dir), 1u);
}

}  // namespace

/*
 * Drives OutputFiles in a temporary folder to show that its files change as a group. The target
 * names keep their old state until commit(), and leaving the scope without it drops the pending
 * output. Each step is judged by the file contents and by the count of folder entries, so
 * leftovers show up too.
 */
#include "app/output_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/failure.h"
#include "tests/support/test_support.h"

namespace {

std::size_t entries(const TempDir& dir) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        n += !entry.path().empty();
    return n;
}

TEST(OutputFiles, NothingReplacedUntilCommitAndNothingLeftWhenAWriterFails) {
    TempDir dir;
    const std::string a = dir.write("a.tsv", "old a\n"), b = dir.file("b.svg");
    {
        OutputFiles files;
        files.write(a, [](std::ostream& out) { out << "new a\n"; });
        EXPECT_EQ(read_file(a), "old a\n");
        EXPECT_EQ(failure_text([&] {
                      files.write(b, [](std::ostream&) { throw Failure("no more memory"); });
                  }),
                  "no more memory");
    }
    EXPECT_EQ(read_file(a), "old a\n");
    EXPECT_EQ(entries(dir), 1u);  // the temporary files are gone

    {
        OutputFiles files;
        files.write(a, [](std::ostream& out) { out << "new a\n"; });
        files.write(b, [](std::ostream& out) { out << "<svg/>\n"; });
        files.commit();
    }
    EXPECT_EQ(read_file(a), "new a\n");
    EXPECT_EQ(read_file(b), "<svg/>\n");
    EXPECT_EQ(entries(dir), 2u);

    OutputFiles nowhere;
    const std::string lost = dir.file("no/such/folder/c.tsv");
    // The folder is missing, so write() itself fails, before any commit, and the message carries
    // the full path.
    EXPECT_EQ(failure_text([&] { nowhere.write(lost, [](std::ostream&) {}); }),
              "Can not write the file \"" + lost + "\"!");
}

}  // namespace

/*
 * Groups rows, held as separate columns, into classes of identical content. Each table case runs
 * twice, hashing one column and then all of them, and must number its classes alike. A second test
 * pins the class limit from both sides.
 */
#include "henderson/row_classes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The pointers borrow the storage of columns, so that vector must outlive their use. Looping by
// reference matters: a copy per turn would leave them dangling.
std::vector<const double*> pointers(const std::vector<Vector>& columns) {
    std::vector<const double*> x;
    for (const Vector& c : columns) x.push_back(c.data());
    return x;
}

}  // namespace

// Classes are exact bit patterns over every column, numbered by first appearance, whichever
// columns feed the hash.
TEST(RowClasses, RowsWithTheSameBitsInEveryColumnShareAClass) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<Vector> columns;
        std::vector<int> classes;
    } cases[] = {
        {"two columns", {{1, 2, 1, 3, 2}, {5, 5, 5, 5, 6}}, {0, 1, 0, 2, 3}},
        {"zero and negative zero differ", {{0.0, -0.0, 0.0}}, {0, 1, 0}},
        {"a NaN matches its own bits", {{nan, 1, nan}}, {0, 1, 0}},
        // The first column alone would merge rows 0 and 2: the later ones split them.
        {"later columns split", {{7, 7, 7, 7}, {1, 2, 3, 1}, {0, 0, 0, 0}}, {0, 1, 2, 0}},
    };
    for (const auto& c : cases) {
        for (std::size_t hashed : {std::size_t{1}, c.columns.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", hashed " + std::to_string(hashed));
            RowClasses classes;
            const std::size_t rows = c.columns[0].size();
            // Passing rows as the limit as well can never cause a refusal, since n rows form at
            // most n classes.
            ASSERT_TRUE(classes.group(pointers(c.columns), rows, rows, hashed));
            EXPECT_EQ(classes.row_class, c.classes);
            ASSERT_EQ(classes.first_row.size(), classes.count());
            for (std::size_t k = 0; k < classes.count(); ++k) {
                EXPECT_EQ(classes.row_class[classes.first_row[k]], static_cast<int>(k));
                for (std::size_t m = 0; m < classes.first_row[k]; ++m)
                    EXPECT_NE(classes.row_class[m], static_cast<int>(k)) << "first row";
            }
        }
    }
}

TEST(RowClasses, MoreClassesThanTheLimitIsRefused) {
    const std::vector<Vector> columns = {{1, 2, 3, 1, 4}};
    RowClasses classes;
    // The rows 1, 2, 3, 1, 4 hold four distinct values, so a limit of 4 is just enough and 3 is
    // one short.
    EXPECT_TRUE(classes.group(pointers(columns), 5, 4, 1));
    EXPECT_EQ(classes.count(), 4u);
    EXPECT_FALSE(classes.group(pointers(columns), 5, 3, 1));
}

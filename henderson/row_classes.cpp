#include "henderson/row_classes.h"

#include <cstring>

namespace {

std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

bool RowClasses::group(const std::vector<const double*>& x, std::size_t rows, std::size_t limit,
                       std::size_t hashed) {
    const std::size_t Q = x.size();
    if (hashed > Q) hashed = Q;
    // Rows are first classed by a hash of their leading columns, then every column is checked
    // to be constant within each class; where it is not, all columns are hashed, and where even
    // that leaves two different rows in one class, the rows are compared value by value.
    if (hashed < Q) {
        hash_rows(x, rows, hashed);
        if (classify(x, rows, limit, false) && constant_within(x)) return true;
    }
    hash_rows(x, rows, Q);
    if (!classify(x, rows, limit, false)) return false;
    return constant_within(x) || classify(x, rows, limit, true);
}

void RowClasses::hash_rows(const std::vector<const double*>& x, std::size_t rows,
                           std::size_t columns) {
    // Column by column, so that every column is read in order: a rotation and an exclusive or
    // per value, mixed once per row at the end.
    _row_hash.assign(rows, 0x243F6A8885A308D3ull);
    std::uint64_t* hash = _row_hash.data();
    for (std::size_t q = 0; q < columns; ++q) {
        const double* column = x[q];
        for (std::size_t m = 0; m < rows; ++m) {
            hash[m] = ((hash[m] << 7) | (hash[m] >> 57)) ^ bits_of(column[m]);
        }
    }
    for (std::size_t m = 0; m < rows; ++m) {
        const std::uint64_t h = hash[m] * 0x9E3779B97F4A7C15ull;
        hash[m] = h ^ (h >> 29);
    }
}

bool RowClasses::classify(const std::vector<const double*>& x, std::size_t rows, std::size_t limit,
                          bool compare) {
    std::size_t slots = 16;
    while (slots < 2 * limit + 2) slots <<= 1;
    const std::size_t mask = slots - 1;
    _slots.assign(slots, 0);
    row_class.resize(rows);
    first_row.clear();
    _class_hash.clear();
    for (std::size_t m = 0; m < rows; ++m) {
        const std::uint64_t h = _row_hash[m];
        std::size_t slot = static_cast<std::size_t>(h >> 20) & mask;
        while (true) {
            const int entry = _slots[slot];
            if (entry == 0) {
                if (first_row.size() == limit) return false;
                row_class[m] = static_cast<int>(first_row.size());
                first_row.push_back(m);
                _class_hash.push_back(h);
                _slots[slot] = static_cast<int>(first_row.size());
                break;
            }
            const std::size_t c = static_cast<std::size_t>(entry - 1), first = first_row[c];
            bool same = _class_hash[c] == h;
            for (std::size_t q = 0; compare && same && q < x.size(); ++q) {
                same = bits_of(x[q][first]) == bits_of(x[q][m]);
            }
            if (same) {
                row_class[m] = static_cast<int>(c);
                break;
            }
            slot = (slot + 1) & mask;
        }
    }
    return true;
}

bool RowClasses::constant_within(const std::vector<const double*>& x) const {
    const std::size_t rows = row_class.size();
    for (const double* column : x) {
        bool same = true;
        for (std::size_t m = 0; m < rows; ++m) {
            same &= bits_of(column[m]) == bits_of(column[first_row[row_class[m]]]);
        }
        if (!same) return false;
    }
    return true;
}

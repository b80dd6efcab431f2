#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numeric/vector.h"

// The rows of a set of columns grouped by their exact bit patterns: rows whose values are equal
// in every column form a class. Test columns of a scan are functions of few genotype classes, so
// a product with such columns can be summed per class first.
struct RowClasses {
    // Groups rows 0 ... rows - 1 of the columns x: row_class[m] = class of row m, classes numbered
    // in order of first appearance, first_row[c] = first row of class c. Returns false as soon as
    // there would be more than limit classes (the grouping is then incomplete). The first hashed
    // columns suffice to tell the classes apart in the common case (the later ones are checked).
    bool group(const std::vector<const double*>& x, std::size_t rows, std::size_t limit,
               std::size_t hashed);
    std::size_t count() const { return first_row.size(); }

    std::vector<int> row_class;
    std::vector<std::size_t> first_row;

private:
    // _row_hash = a hash of each row's first columns.
    void hash_rows(const std::vector<const double*>& x, std::size_t rows, std::size_t columns);
    // Classes by _row_hash, and with compare also by the values of every column; false beyond
    // limit classes.
    bool classify(const std::vector<const double*>& x, std::size_t rows, std::size_t limit,
                  bool compare);
    // Every column takes one value (one bit pattern) within each class.
    bool constant_within(const std::vector<const double*>& x) const;

    std::vector<std::uint64_t> _row_hash, _class_hash;
    std::vector<int> _slots;  // open addressing: class + 1, 0 for a free slot
};

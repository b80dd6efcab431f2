#pragma once

#include <algorithm>
#include <cstddef>

#include "app/failure.h"

// Entry k of each list describes the same item (a QTL, an epistatic pair). A list still empty
// is one not built yet at this stage and is left alone; every other list must hold the same
// number of entries, more than k, or the lists have fallen out of step and the removal fails
// rather than carrying on with mismatched items.
template <class... Lists>
void erase_parallel(std::size_t k, Lists&... lists) {
    std::size_t n = 0;
    ((n = std::max(n, lists.size())), ...);
    const bool in_step = ((lists.empty() || lists.size() == n) && ...);
    if (!in_step || k >= n) throw Failure("Parallel lists out of step! erase_parallel");
    ((lists.empty() ? void() : void(lists.erase(lists.begin() + k))), ...);
}

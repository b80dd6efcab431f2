/*
 * Turns the data set's environment count and the epistasis setting into one of four matched pairs.
 * Each case builds the selection object first and moves it into the mapping object, which then
 * owns it, and both are given the same data set.
 */
#include "mapping/analysis.h"

#include "app/console.h"
#include "app/settings.h"
#include "input/data.h"
#include "mapping/mcim_e.h"
#include "mapping/mcim_i.h"
#include "mapping/mcim_ie.h"
#include "selection/mk_slct.h"
#include "selection/mk_slct_e.h"
#include "selection/mk_slct_i.h"
#include "selection/mk_slct_ie.h"

std::unique_ptr<MCIM> new_analysis(const data& data_set, const Settings& s) {
    switch (choose_variant(data_set.environmentCount(), s._map_epistasis)) {
        case Variant::kSingleLocus:
            return std::make_unique<MCIM>(std::make_unique<mk_slct>(data_set), data_set);
        case Variant::kEnvironment:
            return std::make_unique<MCIM_E>(std::make_unique<mk_slct_E>(data_set), data_set);
        case Variant::kEpistasis:
            return std::make_unique<MCIM_I>(std::make_unique<mk_slct_I>(data_set), data_set);
        // Leaves the switch for the return below it, so the function also returns an object if no
        // case matches.
        case Variant::kEpistasisEnvironment:
            break;
    }
    // Two or more environments with epistasis.
    return std::make_unique<MCIM_IE>(std::make_unique<mk_slct_IE>(data_set), data_set);
}

#include "mapping/analysis.h"

#include "app/console.h"
#include "app/failure.h"
#include "app/settings.h"
#include "input/data.h"
#include "mapping/mcim_e.h"
#include "mapping/mcim_i.h"
#include "selection/mk_slct.h"
#include "selection/mk_slct_e.h"
#include "selection/mk_slct_i.h"

std::unique_ptr<MCIM> new_analysis(const data& data_set, const Settings& s) {
    switch (choose_variant(data_set.environmentCount(), s._map_epistasis)) {
        case Variant::kSingleLocus:
            return std::make_unique<MCIM>(std::make_unique<mk_slct>(data_set), data_set);
        case Variant::kEnvironment:
            return std::make_unique<MCIM_E>(std::make_unique<mk_slct_E>(data_set), data_set);
        case Variant::kEpistasis:
            return std::make_unique<MCIM_I>(std::make_unique<mk_slct_I>(data_set), data_set);
        case Variant::kEpistasisEnvironment:
            break;
    }
    throw Failure(
        "Epistasis mapping of data from two or more environments is not available in this "
        "version! Set \"_map_epistasis\" to 0 in \"brenvolant.conf\".");
}

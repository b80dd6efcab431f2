/*
 * Loads a simulated population, asks new_analysis for a mapping object and checks its class and
 * that of the selection object it holds. The number of environments reaches the choice through the
 * data file and epistasis through the settings, so the four cases cover both inputs in
 * combination.
 */
#include "mapping/analysis.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/settings.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "mapping/mcim_e.h"
#include "mapping/mcim_i.h"
#include "mapping/mcim_ie.h"
#include "selection/mk_slct_e.h"
#include "selection/mk_slct_i.h"
#include "selection/mk_slct_ie.h"
#include "tests/mapping/population_fixture.h"
#include "tests/support/test_support.h"

namespace {

// The class of a mapping object and of its selection object.
std::string variant_of(const MCIM& m) {
    // dynamic_cast also succeeds on classes derived from its target, so the combined variant is
    // tried before E and I, and the base name is left for an object that matches none of them.
    if (dynamic_cast<const MCIM_IE*>(&m)) return "MCIM_IE";
    if (dynamic_cast<const MCIM_E*>(&m)) return "MCIM_E";
    if (dynamic_cast<const MCIM_I*>(&m)) return "MCIM_I";
    return "MCIM";
}

// Same order as in variant_of, for the same reason.
std::string selection_of(const mk_slct& s) {
    if (dynamic_cast<const mk_slct_IE*>(&s)) return "mk_slct_IE";
    if (dynamic_cast<const mk_slct_E*>(&s)) return "mk_slct_E";
    if (dynamic_cast<const mk_slct_I*>(&s)) return "mk_slct_I";
    return "mk_slct";
}

}  // namespace

// The variant follows the environments and _map_epistasis, with the selection of the same variant.
TEST(NewAnalysis, ChoosesTheVariantWithItsSelection) {
    mapFunctionCode = 0;
    const struct {
        const char* name;
        int environments;
        bool epistasis;
        const char* mapping;
        const char* selection;
    } cases[] = {
        {"single locus", 1, false, "MCIM", "mk_slct"},
        {"epistasis", 1, true, "MCIM_I", "mk_slct_I"},
        {"environments", 2, false, "MCIM_E", "mk_slct_E"},
        {"epistasis with environments", 2, true, "MCIM_IE", "mk_slct_IE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PopulationFixture population;
        population.environments = c.environments;
        data d;
        loadDataSet(dir.write("map.txt", population.map_text()), d,
                    dir.write("data.txt", population.data_text()));
        Settings s;
        s._map_epistasis = c.epistasis;
        const std::unique_ptr<MCIM> mapping = new_analysis(d, s);
        // Stops the test on null, because the checks below dereference the pointer.
        ASSERT_NE(mapping, nullptr);
        // The mapping refers to the caller's data set and keeps no copy, so d must outlive it;
        // here d is declared first and therefore destroyed last.
        EXPECT_EQ(mapping->data_set, &d);
        EXPECT_EQ(variant_of(*mapping), c.mapping);
        EXPECT_EQ(selection_of(*mapping->selection), c.selection);
    }
}

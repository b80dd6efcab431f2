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
#include "selection/mk_slct_e.h"
#include "selection/mk_slct_i.h"
#include "tests/mapping/population_fixture.h"
#include "tests/support/test_support.h"

namespace {

// The class of a mapping object and of its selection object.
std::string variant_of(const MCIM& m) {
    if (dynamic_cast<const MCIM_E*>(&m)) return "MCIM_E";
    if (dynamic_cast<const MCIM_I*>(&m)) return "MCIM_I";
    return "MCIM";
}

std::string selection_of(const mk_slct& s) {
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
        const char* failure;
    } cases[] = {
        {"single locus", 1, false, "MCIM", "mk_slct", nullptr},
        {"epistasis", 1, true, "MCIM_I", "mk_slct_I", nullptr},
        {"environments", 2, false, "MCIM_E", "mk_slct_E", nullptr},
        {"epistasis with environments", 2, true, "", "",
         "Epistasis mapping of data from two or more environments is not available in this "
         "version! Set \"_map_epistasis\" to 0 in \"brenvolant.conf\"."},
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
        if (c.failure) {
            EXPECT_EQ(failure_text([&] { new_analysis(d, s); }), c.failure);
            continue;
        }
        const std::unique_ptr<MCIM> mapping = new_analysis(d, s);
        ASSERT_NE(mapping, nullptr);
        EXPECT_EQ(mapping->data_set, &d);
        EXPECT_EQ(variant_of(*mapping), c.mapping);
        EXPECT_EQ(selection_of(*mapping->selection), c.selection);
    }
}

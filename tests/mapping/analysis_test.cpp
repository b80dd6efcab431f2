#include "mapping/analysis.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/settings.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "mapping/mcim_i.h"
#include "selection/mk_slct_i.h"
#include "tests/mapping/population_fixture.h"
#include "tests/support/test_support.h"

// The variant follows the environments and _map_epistasis, with the selection of the same variant.
TEST(NewAnalysis, ChoosesTheVariantWithItsSelection) {
    mapFunctionCode = 0;
    const struct {
        const char* name;
        int environments;
        bool epistasis;
        bool interaction;  // MCIM_I on mk_slct_I, otherwise MCIM on mk_slct
        const char* failure;
    } cases[] = {
        {"single locus", 1, false, false, nullptr},
        {"epistasis", 1, true, true, nullptr},
        {"environments", 2, false, false,
         "Mapping data from two or more environments is not available in this version!"},
        {"epistasis with environments", 2, true, false,
         "Mapping data from two or more environments is not available in this version!"},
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
        EXPECT_EQ(dynamic_cast<MCIM_I*>(mapping.get()) != nullptr, c.interaction);
        EXPECT_EQ(dynamic_cast<mk_slct_I*>(mapping->selection.get()) != nullptr, c.interaction);
    }
}

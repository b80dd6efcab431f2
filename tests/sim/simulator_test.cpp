#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/support/test_support.h"

namespace {

PopulationDescription parse(const std::string& text) {
    std::istringstream in(text);
    return parse_description(in, "pop.sim");
}

// The analysis' coefficients from class probabilities p, here with p the indicator of the class.
EffectCoefficients reference_coefficients(int cls, int flag, bool endosperm) {
    double p[4] = {0, 0, 0, 0};
    p[cls] = 1;
    const double up = p[0] + p[1], down = p[2] + p[3];
    EffectCoefficients c{};
    c.Am = p[0] - p[3];
    c.Dm = 1 - p[0] - p[3];
    if (endosperm)
        c.Ae = flag == 0 ? 1.5 * up - 0.5 * down : 0.5 * up - 1.5 * down;
    else
        c.Ae = flag == 0 ? up : -down;
    c.De = flag == 0 ? down : up;
    return c;
}

// The seed's maternal allele (0 P1, 1 P2) read from its marker code and pollen parent.
int maternal_allele(char code, int flag, const PopulationDescription& d) {
    if (flag == 0) return code == d.marker_codes[0] ? 0 : 1;
    return code == d.marker_codes[2] ? 0 : 1;
}

}  // namespace

TEST(Simulator, CoefficientsAreTheAnalysisModels) {
    for (bool endosperm : {true, false})
        for (int flag = 0; flag < 2; ++flag)
            for (int cls = 0; cls < 4; ++cls) {
                SCOPED_TRACE(testing::Message()
                             << "endosperm " << endosperm << " flag " << flag << " class " << cls);
                const EffectCoefficients got = effect_coefficients(cls, flag, endosperm);
                const EffectCoefficients want = reference_coefficients(cls, flag, endosperm);
                EXPECT_EQ(got.Am, want.Am);
                EXPECT_EQ(got.Ae, want.Ae);
                EXPECT_EQ(got.Dm, want.Dm);
                EXPECT_EQ(got.De, want.De);
            }
}

// Many F2 mothers with one seed from each pollen parent, on a chromosome of markers 40 cM apart
// and a QTL on the middle marker.
struct MapCase {
    const char* function;
    double r40;  // its recombination fraction at 40 cM
};
class SimulatorGenetics : public testing::TestWithParam<MapCase> {};

TEST_P(SimulatorGenetics, FollowsTheF2AndSeedProcessOfTheMapFunction) {
    const std::string function = GetParam().function;
    const PopulationDescription d = parse(
        "_Chromosomes 1\n_MarkerNumbers 3\n_MarkerSpacing 40\n_MapFunction " + function +
        "\n_Mothers 10000\n_SeedsPerMother 2\n_P1Pollination 0.5\n_QTL 1 40 1 1 1 1\n_Seed 5\n");
    const SimulatedPopulation pop = simulate(d);
    const double r = GetParam().r40;
    const char P1 = d.marker_codes[0], P2 = d.marker_codes[1], H = d.marker_codes[2];
    const std::vector<std::string>& mothers = pop.mother_genotypes[0];
    const std::vector<std::string>& seeds = pop.seed_genotypes[0];
    const double A = mothers.size(), N = seeds.size();

    // Mothers segregate 1 : 2 : 1 at every marker, and an F1 gamete recombines with r.
    for (int k = 0; k < 3; ++k) {
        double p1 = 0, het = 0;
        for (const std::string& g : mothers) {
            p1 += g[k] == P1;
            het += g[k] == H;
        }
        EXPECT_NEAR(p1 / A, 0.25, 0.02) << "marker " << k;
        EXPECT_NEAR(het / A, 0.5, 0.02) << "marker " << k;
    }
    double same_homozygote = 0;
    for (const std::string& g : mothers)
        same_homozygote += (g[0] == P1 && g[1] == P1) || (g[0] == P2 && g[1] == P2);
    EXPECT_NEAR(same_homozygote / A, 2 * (1 - r) * (1 - r) / 4, 0.02);

    // Each seed carries its mother's allele and its pollen parent's; a heterozygous mother passes
    // either allele half of the time; her gamete's alleles at two markers differ with
    // r (1 - r) + r / 2 (no crossover on a recombinant F1 strand, or a crossover to the other,
    // independent strand).
    double het_mother_seeds = 0, het_mother_p1 = 0, differ = 0;
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        const int flag = pop.seed_flag[s];
        const std::string& mother = mothers[pop.seed_mother[s]];
        for (int k = 0; k < 3; ++k) {
            const char code = seeds[s][k];
            if (mother[k] == P1) {
                EXPECT_EQ(code, flag == 0 ? P1 : H);
            }
            if (mother[k] == P2) {
                EXPECT_EQ(code, flag == 0 ? H : P2);
            }
            if (mother[k] == H) {
                EXPECT_TRUE(flag == 0 ? code == P1 || code == H : code == H || code == P2);
                ++het_mother_seeds;
                het_mother_p1 += maternal_allele(code, flag, d) == 0;
            }
        }
        differ += maternal_allele(seeds[s][0], flag, d) != maternal_allele(seeds[s][1], flag, d);

        // The QTL sits on the middle marker, so its class is what the marker codes say.
        const int cls = pop.qtl_class[0][s];
        const int want = mother[1] == P1   ? 0
                         : mother[1] == P2 ? 3
                                           : 1 + maternal_allele(seeds[s][1], flag, d);
        ASSERT_EQ(cls, want) << "seed " << s;
    }
    EXPECT_NEAR(het_mother_p1 / het_mother_seeds, 0.5, 0.01);
    EXPECT_NEAR(differ / N, r * (1 - r) + r / 2, 0.02);
}

// (1 - exp(-0.8)) / 2, then 2h / (1 + 2h) of it, and tanh(0.8) / 2.
INSTANTIATE_TEST_SUITE_P(MapFunctions, SimulatorGenetics,
                         testing::Values(MapCase{"H", 0.275336}, MapCase{"HW", 0.355118},
                                         MapCase{"K", 0.332018}),
                         [](const testing::TestParamInfo<MapCase>& info) {
                             return std::string(info.param.function);
                         });

TEST(Simulator, TraitMeanAndVarianceAreTheDescriptionsPerEnvironment) {
    // QTLs on different chromosomes segregate independently: each class has probability 1/4.
    const struct {
        const char* name;
        bool endosperm;
        std::string genetics;
        std::vector<double> env_effects;
        std::vector<std::array<double, 4>> qe;  // QTL 1's effects by environment
        double epi[4];
        std::vector<std::array<double, 4>> epi_e;  // the pair's effects by environment
    } cases[] = {
        {"endosperm",
         true,
         "_QTL 1 25 1.0 0.8 0.6 0.4\n_QTL 2 5 -0.5 0.7 0 0.3\n",
         {0},
         {{}},
         {0, 0, 0, 0},
         {}},
        {"embryo with epistasis",
         false,
         "_Mode embryo\n_QTL 1 25 1.0 0.8 0.6 0.4\n_QTL 2 5 -0.5 0.7 0 0.3\n"
         "_Epistasis 1 2 0.4 -0.6 0.5 0.3\n",
         {0},
         {{}},
         {0.4, -0.6, 0.5, 0.3},
         {}},
        {"two environments",
         true,
         "_Environments E1 E2\n_EnvironmentEffects 2 -2\n_Measure all\n"
         "_QTL 1 25 1.0 0.8 0.6 0.4\n_QTLByEnvironment E2 0.5 -0.5 0.5 0.5\n"
         "_QTL 2 5 -0.5 0.7 0 0.3\n",
         {2, -2},
         {{0, 0, 0, 0}, {0.5, -0.5, 0.5, 0.5}},
         {0, 0, 0, 0},
         {}},
        {"two environments with epistasis by environment",
         true,
         "_Environments E1 E2\n_EnvironmentEffects 2 -2\n_Measure all\n"
         "_QTL 1 25 1.0 0.8 0.6 0.4\n_QTL 2 5 -0.5 0.7 0 0.3\n_Epistasis 1 2 0.4 -0.6 0.5 0.3\n"
         "_EpistasisByEnvironment E1 0.6 0 -0.4 0.2\n",
         {2, -2},
         {{0, 0, 0, 0}, {0, 0, 0, 0}},
         {0.4, -0.6, 0.5, 0.3},
         {{0.6, 0, -0.4, 0.2}, {0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PopulationDescription d = parse(
            "_Chromosomes 2\n_MarkerNumbers 4\n_Mothers 3000\n_SeedsPerMother 10\n"
            "_P1Pollination 0.3\n_Mean 10\n_ResidualSD 0.8\n_IndividualSD 0.5\n_Seed 11\n" +
            c.genetics);
        const SimulatedPopulation pop = simulate(d);
        const double q1[4] = {1.0, 0.8, 0.6, 0.4}, q2[4] = {-0.5, 0.7, 0, 0.3};
        auto value = [](const double e[4], const EffectCoefficients& k) {
            return e[0] * k.Am + e[1] * k.Ae + e[2] * k.Dm + e[3] * k.De;
        };
        for (std::size_t env = 0; env < c.env_effects.size(); ++env) {
            double mean = 0, second = 0;
            for (int flag = 0; flag < 2; ++flag)
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) {
                        const double w = (flag == 0 ? 0.3 : 0.7) / 16;
                        const EffectCoefficients i = reference_coefficients(a, flag, c.endosperm);
                        const EffectCoefficients j = reference_coefficients(b, flag, c.endosperm);
                        const double* qe = c.qe[env].data();
                        double epi[4];
                        for (int k = 0; k < 4; ++k) {
                            epi[k] = c.epi[k] + (env < c.epi_e.size() ? c.epi_e[env][k] : 0.0);
                        }
                        const double g = value(q1, i) + value(q2, j) + value(qe, i) +
                                         epi[0] * i.Am * j.Am + epi[1] * i.Ae * j.Ae +
                                         epi[2] * i.Am * j.Ae + epi[3] * i.Ae * j.Am;
                        mean += w * g;
                        second += w * g * g;
                    }
            const double want_mean = 10 + c.env_effects[env] + mean;
            const double want_var = second - mean * mean + 0.5 * 0.5 + 0.8 * 0.8;
            double sum = 0, sum2 = 0, n = 0;
            for (const SimulatedObservation& o : pop.observations)
                if (o.environment == static_cast<int>(env)) {
                    sum += o.value;
                    sum2 += o.value * o.value;
                    ++n;
                }
            ASSERT_EQ(n, 30000);
            const double got_mean = sum / n, got_var = sum2 / n - got_mean * got_mean;
            // Seeds of one mother share her genotype, so the mothers set the sampling error.
            EXPECT_NEAR(got_mean, want_mean, 5 * std::sqrt(want_var / 3000)) << "env " << env;
            EXPECT_NEAR(got_var / want_var, 1.0, 0.05) << "env " << env;
        }
    }
}

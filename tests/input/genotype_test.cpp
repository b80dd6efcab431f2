/*
 * Checks class probabilities, and the coefficients built from them, against independent
 * calculations. A locus has four classes: 0 and 3 for a mother homozygous for P1 or P2, 1 and 2
 * for a heterozygous mother who passed on P1 or P2. enumerated_transition derives the moves
 * between classes from meiosis and, with fits and normalised, yields expected probabilities that
 * must match within rounding. reference_pk repeats the kernel's calculation through full matrices
 * and must match exactly. The later tests turn classes into allele doses and reorder observations.
 * The global mapFunctionCode governs how GenetFunc::r turns cM into recombination fractions, so it
 * has to be set before that call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/mat_func.h"
#include "tests/input/input_fixtures.h"

namespace {

// One chromosome of three markers at 0, 15 and 37 cM.
const char* const kThreeMarkerMap =
    "_Chromosomes 1\n_MarkerNumbers 3\n*MapBegin*\nm C1\n1 0\n2 15\n3 22\n*MapEnd*\n";

// Four observations whose middle marker is unknown for seed and mother; the outer markers are
// fully informative and consistent with Mendelian inheritance. Classes at (m1, m3): (1, 2) with
// P1 pollen, (1, 2) with P2 pollen, (2, 0) with P1 pollen, (0, 1) with P2 pollen.
const char* const kMissingMiddleData = R"(_Population F2
_Mode ENDOSPERM
_Genotypes 3 4
_Observations 4
_TotalMarker 3
_TraitNumber 1
_MarkerCode P1=A P2=B F1=H
_Environments no
_Replications no
*MarkerBegin*
ind m1 m2 m3;
S1 A . H;
S2 H . B;
S3 H . A;
S4 H . H;
*MarkerEnd*
*Ma_MarkerBegin*
ma m1 m2 m3;
M1 H . H;
M2 H . A;
M3 A . H;
*Ma_MarkerEnd*
*TraitBegin*
ma ind gen y;
M1 S1 BC1 1;
M1 S2 BC2 2;
M2 S3 BC1 3;
M3 S4 BC2 4;
*TraitEnd*
)";

using Table = std::vector<std::vector<double>>;

// Class transition probabilities between two loci r apart, by enumerating the mother's two
// haplotypes (each from an F1 meiosis) and the haplotype her own meiosis passes on.
Table enumerated_transition(double r) {
    // joint[x][y] collects the probability of class x at the first locus together with class y at
    // the second; the division at the end makes it conditional on x.
    Table joint(4, std::vector<double>(4, 0.0));
    // One F1 meiosis: allele a has chance 1/2 at the first locus, and b equals it with chance 1 -
    // r, so the four combinations add up to 1.
    const auto haplotype = [r](int a, int b) { return a == b ? (1 - r) / 2 : r / 2; };
    const auto class_of = [](int allele1, int allele2, int passed) {
        if (allele1 == allele2) return allele1 == 1 ? 0 : 3;
        return passed == 1 ? 1 : 2;
    };
    for (int a1 = 1; a1 <= 2; ++a1)
        for (int b1 = 1; b1 <= 2; ++b1)
            for (int a2 = 1; a2 <= 2; ++a2)
                for (int b2 = 1; b2 <= 2; ++b2)
                    for (int first = 0; first < 2; ++first)
                        for (int switched = 0; switched < 2; ++switched) {
                            // The 0.5 chooses the haplotype read at the first locus, and the last
                            // factor tells whether her meiosis switches before the second. Over
                            // the six loops the products add up to 1.
                            const double prob = haplotype(a1, a2) * haplotype(b1, b2) * 0.5 *
                                                (switched ? r : 1 - r);
                            // Haplotype 1 carries a1, a2; haplotype 2 carries b1, b2.
                            const int passed1 = first == 0 ? a1 : b1;
                            // The second locus is read from haplotype 1 if the meiosis started
                            // there and did not switch, or started on haplotype 2 and did.
                            const bool second_from_1 = (first == 0) != (switched == 1);
                            const int passed2 = second_from_1 ? a2 : b2;
                            joint[class_of(a1, b1, passed1)][class_of(a2, b2, passed2)] += prob;
                        }
    // Each class has chance 1/4 at a single locus, so dividing by it makes the rows sum to 1. At r
    // = 0.23, going from class 0 to 0 needs two haplotypes without recombination: 0.77 * 0.77 =
    // 0.5929.
    for (auto& row : joint)
        for (double& x : row) x /= 0.25;
    return joint;
}

// Whether the codes seen at a locus fit class k: the mother's genotype and, for a heterozygous
// mother, the seed's genotype from the allele passed and the pollen (flag 0: P1, flag 1: P2).
bool fits(int k, char offspring, char mother, int flag) {
    const char mother_code = k == 0 ? 'A' : k == 3 ? 'B' : 'H';
    if (mother != '.' && mother != mother_code) return false;
    // A homozygous mother has one allele to pass on, so classes 0 and 3 are judged by her code,
    // and the seed's code is not consulted.
    if (k == 0 || k == 3 || offspring == '.') return true;
    const bool maternal_p1 = k == 1, pollen_p1 = flag == 0;
    // Class 1 gives an A seed with P1 pollen and an H seed with P2 pollen.
    const char seed = maternal_p1 && pollen_p1 ? 'A' : !maternal_p1 && !pollen_p1 ? 'B' : 'H';
    return offspring == seed;
}

// Needs at least one positive weight: if the total were 0, the division would give NaN and the
// EXPECT_NEAR checks would fail.
Vector normalised(const double weight[4]) {
    double total = 0;
    for (int k = 0; k < 4; ++k) total += weight[k];
    Vector p(4);
    for (int k = 0; k < 4; ++k) p[k] = weight[k] / total;
    return p;
}

// The class probabilities the way the algorithm is written out: Matrix transitions multiplied
// with the toolkit, then the prior; the fast kernel must agree to the last bit.
Vector reference_pk(const data& d, int c, int a, int i, int m, int flag, int b, char qo, char qm,
                    double r1, double r2) {
    const std::string& own = d.offspringGenotypes[c][i];
    const std::string& mother = d.motherGenotypes[c][m];
    const auto informative = [&](char x) {
        return x == d.markerCodes[0] || x == d.markerCodes[1] || x == d.markerCodes[2];
    };
    const auto walk = [&](int start, int step, int stop, double r_first, int shift) {
        Vector s(4, 1.0);
        // Beyond the end of the chromosome there is no evidence, so this side counts as a factor
        // of 1 for the four classes.
        if (start < 0 || start >= d.markerCount(c)) return s;
        std::vector<Matrix> chain;
        for (int j = start;; j += step) {
            // The first step goes from the locus to its neighbour, with the fraction passed in;
            // later steps cross whole intervals. intervalLength(c, j) is the distance from marker
            // j - 1 to j, so the walk to the left looks up j + 1 (shift 1) and the walk to the
            // right j (shift 0).
            const double r = j == start ? r_first : GenetFunc::r(d.intervalLength(c, j + shift));
            Matrix t;
            d.transitionMatrix(t, r, own[j], mother[j], flag);
            chain.push_back(t);
            // Once seed and mother are both known the class at this marker is settled, and markers
            // further on add nothing. The matrix of the stopping marker is already in the chain.
            if ((informative(own[j]) && informative(mother[j])) || j == stop) break;
        }
        Matrix product;
        mat_funcion::multi_multiply(chain, product);
        for (int k = 0; k < 4; ++k) {
            // A row sum is the probability of the codes met on this side given class k at the
            // locus, because the matrices have zero columns for the classes those codes rule out.
            s[k] = 0.0;
            for (int h = 0; h < 4; ++h) s[k] += product[k][h];
        }
        return s;
    };
    Vector L = walk(a, -1, 0, r1, 1), R = walk(b, 1, d.markerCount(c) - 1, r2, 0);
    // Codes that settle the class at the locus set its entry to 1 on both sides. The other entries
    // are not cleared here: the test passes codes when r1 is 0, and the step of length 0 to that
    // same marker has already left zeros for them in L.
    for (Vector* side : {&L, &R}) {
        Vector& s = *side;
        if (qm == d.markerCodes[0]) {
            s[0] = 1;
        } else if (qm == d.markerCodes[1]) {
            s[3] = 1;
        } else if (qm == d.markerCodes[2]) {
            if (flag == 0 && qo == d.markerCodes[0]) s[1] = 1;
            if (flag == 0 && qo == d.markerCodes[2]) s[2] = 1;
            if (flag == 1 && qo == d.markerCodes[2]) s[1] = 1;
            if (flag == 1 && qo == d.markerCodes[1]) s[2] = 1;
        }
    }
    Vector lr, v, p(4);
    MatFunc::comp_product(L, R, lr);
    MatFunc::comp_product(lr, d.classPrior, v);
    // N is the total of v over the classes, so p sums to 1 within rounding. Since the comparison
    // is exact, the order of these products matters too.
    const double N = MatFunc::vec_multiply(d.classPrior, lr);
    for (int k = 0; k < 4; ++k) p[k] = v[k] / N;
    return p;
}

class Genotype : public ::testing::Test {
protected:
    // The map function test ends with code 3, which GenetFunc::r refuses, so the code has to be
    // restored before another test runs.
    void SetUp() override { mapFunctionCode = 0; }
};

TEST_F(Genotype, MapFunctionsAtTheLandmarks) {
    // 0.316 is (1 - exp(-1)) / 2, Haldane's value at 50 cM, and 0.381 is tanh(1) / 2, Kosambi's.
    // The tolerance used below is half a unit of the third decimal.
    const double at50[] = {0.316, 0.387, 0.381};
    for (int code = 0; code < 3; ++code) {
        SCOPED_TRACE(code);
        mapFunctionCode = code;
        EXPECT_EQ(GenetFunc::r(0), 0);
        EXPECT_NEAR(GenetFunc::r(50), at50[code], 5e-4);
        EXPECT_LE(GenetFunc::r(200), 0.5);
        EXPECT_LT(GenetFunc::r(10), GenetFunc::r(20));
    }
    EXPECT_EQ(failure_text([] { GenetFunc::haldance(-1); }),
              "Illegal distance value! GenetFunc::haldance");
    EXPECT_EQ(failure_text([] { GenetFunc::haldance_wadington(-1e-9); }),
              "Illegal distance value! GenetFunc::haldance_wadington");
    mapFunctionCode = 3;
    EXPECT_EQ(failure_text([] { GenetFunc::r(10); }), "Illegal map GenetFunc! GenetFunc::r");
}

TEST_F(Genotype, TransitionMatrixAgreesWithMeiosisAndClearsRuledOutClasses) {
    const auto d = load_texts(kExampleMap, kExampleData);
    Matrix t;
    // Without recombination the class cannot change, and without codes nothing is ruled out, hence
    // the identity.
    d->transitionMatrix(t, 0.0, '.', '.', 0);
    EXPECT_EQ(t, (Matrix{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}));
    d->transitionMatrix(t, 0.23, '.', '.', 1);
    const Table expected = enumerated_transition(0.23);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(t[i][k], expected[i][k], 1e-15);

    const struct {
        char offspring, mother;
        int flag;
        // The classes whose columns stay non-zero. For an H seed of an H mother with P2 pollen,
        // she must have passed P1, which leaves class 1. For an A seed with P1 pollen and an
        // unknown mother, class 2 goes, since it would give an H seed.
        const char* kept;
    } cases[] = {
        {'.', 'A', 0, "0"},  {'.', 'B', 1, "3"},    {'H', 'H', 1, "1"},
        {'H', 'H', 0, "2"},  {'A', 'H', 0, "1"},    {'B', 'H', 1, "2"},
        {'.', 'H', 0, "12"}, {'.', '.', 1, "0123"}, {'A', '.', 0, "013"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.offspring) + c.mother + std::to_string(c.flag));
        d->transitionMatrix(t, 0.3, c.offspring, c.mother, c.flag);
        std::string kept;
        // At r = 0.3 a column that was not cleared has a positive sum, so a sum of 0 marks a class
        // that was ruled out.
        for (int k = 0; k < 4; ++k)
            if (t[0][k] + t[1][k] + t[2][k] + t[3][k] > 0) kept += char('0' + k);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST_F(Genotype, MissingMarkerBetweenInformativeOnesMatchesEnumeration) {
    const auto d = load_texts(kThreeMarkerMap, kMissingMiddleData);
    const double r01 = GenetFunc::r(15), r12 = GenetFunc::r(22);
    const Table t01 = enumerated_transition(r01), t12 = enumerated_transition(r12);
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        const int i = d->observedIndividualIndex[0][j], m = d->observedMotherIndex[0][j];
        const int flag = d->generationFlags[0][j];
        const std::string& own = d->offspringGenotypes[0][i];
        const std::string& mother = d->motherGenotypes[0][m];
        double weight[4];
        for (int k = 0; k < 4; ++k) {
            double left = 0, right = 0;
            for (int x = 0; x < 4; ++x) {
                // Both tables are read from the middle outwards: t01[k][x] is the chance of class
                // x at m1 given k at m2. This holds towards the left as well, because the classes
                // are equally likely and the table is symmetric. For the first observation the
                // weight becomes 0.25 * t01[k][1] * t12[k][2].
                if (fits(x, own[0], mother[0], flag)) left += t01[k][x];
                if (fits(x, own[2], mother[2], flag)) right += t12[k][x];
            }
            weight[k] = 0.25 * left * right;
        }
        Vector p;
        d->markerClassProbabilities(0, 1, i, m, flag, p);
        const Vector expected = normalised(weight);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], expected[k], 1e-14);
    }
}

TEST_F(Genotype, QtlWalkingPastAMissingMarkerMatchesEnumeration) {
    const auto d = load_texts(kThreeMarkerMap, kMissingMiddleData);
    const double x = 6;  // cM from the interval's left marker
    const double length[2] = {15, 22};
    for (int interval = 0; interval < 2; ++interval) {
        // In interval 0 the locus lies 6 cM from m1 and 9 from m2; in interval 1 it lies 6 from m2
        // and 16 from m3.
        const double r1 = GenetFunc::r(x), r2 = GenetFunc::r(length[interval] - x);
        // The walk on the side of m2 passes it (unknown) and goes on over the other interval.
        const Table near_left = enumerated_transition(r1), near_right = enumerated_transition(r2),
                    onwards = enumerated_transition(GenetFunc::r(length[1 - interval]));
        for (int j = 0; j < 4; ++j) {
            SCOPED_TRACE(std::to_string(interval) + " " + std::to_string(j));
            const int i = d->observedIndividualIndex[0][j], m = d->observedMotherIndex[0][j];
            const int flag = d->generationFlags[0][j];
            const std::string& own = d->offspringGenotypes[0][i];
            const std::string& mother = d->motherGenotypes[0][m];
            const auto direct = [&](const Table& t, int marker, int k) {
                double s = 0;
                for (int a = 0; a < 4; ++a)
                    if (fits(a, own[marker], mother[marker], flag)) s += t[k][a];
                return s;
            };
            // Evidence from two steps away: b runs over the four classes at m2 without a filter,
            // as its codes are missing, and c over the classes that the outer marker allows.
            const auto via_middle = [&](const Table& t, int marker, int k) {
                double s = 0;
                for (int b = 0; b < 4; ++b)
                    for (int c = 0; c < 4; ++c)
                        if (fits(c, own[marker], mother[marker], flag))
                            s += t[k][b] * onwards[b][c];
                return s;
            };
            double weight[4];
            for (int k = 0; k < 4; ++k) {
                const double left =
                    interval == 0 ? direct(near_left, 0, k) : via_middle(near_left, 0, k);
                const double right =
                    interval == 0 ? via_middle(near_right, 2, k) : direct(near_right, 2, k);
                weight[k] = 0.25 * left * right;
            }
            Vector p;
            d->calcu_pk(0, interval, i, m, flag, interval + 1, '.', '.', r1, r2, p);
            const Vector expected = normalised(weight);
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], expected[k], 1e-14);
        }
    }
}

TEST_F(Genotype, FastKernelEqualsTheMatrixRouteAndSumsToOne) {
    for (const int code : {0, 2}) {
        mapFunctionCode = code;
        const auto d = load_texts(kExampleMap, kExampleData);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k + 1 < d->markerCount(c); ++k) {
                const double length = d->intervalLength(c, k + 1);
                // Both ends are included: at 0 the locus sits on marker k, and at length it sits
                // on marker k + 1 with r2 = 0.
                for (const double x : {0.0, 1.0, length / 2, length}) {
                    const double r1 = GenetFunc::r(x), r2 = GenetFunc::r(length - x);
                    for (int j = 0; j < 3; ++j) {
                        SCOPED_TRACE(std::to_string(c) + " " + std::to_string(k) + " " +
                                     std::to_string(x) + " " + std::to_string(j));
                        const int i = d->observedIndividualIndex[0][j];
                        const int m = d->observedMotherIndex[0][j];
                        const int flag = d->generationFlags[0][j];
                        // Codes are handed over when the locus coincides with marker k. At the far
                        // end they stay missing, and the walk to the right picks up marker k + 1
                        // at distance 0 instead.
                        const char qo = x == 0 ? d->offspringGenotypes[c][i][k] : '.';
                        const char qm = x == 0 ? d->motherGenotypes[c][m][k] : '.';
                        Vector p;
                        d->calcu_pk(c, k, i, m, flag, k + 1, qo, qm, r1, r2, p);
                        EXPECT_EQ(p, reference_pk(*d, c, k, i, m, flag, k + 1, qo, qm, r1, r2));
                        EXPECT_NEAR(p[0] + p[1] + p[2] + p[3], 1.0, 1e-14);
                        for (const double pk : p) EXPECT_TRUE(pk >= 0 && pk <= 1);
                    }
                }
            }
    }
}

TEST_F(Genotype, CalcuPkRefusesIllegalParameters) {
    const auto d = load_texts(kExampleMap, kExampleData);
    Vector p;
    // The values are chromosome, seed index, right marker, r1 and r2; the first three are cast
    // back to int. Each set spoils one of them. 0.51 lies above the largest recombination
    // fraction, 0.5. Ordered comparisons with NAN are false, so a test such as r < 0 || r > 0.5
    // would let it through.
    for (const auto& args : std::vector<std::vector<double>>{{-1, 0, 1, 0.1, 0.1},
                                                             {0, -1, 1, 0.1, 0.1},
                                                             {0, 0, -1, 0.1, 0.1},
                                                             {0, 0, 1, -0.1, 0.1},
                                                             {0, 0, 1, 0.1, 0.51},
                                                             {0, 0, 1, NAN, 0.1}}) {
        EXPECT_EQ(failure_text([&] {
                      d->calcu_pk(int(args[0]), 0, int(args[1]), 0, 0, int(args[2]), '.', '.',
                                  args[3], args[4], p);
                  }),
                  "Illegal inputted parameters! data::calcu_pk");
    }
    // M1 is heterozygous at m2 and P1 homozygous at m3: without recombination on either side of
    // a QTL between them no class is possible, which is refused rather than divided by 0.
    EXPECT_EQ(failure_text([&] { d->calcu_pk(0, 1, 0, 0, 0, 2, '.', '.', 0.0, 0.0, p); }),
              "Impossible genotypes at the map's distances! data::calcu_pk");
    // A small r2 is enough: S1, an H seed of an H mother with P1 pollen, is class 2 at m2, and
    // M1's A at m3 is class 0. The step between them has probability 0.01 * 0.99 = 0.0099, which
    // normalising scales up to 1.
    EXPECT_EQ(failure_text([&] { d->calcu_pk(0, 1, 0, 0, 0, 2, '.', '.', 0.0, 0.01, p); }),
              "<no failure>");
}

// Eight seeds whose classes at m1 are known: every class with both pollen parents.
// (mother, seed, generation) -> class: A ? BC1 -> 0, B ? BC2 -> 3, H A BC1 -> 1, H H BC1 -> 2,
// H H BC2 -> 1, H B BC2 -> 2, A ? BC2 -> 0, B ? BC1 -> 3.
const char* const kKnownClassData = R"(_Population F2
_Mode EMBRYO
_Genotypes 3 4
_Observations 8
_TotalMarker 5
_TraitNumber 1
_MarkerCode P1=A P2=B F1=H
_Environments no
_Replications no
*MarkerBegin*
ind m1 m2 m3 m4 m5;
S1 A . . . .;
S2 B . . . .;
S3 A . . . .;
S4 H . . . .;
*MarkerEnd*
*Ma_MarkerBegin*
ma m1 m2 m3 m4 m5;
M1 A . . . .;
M2 B . . . .;
M3 H . . . .;
*Ma_MarkerEnd*
*TraitBegin*
ma ind gen y;
M1 S1 BC1 1;
M2 S2 BC2 1;
M3 S3 BC1 1;
M3 S4 BC1 1;
M3 S4 BC2 1;
M3 S2 BC2 1;
M1 S1 BC2 1;
M2 S2 BC1 1;
*TraitEnd*
)";

TEST_F(Genotype, CoefficientsOfKnownClassesAreAlleleDoses) {
    const int classes[8] = {0, 3, 1, 2, 1, 2, 0, 3};
    // Both objects read the same text, whose mode is EMBRYO. The type given to load_texts decides
    // the scale, so this one still counts three allele copies.
    const auto endosperm = load_texts<data>(kExampleMap, kKnownClassData);
    const auto embryo = load_texts<data_embryo>(kExampleMap, kKnownClassData);
    const double r2 = GenetFunc::r(12.5);
    Matrix add_endo, add_embryo, dom;
    std::vector<Matrix> marker_endo, marker_embryo, marker_dom;
    // r1 = 0 puts the position on m1, where the classes are known. The probabilities there are
    // exactly 0 or 1, so the doses can be compared without a tolerance.
    endosperm->positionAdditiveCoefficients(add_endo, 0, 0, 0, 0.0, r2);
    embryo->positionAdditiveCoefficients(add_embryo, 0, 0, 0, 0.0, r2);
    embryo->positionDominanceCoefficients(dom, 0, 0, 0, 0.0, r2);
    endosperm->markerAdditiveCoefficients(0, marker_endo);
    embryo->markerAdditiveCoefficients(0, marker_embryo);
    endosperm->markerDominanceCoefficients(0, marker_dom);
    ASSERT_EQ(marker_endo.size(), 5u);
    for (int j = 0; j < 8; ++j) {
        SCOPED_TRACE(j);
        const int k = classes[j];
        const bool maternal_p1 = k <= 1, pollen_p1 = endosperm->generationFlags[0][j] == 0;
        const double mother_dose = k == 0 ? 1 : k == 3 ? -1 : 0;
        // Endosperm: two maternal copies and one pollen copy, measured from 1.5; embryo: one
        // of each, measured from 1.
        const double endo_dose = 2.0 * maternal_p1 + pollen_p1 - 1.5;
        // For the first observation, class 0 with P1 pollen, the endosperm dose is 2 + 1 - 1.5 =
        // 1.5 and the embryo dose 1 + 1 - 1 = 1. For the last, class 3 with P1 pollen, they are
        // -0.5 and 0.
        const double embryo_dose = 1.0 * maternal_p1 + pollen_p1 - 1.0;
        const double mother_het = k == 1 || k == 2 ? 1 : 0;
        // This asks whether the maternal and the pollen allele differ, not how many copies there
        // are, so one expectation serves endosperm and embryo.
        const double seed_het = maternal_p1 != pollen_p1 ? 1 : 0;
        EXPECT_EQ(add_endo[0][j], mother_dose);
        EXPECT_EQ(add_endo[1][j], endo_dose);
        EXPECT_EQ(add_embryo[0][j], mother_dose);
        EXPECT_EQ(add_embryo[1][j], embryo_dose);
        EXPECT_EQ(dom[0][j], mother_het);
        EXPECT_EQ(dom[1][j], seed_het);
        EXPECT_EQ(marker_endo[0][0][j], mother_dose);
        EXPECT_EQ(marker_endo[0][1][j], endo_dose);
        EXPECT_EQ(marker_embryo[0][1][j], embryo_dose);
        EXPECT_EQ(marker_dom[0][1][j], seed_het);
    }
    // Elsewhere the markers are unknown, so the coefficients blend the classes.
    EXPECT_GT(marker_endo[1][1][0], -1.5);
    EXPECT_LT(marker_endo[1][1][0], 1.5);
}

// Observations that read the same codes share one computation of their probabilities; each must
// still get exactly its own coefficients, whatever the order of the observations. The bundled
// example, with runs of missing codes longer than the shared walks hold, and its trait lines
// reversed.
TEST_F(Genotype, PositionCoefficientsDoNotDependOnTheOrderOfObservations) {
    const auto read = [](const std::string& name) {
        std::ifstream in(std::string(BRV_SOURCE_DIR) + "/examples/" + name);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string map = read("map.txt");
    std::istringstream lines(read("data.txt"));
    std::string line, forward, traits;
    std::vector<std::string> trait_lines;
    int section = 0, row = 0;  // 1: seed codes, 2: mother codes, 3: trait values
    while (std::getline(lines, line)) {
        if (line == "*TraitEnd*") break;
        if (line == "*MarkerEnd*" || line == "*Ma_MarkerEnd*") section = 0;
        // Trait lines are held back so that they can be written out in two orders; the lines
        // before them go straight into forward.
        if (section == 3 && !line.empty()) {
            trait_lines.push_back(line);
            continue;
        }
        // The counter stands behind the section test, so it counts seed or mother rows and picks
        // the fourth, the eighth and so on.
        if ((section == 1 || section == 2) && ++row % 4 == 0) {
            // Codes missing on five markers in a row (seeds) or four (mothers) of chromosome 1.
            std::istringstream words(line);
            std::vector<std::string> w((std::istream_iterator<std::string>(words)),
                                       std::istream_iterator<std::string>());
            // w[0] is the name and w[1] the first marker, which stays known, so a seed loses
            // markers 2 to 6 and a mother 2 to 5.
            for (int m = 2; m <= (section == 1 ? 6 : 5); ++m) w[m] = ".";
            line.clear();
            for (const std::string& word : w) line += (line.empty() ? "" : " ") + word;
        }
        forward += line + "\n";
        if (line == "*MarkerBegin*" || line == "*Ma_MarkerBegin*" || line == "*TraitBegin*") {
            section = line == "*MarkerBegin*" ? 1 : line == "*Ma_MarkerBegin*" ? 2 : 3;
            row = 0;
            // Copying the header here keeps it from being counted as a row or stored as a trait
            // line.
            std::getline(lines, line);  // the header
            forward += line + "\n";
        }
    }
    // Copied while forward holds the genotype sections and the trait header but no trait values,
    // so the two texts differ in the order of the trait lines alone.
    std::string reversed = forward;
    for (const std::string& t : trait_lines) forward += t + "\n";
    for (auto t = trait_lines.rbegin(); t != trait_lines.rend(); ++t) reversed += *t + "\n";
    forward += "*TraitEnd*\n";
    reversed += "*TraitEnd*\n";
    // Without a seed that has five missing codes between known ones, the comparison below could
    // pass without a long walk being taken.
    ASSERT_NE(forward.find("A . . . . . A"), std::string::npos) << "a long walk";

    for (bool embryo : {false, true}) {
        SCOPED_TRACE(embryo ? "embryo" : "endosperm");
        const auto d = embryo ? load_texts<data_embryo>(map, forward) : load_texts(map, forward);
        const auto r = embryo ? load_texts<data_embryo>(map, reversed) : load_texts(map, reversed);
        const std::size_t n = d->observedIndividualIndex[0].size();
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k + 1 < d->markerCount(c); ++k) {
                const double length = d->intervalLength(c, k + 1);
                for (const double x : {0.0, 0.37 * length}) {
                    SCOPED_TRACE(std::to_string(c) + " " + std::to_string(k) + " " +
                                 std::to_string(x));
                    const double r1 = GenetFunc::r(x), r2 = GenetFunc::r(length - x);
                    Matrix ahead, back;
                    d->positionQtlCoefficients(ahead, 0, c, k, r1, r2);
                    r->positionQtlCoefficients(back, 0, c, k, r1, r2);
                    ASSERT_EQ(back.size(), 4u);
                    // Observation j of one set is n - 1 - j of the other, so the values are turned
                    // round first. A shared result handed to the wrong observation would then
                    // break the equality.
                    for (Vector& column : back) std::reverse(column.begin(), column.end());
                    EXPECT_EQ(ahead, back);
                    EXPECT_EQ(ahead[0].size(), n);
                }
            }
        }
    }
}

TEST_F(Genotype, LastMarkerIsInformedByOneSideOnly) {
    // S1 is unknown at m5, the last marker of Chr2; its neighbour m4 (S1 B, M1 B) is fully
    // informative. The mother's H at m5 alone pins no class: only a known pair of codes does.
    const auto d = load_texts(kExampleMap, kExampleData);
    Vector p;
    d->markerClassProbabilities(1, 1, 0, 0, 0, p);
    const Table t = enumerated_transition(GenetFunc::r(20.1));
    double weight[4];
    // m4 is class 3, as its mother code is B, so column 3 supplies the weights. With r the
    // fraction for 20.1 cM, classes 0 to 3 get r * r, r * (1 - r), r * (1 - r) and (1 - r) * (1 -
    // r). Nothing lies to the right, so that side adds no factor.
    for (int k = 0; k < 4; ++k) weight[k] = 0.25 * t[k][3];
    const Vector expected = normalised(weight);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], expected[k], 1e-14);
}

}  // namespace

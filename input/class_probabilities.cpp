/*
 * Computes the probabilities of four genotype classes at a chromosome position for one
 * observation, from the codes of a seed and its mother at the markers around it. On each side a
 * walk multiplies transition matrices masked by the codes it meets, and the row sums give a
 * likelihood per class. Both sides and the prior are multiplied and scaled to sum to 1.
 * ChromosomeTransitions keeps the interval matrices for reuse, and qtl_key lets a caller recognise
 * observations that would repeat a result.
 */
#include "input/class_probabilities.h"

#include <cstring>

#include "app/failure.h"
#include "input/genet_func.h"

namespace class_probability {

namespace {

// out must be neither acc nor m, whose entries are still being read while out is written.
void product(const Mat4& acc, const Mat4& m, Mat4& out) {
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) {
            double s = 0.0;
            for (int h = 0; h < 4; ++h) s += acc.v[j][h] * m.v[h][k];
            out.v[j][k] = s;
        }
}

// Likelihood of each class at the QTL from the markers on one side: the walk goes from marker
// start by step until it has passed a fully informative marker or the end of the chromosome.
// Row sums of the product of the walk's matrices.
void side(ChromosomeTransitions& chromosome, const Codes& codes, int start, int step, int last,
          const std::string& offspring, const std::string& mother, int flag, const Mat4& first,
          double out[4]) {
    Mat4 acc, m, next;
    const int end = walk_end(codes, start, step, last, offspring, mother);
    for (int j = start;; j += step) {
        // Interval j lies between markers j - 1 and j, so a leftward step that arrives at j has
        // crossed interval j + 1. The first step begins at the QTL, inside an interval, and takes
        // its matrix from the caller.
        const Mat4& full = j == start ? first : chromosome.interval(step > 0 ? j : j + 1);
        masked_transition(full, codes, offspring[j], mother[j], flag, j == start ? acc : m);
        if (j != start) {
            product(acc, m, next);
            acc = next;
        }
        if (j == end) break;
    }
    for (int k = 0; k < 4; ++k) {
        double s = 0.0;
        for (int h = 0; h < 4; ++h) s += acc.v[k][h];
        out[k] = s;
    }
}

// The QTL's own codes pin the one class they determine.
void apply_qtl_codes(const Codes& codes, char offspring, char mother, int flag, double s[4]) {
    // One entry is raised to 1 and the others stay as they are. With the QTL on its left marker
    // their zeros come from side(): the matrix over r = 0 is the identity, and the mask clears the
    // classes that marker rules out.
    if (mother == codes.c0) {
        s[0] = 1;
    } else if (mother == codes.c1) {
        s[3] = 1;
    } else if (mother == codes.c2) {
        if (flag == 0) {
            if (offspring == codes.c0) {
                s[1] = 1;
            } else if (offspring == codes.c2) {
                s[2] = 1;
            }
        } else {
            if (offspring == codes.c2) {
                s[1] = 1;
            } else if (offspring == codes.c1) {
                s[2] = 1;
            }
        }
    }
}

}  // namespace

Codes::Codes(const std::vector<char>& codes)
    : c0(codes.size() > 0 ? codes[0] : '\0'),
      c1(codes.size() > 1 ? codes[1] : '\0'),
      c2(codes.size() > 2 ? codes[2] : '\0') {}

bool Codes::informative(char offspring, char mother) const {
    // A '\0' in a genotype must not match a code that was not given, or the walk would stop at a
    // marker that tells nothing.
    const auto known = [this](char x) { return x != '\0' && (x == c0 || x == c1 || x == c2); };
    return known(offspring) && known(mother);
}

void full_transition(double r, Mat4& m) {
    const double q = 1 - r;
    const double s = q * q * q + r * r * r;
    const double t = q * r * r + r * q * q;
    const double qq = q * q, rq = r * q, rr = r * r;
    // Each row adds up to 1. For r = 0.1, s = 0.73 and t = 0.09, so row 0 is 0.81, 0.09, 0.09,
    // 0.01 and row 1 is 0.09, 0.73, 0.09, 0.09.
    const double rows[4][4] = {
        {qq, rq, rq, rr},
        {rq, s, t, rq},
        {rq, t, s, rq},
        {rr, rq, rq, qq},
    };
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) m.v[i][k] = rows[i][k];
}

// Classes 0 and 3 depend on the mother's code alone, classes 1 and 2 also on the seed's. A c0
// mother leaves just class 0, a c1 mother just class 3, and a c2 mother classes 1 and 2, of which
// the seed can strike out one.
void possible_classes(const Codes& codes, char offspring, char mother, int flag, bool keep[4]) {
    const bool homozygous_mother = mother == codes.c0 || mother == codes.c1;
    keep[0] = !(mother == codes.c2 || mother == codes.c1);
    keep[3] = !(mother == codes.c2 || mother == codes.c0);
    if (homozygous_mother) {
        keep[1] = keep[2] = false;
    } else if (flag == 0) {
        keep[1] = offspring != codes.c2;
        keep[2] = offspring != codes.c0;
    } else {
        keep[1] = offspring != codes.c1;
        keep[2] = offspring != codes.c2;
    }
}

void masked_transition(const Mat4& full, const Codes& codes, char offspring, char mother, int flag,
                       Mat4& m) {
    bool keep[4];
    possible_classes(codes, offspring, mother, flag, keep);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) m.v[i][k] = keep[k] ? full.v[i][k] : 0.0;
}

ChromosomeTransitions::ChromosomeTransitions(const data& d, int c)
    : d_(d),
      c_(c),
      intervals_(d.markerCount(c) > 0 ? d.markerCount(c) : 0, Interval{{}, 0, false}) {}

// j has to lie in 0 ... markerCount(c) - 1. intervals_ keeps its size after construction, so a
// returned reference stays valid while other intervals are being filled.
const Mat4& ChromosomeTransitions::interval(int j) {
    fraction(j);
    return intervals_[j].full;
}

double ChromosomeTransitions::fraction(int j) {
    Interval& interval = intervals_[j];
    if (!interval.ready) {
        interval.r = GenetFunc::r(d_.intervalLength(c_, j));
        full_transition(interval.r, interval.full);
        interval.ready = true;
    }
    return interval.r;
}

int walk_end(const Codes& codes, int start, int step, int last, const std::string& offspring,
             const std::string& mother) {
    int j = start;
    while (!codes.informative(offspring[j], mother[j]) && j != last) j += step;
    return j;
}

bool qtl_key(const Codes& codes, int a, int b, const std::string& offspring,
             const std::string& mother, int flag, QtlKey& key) {
    constexpr int kLongest = 3;  // markers per side that fit in the key
    const int n = static_cast<int>(offspring.size());
    // The lengths include the start marker: with a = 5 and a walk ending at marker 4, left = 2. A
    // side without markers counts 0.
    const int left = a >= 0 ? a - walk_end(codes, a, -1, 0, offspring, mother) + 1 : 0;
    const int right = b < n ? walk_end(codes, b, +1, n - 1, offspring, mother) - b + 1 : 0;
    // A larger flag would be cut to the byte of another flag, and a fourth left marker would run
    // into the right walk's bytes. Without a key the caller computes the probabilities directly.
    if (left > kLongest || right > kLongest || flag < 0 || flag > 255) return false;
    // Byte 0 the flag, byte 1 the two walk lengths, then the codes of seed and mother at each
    // marker of the left walk (outward from a) and of the right walk (outward from b).
    unsigned char bytes[16] = {};
    bytes[0] = static_cast<unsigned char>(flag);
    // For left = 2 and right = 1 this is 2 + 16 = 18; the codes then fill bytes 2 to 5 and 8 to 9,
    // and the others stay zero so that equal walks compare equal.
    bytes[1] = static_cast<unsigned char>(left | right << 4);
    for (int i = 0; i < left; ++i) {
        bytes[2 + 2 * i] = static_cast<unsigned char>(offspring[a - i]);
        bytes[3 + 2 * i] = static_cast<unsigned char>(mother[a - i]);
    }
    for (int i = 0; i < right; ++i) {
        bytes[8 + 2 * i] = static_cast<unsigned char>(offspring[b + i]);
        bytes[9 + 2 * i] = static_cast<unsigned char>(mother[b + i]);
    }
    std::memcpy(&key.low, bytes, sizeof key.low);
    std::memcpy(&key.high, bytes + 8, sizeof key.high);
    return true;
}

void qtl_classes(const data& d, ChromosomeTransitions& chromosome, const Codes& codes, int a, int b,
                 const std::string& offspring, const std::string& mother, int flag,
                 char qtl_offspring, char qtl_mother, const Mat4& first_left,
                 const Mat4& first_right, double p[4]) {
    const int n = static_cast<int>(offspring.size());
    double L[4] = {1, 1, 1, 1}, R[4] = {1, 1, 1, 1};
    if (a >= 0) side(chromosome, codes, a, -1, 0, offspring, mother, flag, first_left, L);
    if (b < n) side(chromosome, codes, b, +1, n - 1, offspring, mother, flag, first_right, R);
    apply_qtl_codes(codes, qtl_offspring, qtl_mother, flag, L);
    apply_qtl_codes(codes, qtl_offspring, qtl_mother, flag, R);

    const Vector& prior = d.classPrior;
    if (prior.empty()) throw Failure("Empty vector! MatFunc::comp_product");
    if (prior.size() != 4) throw Failure("Two vector mismatch! MatFunc::comp_product");
    double lr[4], v[4];
    for (int k = 0; k < 4; ++k) lr[k] = L[k] * R[k];
    for (int k = 0; k < 4; ++k) v[k] = lr[k] * prior[k];
    // With a prior of 0.25 each and lr = 0.81, 0.09, 0, 0, N is 0.225 and p becomes 0.9, 0.1, 0,
    // 0.
    double N = 0.0;
    for (int k = 0; k < 4; ++k) N += prior[k] * lr[k];
    // Only genotypes that no recombination at the map's distances explains, or products that
    // underflow with distances of 1e-150 cM and less, leave no class possible; 0/0 would turn
    // every test of the trait into NaN.
    if (!(N > 0.0)) throw Failure("Impossible genotypes at the map's distances! data::calcu_pk");
    for (int k = 0; k < 4; ++k) p[k] = v[k] / N;
}

void marker_classes(const data& d, ChromosomeTransitions& chromosome, const Codes& codes, int k,
                    const std::string& offspring, const std::string& mother, int flag,
                    double p[4]) {
    const char o = offspring[k], w = mother[k];
    const auto certain = [p](int k_class) {
        for (int i = 0; i < 4; ++i) p[i] = i == k_class ? 1.0 : 0.0;
    };
    if (w == codes.c0) return certain(0);
    if (w == codes.c1) return certain(3);
    if (w == codes.c2) {
        if (flag == 0 && o == codes.c0) return certain(1);
        if (flag == 0 && o == codes.c2) return certain(2);
        if (flag != 0 && o == codes.c2) return certain(1);
        if (flag != 0 && o == codes.c1) return certain(2);
    }
    // From here the marker is treated as a QTL between its neighbours k - 1 and k + 1. Its codes
    // no longer pin a class, since the cases that do have returned above.
    const int n = static_cast<int>(offspring.size());
    const double r1 = chromosome.fraction(k);
    const double r2 = k == n - 1 ? 0.0 : chromosome.fraction(k + 1);
    check_parameters(0, 0, k + 1, r1, r2);
    // The matrices over r1 and r2 are those of the marker's two intervals; past the last
    // marker the right side is not walked.
    const Mat4& left = chromosome.interval(k);
    // On the last marker b equals n, so qtl_classes does not read right and binding it to left
    // leaves p unaffected.
    const Mat4& right = k == n - 1 ? left : chromosome.interval(k + 1);
    qtl_classes(d, chromosome, codes, k - 1, k + 1, offspring, mother, flag, o, w, left, right, p);
}

void check_parameters(int c, int i, int b, double r1, double r2) {
    // Negating the whole condition makes a NaN fraction fail too. Callers that pass k + 1 as b can
    // thus use k = -1, a position left of the first marker.
    if (!(c >= 0 && i >= 0 && b >= 0 && r1 >= 0 && r1 <= 0.5 && r2 >= 0 && r2 <= 0.5))
        throw Failure("Illegal inputted parameters! data::calcu_pk");
}

}  // namespace class_probability

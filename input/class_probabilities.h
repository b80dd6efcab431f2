#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/data.h"

// The arithmetic behind calcu_pk, on fixed 4x4 arrays so the per-observation work of the
// coefficient operations allocates nothing. The products and sums run in the order of
// mat_funcion::multi_multiply and MatFunc::comp_product / vec_multiply, so the results are the
// same to the last bit.
namespace class_probability {

struct Mat4 {
    double v[4][4];
};

// The codes by position: P1 homozygote, P2 homozygote, heterozygote ('\0' when not given).
struct Codes {
    char c0, c1, c2;
    explicit Codes(const std::vector<char>& codes);
    bool informative(char offspring, char mother) const;
};

// The full transition matrix over recombination fraction r, row i = class the walk comes from.
void full_transition(double r, Mat4& m);
// Which of the four classes the codes of a seed and its mother at one marker leave possible.
void possible_classes(const Codes& codes, char offspring, char mother, int flag, bool keep[4]);
// full with the columns cleared that the destination codes rule out.
void masked_transition(const Mat4& full, const Codes& codes, char offspring, char mother, int flag,
                       Mat4& m);

// Transition matrices over the intervals of one chromosome, computed when first asked for:
// interval(j) is the matrix over GenetFunc::r(intervalLength(c, j)).
class ChromosomeTransitions {
public:
    ChromosomeTransitions(const data& d, int c);
    const Mat4& interval(int j);
    double fraction(int j);

private:
    const data& d_;
    int c_;
    struct Interval {
        Mat4 full;
        double r;
        bool ready;
    };
    std::vector<Interval> intervals_;  // one allocation per chromosome walked
};

// The last marker a walk from marker start by step (-1 or +1) reads: the first informative one,
// or last.
int walk_end(const Codes& codes, int start, int step, int last, const std::string& offspring,
             const std::string& mother);

// Everything qtl_classes reads of one observation for a QTL between markers a and b, besides
// what is the same for every observation of the position: the flag and the codes of seed and
// mother on each marker of both walks. Equal keys give equal probabilities.
struct QtlKey {
    std::uint64_t low = 0, high = 0;
    bool operator==(const QtlKey& other) const { return low == other.low && high == other.high; }
};
// key of one observation; false (no key) when a walk is longer than three markers.
bool qtl_key(const Codes& codes, int a, int b, const std::string& offspring,
             const std::string& mother, int flag, QtlKey& key);

// One QTL between markers a (may be -1) and b of chromosome c, for one observation whose
// offspring and mother genotypes on c are offspring and mother; first_left / first_right are
// the full matrices over r1 and r2. p receives the four class probabilities.
void qtl_classes(const data& d, ChromosomeTransitions& chromosome, const Codes& codes, int a, int b,
                 const std::string& offspring, const std::string& mother, int flag,
                 char qtl_offspring, char qtl_mother, const Mat4& first_left,
                 const Mat4& first_right, double p[4]);

// Class probabilities at marker k for one observation (the marker-level rule).
void marker_classes(const data& d, ChromosomeTransitions& chromosome, const Codes& codes, int k,
                    const std::string& offspring, const std::string& mother, int flag, double p[4]);

// The check of calcu_pk's parameters.
void check_parameters(int c, int i, int b, double r1, double r2);

}  // namespace class_probability

/*
 * Matches planted QTLs and pairs with what an analysis reported and turns each match into a
 * position error, coverage, signs and z-scores. score_replicate handles single loci and creates
 * the ReplicateScore; score_pairs then appends the pair part to that same object. Both scan twice:
 * from the planted side to pick the nearest reported entry within the window, and from the
 * reported side to mark entries with nothing planted within twice the window. Effects go through
 * compare_match, which brings a swapped pair's kinds into the planted order before signs and z are
 * formed.
 */
#include "power/scoring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Distance in cM between two loci; loci on different chromosomes are infinitely apart.
double distance(int chromosome_a, double position_a, int chromosome_b, double position_b) {
    // Infinity fails the comparison with any finite window, so the callers need no chromosome
    // check of their own.
    if (chromosome_a != chromosome_b) return std::numeric_limits<double>::infinity();
    return std::fabs(position_a - position_b);
}

double distance(const PlantedQtl& q, const ReportedQtl& r) {
    return distance(q.chromosome, q.position, r.chromosome, r.position);
}

// The larger of the two loci's distances with the reported pair taken in order (i, j) and in
// order (j, i).
void pair_distances(const PlantedQtl& a, const PlantedQtl& b, const ReportedPair& r, double& direct,
                    double& swapped) {
    // The larger distance decides because both loci must be in reach. Planted at 10 and 50 and
    // reported at 12 and 57 on one chromosome, direct is max(2, 7) = 7 and swapped is max(47, 38)
    // = 47.
    direct = std::max(distance(a, r.i), distance(b, r.j));
    swapped = std::max(distance(a, r.j), distance(b, r.i));
}

// Sign and z of the four effects of a match against the planted ones (0 and NaN where they have
// no meaning).
void compare_effects(const std::array<double, 4>& planted, const std::array<double, 4>& estimate,
                     const std::array<double, 4>& se, std::array<int, 4>& sign,
                     std::array<double, 4>& z) {
    for (int kind = 0; kind < 4; ++kind) {
        const double truth = planted[kind];
        // The product is positive only for two effects of the same sign, so an estimate of exactly
        // 0 counts as -1.
        sign[kind] = truth == 0.0 ? 0 : estimate[kind] * truth > 0 ? 1 : -1;
        z[kind] = se[kind] > 0 ? (estimate[kind] - truth) / se[kind] : std::nan("");
    }
}

// The four effects of a reported pair in the planted pair's order: a pair reported as (j, i)
// has its AmAe and AeAm the other way round.
std::array<double, 4> oriented(std::array<double, 4> x, bool swapped) {
    if (swapped) std::swap(x[2], x[3]);
    return x;
}

// Main and by-environment effects of a match against the planted ones; environments are compared
// where both sides have them.
void compare_match(const std::array<double, 4>& planted,
                   const std::vector<std::array<double, 4>>& planted_by_environment,
                   const std::array<double, 4>& estimate, const std::array<double, 4>& se,
                   const std::vector<std::array<double, 4>>& env_estimate,
                   const std::vector<std::array<double, 4>>& env_se, bool swapped,
                   PlantedScore& s) {
    compare_effects(planted, oriented(estimate, swapped), oriented(se, swapped), s.sign, s.z);
    // The shorter list sets the length: when either side has no environments, env_sign and env_z
    // end up empty and loops over them do nothing.
    const std::size_t environments = std::min(planted_by_environment.size(), env_estimate.size());
    s.env_sign.assign(environments, {});
    s.env_z.assign(environments, {});
    for (std::size_t e = 0; e < environments; ++e)
        compare_effects(planted_by_environment[e], oriented(env_estimate[e], swapped),
                        oriented(env_se[e], swapped), s.env_sign[e], s.env_z[e]);
}

}  // namespace

ReplicateScore score_replicate(const std::vector<PlantedQtl>& planted,
                               const std::vector<ReportedQtl>& reported, double window) {
    ReplicateScore score;
    for (const PlantedQtl& q : planted) {
        PlantedScore s;
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t r = 0; r < reported.size(); ++r) {
            const double d =
                distance(q.chromosome, q.position, reported[r].chromosome, reported[r].position);
            if (d <= window && d < nearest) {
                nearest = d;
                s.reported = static_cast<int>(r);
            }
        }
        s.found = s.reported >= 0;
        // PlantedScore starts z at 0, which would read as a perfect estimate; NaN keeps a QTL that
        // was not found out of the z statistics.
        for (int kind = 0; kind < 4; ++kind) s.z[kind] = std::nan("");
        if (s.found) {
            const ReportedQtl& r = reported[static_cast<std::size_t>(s.reported)];
            s.position_error = r.position - q.position;
            s.covered = r.low <= q.position && q.position <= r.high;
            compare_match(q.effects, q.by_environment, r.estimate, r.se, r.env_estimate, r.env_se,
                          false, s);
        }
        score.planted.push_back(s);
    }
    for (const ReportedQtl& r : reported) {
        // This asks for closeness to any planted QTL, not for being a match. With a window of 10,
        // a reported QTL 20 cM away is still near and one 20.5 cM away is a false positive; with
        // nothing planted, all reported ones are.
        bool near = false;
        for (const PlantedQtl& q : planted)
            near =
                near || distance(q.chromosome, q.position, r.chromosome, r.position) <= 2 * window;
        score.false_positive.push_back(!near);
        if (!near) ++score.false_positives;
    }
    return score;
}

void score_pairs(const std::vector<PlantedQtl>& planted, const std::vector<PlantedPair>& pairs,
                 const std::vector<ReportedPair>& reported, double window, ReplicateScore& score) {
    for (const PlantedPair& pair : pairs) {
        // The pair's indices must refer to this same planted list, in the order it had when the
        // pairs were made.
        const PlantedQtl& a = planted[static_cast<std::size_t>(pair.first)];
        const PlantedQtl& b = planted[static_cast<std::size_t>(pair.second)];
        PlantedScore s;
        for (int kind = 0; kind < 4; ++kind) s.z[kind] = std::nan("");
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t r = 0; r < reported.size(); ++r) {
            double direct = 0.0, other = 0.0;
            pair_distances(a, b, reported[r], direct, other);
            const double d = std::min(direct, other);
            if (d <= window && d < nearest) {
                nearest = d;
                s.reported = static_cast<int>(r);
                // When both orders are equally near, the reported order (i, j) stands.
                s.swapped = other < direct;
            }
        }
        s.found = s.reported >= 0;
        if (s.found) {
            const ReportedPair& r = reported[static_cast<std::size_t>(s.reported)];
            // From here on each planted locus is compared with the reported locus lying at it, so
            // the position errors and support ranges do not mix up the two ends.
            const ReportedQtl& at_a = s.swapped ? r.j : r.i;
            const ReportedQtl& at_b = s.swapped ? r.i : r.j;
            s.position_error =
                (std::fabs(at_a.position - a.position) + std::fabs(at_b.position - b.position)) / 2;
            s.covered = at_a.low <= a.position && a.position <= at_a.high &&
                        at_b.low <= b.position && b.position <= at_b.high;
            compare_match(pair.effects, pair.by_environment, r.estimate, r.se, r.env_estimate,
                          r.env_se, s.swapped, s);
        }
        score.pairs.push_back(s);
    }
    for (const ReportedPair& r : reported) {
        bool near = false;
        for (const PlantedPair& pair : pairs) {
            double direct = 0.0, other = 0.0;
            pair_distances(planted[static_cast<std::size_t>(pair.first)],
                           planted[static_cast<std::size_t>(pair.second)], r, direct, other);
            near = near || std::min(direct, other) <= 2 * window;
        }
        score.false_pair.push_back(!near);
        if (!near) ++score.false_pairs;
    }
}

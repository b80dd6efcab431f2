#include "power/scoring.h"

#include <cmath>
#include <limits>

namespace {

// Distance in cM between two loci; loci on different chromosomes are infinitely apart.
double distance(int chromosome_a, double position_a, int chromosome_b, double position_b) {
    if (chromosome_a != chromosome_b) return std::numeric_limits<double>::infinity();
    return std::fabs(position_a - position_b);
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
        for (int kind = 0; kind < 4; ++kind) s.z[kind] = std::nan("");
        if (s.found) {
            const ReportedQtl& r = reported[static_cast<std::size_t>(s.reported)];
            s.position_error = r.position - q.position;
            s.covered = r.low <= q.position && q.position <= r.high;
            for (int kind = 0; kind < 4; ++kind) {
                const double truth = q.effects[kind];
                if (truth != 0.0) s.sign[kind] = r.estimate[kind] * truth > 0 ? 1 : -1;
                if (r.se[kind] > 0) s.z[kind] = (r.estimate[kind] - truth) / r.se[kind];
            }
        }
        score.planted.push_back(s);
    }
    for (const ReportedQtl& r : reported) {
        bool near = false;
        for (const PlantedQtl& q : planted)
            near =
                near || distance(q.chromosome, q.position, r.chromosome, r.position) <= 2 * window;
        score.false_positive.push_back(!near);
        if (!near) ++score.false_positives;
    }
    return score;
}

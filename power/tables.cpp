/*
 * Turns the results of a study into tab-separated tables and per-design summary figures. summarise
 * feeds the scores of the analysed replicates into Tally objects, one per planted QTL or pair and
 * one pooled over QTLs, and reads rates, means and spreads back from them for summary_table. The
 * tables of single replicates print stored results directly and follow the index kept in a score
 * to the reported entry it matched. Missing values travel through the calculations as NaN and
 * become NA in number_text, so a rate with nothing to divide by is not mistaken for 0.
 */
#include "power/tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace {

// The names follow the index order of PlantedQtl::effects and, below, of PlantedPair::effects; the
// last two pair kinds are those that change places when a pair is reported as (j, i).
const char* const kKinds[4] = {"Am", "Ae", "Dm", "De"};
const char* const kPairKinds[4] = {"AmAm", "AeAe", "AmAe", "AeAm"};
constexpr double kNormal975 = 1.959963984540054;  // the standard normal's 97.5 % point

double nan() {
    return std::nan("");
}

// Mean and sample standard deviation of a list; NaN where the list is too short.
double mean_of(const std::vector<double>& x) {
    if (x.empty()) return nan();
    double s = 0.0;
    for (double v : x) s += v;
    return s / static_cast<double>(x.size());
}

double sd_of(const std::vector<double>& x) {
    // A single value has no spread to estimate, and the divisor n - 1 would be 0. For 1 and 3 the
    // mean is 2 and the result is sqrt(2 / 1), about 1.41.
    if (x.size() < 2) return nan();
    const double m = mean_of(x);
    double s = 0.0;
    for (double v : x) s += (v - m) * (v - m);
    return std::sqrt(s / static_cast<double>(x.size() - 1));
}

// The parameters are doubles so that the callers' integer counts divide without truncation: 7 of
// 10 gives 0.7, while 0 of 0 gives NaN.
double share(double count, double of) {
    return of > 0 ? count / of : nan();
}

// A rate of 0.8 in 100 trials gives sqrt(0.8 * 0.2 / 100) = 0.04. A rate of exactly 0 or 1 gives
// 0, however few the trials.
double binomial_se(double rate, int trials) {
    return trials > 0 ? std::sqrt(rate * (1.0 - rate) / trials) : nan();
}

// Collects the scores of planted QTLs into one summary.
class Tally {
public:
    // effects: the planted ones the score's signs and z-scores compare with.
    void add(const std::array<double, 4>& effects, const PlantedScore& s) {
        // Counted before the test for a match, so misses lower the detection rate; all figures
        // collected after it describe found ones alone.
        ++trials_;
        if (!s.found) return;
        ++found_;
        // A QTL's error is signed and a pair's is already an absolute mean; taking the absolute
        // value suits both.
        errors_.push_back(std::fabs(s.position_error));
        covered_ += s.covered ? 1 : 0;
        for (int kind = 0; kind < 4; ++kind) {
            // A planted effect of 0 has no sign to agree with and stays out of the sign count. Its
            // z can still be collected below, where it is simply the estimate over its SE.
            if (effects[kind] != 0.0) {
                ++signs_;
                agreeing_ += s.sign[kind] > 0 ? 1 : 0;
            }
            if (!std::isnan(s.z[kind])) {
                z_.push_back(s.z[kind]);
                kind_z_[kind].push_back(s.z[kind]);
            }
        }
        // The planted interaction effects are not passed in; a sign of 0 tells here that the
        // planted one was 0. env_z has the same length as env_sign, since compare_match sizes both
        // together.
        for (std::size_t e = 0; e < s.env_sign.size(); ++e)
            for (int kind = 0; kind < 4; ++kind) {
                if (s.env_sign[e][kind] != 0) {
                    ++env_signs_;
                    env_agreeing_ += s.env_sign[e][kind] > 0 ? 1 : 0;
                }
                if (!std::isnan(s.env_z[e][kind])) env_z_.push_back(s.env_z[e][kind]);
            }
    }

    // The rates have different bases. With 10 trials, 8 found and 6 of those covered, detection is
    // 8 / 10 = 0.8 but coverage is 6 / 8 = 0.75.
    QtlSummary summary() const {
        QtlSummary out;
        out.trials = trials_;
        out.found = found_;
        out.detection = share(found_, trials_);
        out.detection_se = binomial_se(out.detection, trials_);
        out.mean_abs_error = mean_of(errors_);
        out.coverage = share(covered_, found_);
        out.sign_agreement = share(agreeing_, signs_);
        // The z-scores of all four kinds together. A value near 1 means that the reported standard
        // errors fit the actual scatter of the estimates; above 1 they are too small, below 1 too
        // large.
        out.z_sd = sd_of(z_);
        for (int kind = 0; kind < 4; ++kind) out.kind_z_sd[kind] = sd_of(kind_z_[kind]);
        out.z_within_95 = within_95(z_);
        out.env_sign_agreement = share(env_agreeing_, env_signs_);
        out.env_z_sd = sd_of(env_z_);
        out.env_z_within_95 = within_95(env_z_);
        return out;
    }

private:
    // Share of z-scores within the two-sided 95 % range of a standard normal, ends included; NaN
    // for an empty list. Unbiased normal estimates with correct standard errors would give about
    // 0.95.
    static double within_95(const std::vector<double>& z) {
        int within = 0;
        for (double v : z) within += std::fabs(v) <= kNormal975 ? 1 : 0;
        return share(within, static_cast<double>(z.size()));
    }

    // covered_ stays within found_ and found_ within trials_, and the agreeing counts stay within
    // their sign counts, so the shares formed from them lie between 0 and 1.
    int trials_ = 0, found_ = 0, covered_ = 0, signs_ = 0, agreeing_ = 0;
    int env_signs_ = 0, env_agreeing_ = 0;
    std::vector<double> errors_, z_, env_z_;
    std::vector<double> kind_z_[4];
};

// Gives two cells in either case, so the columns stay aligned when no key was varied.
std::string key_cells(const std::string& key, const std::string& value) {
    return (key.empty() ? std::string("NA") : key) + '\t' +
           (key.empty() ? std::string("NA") : value);
}

std::string flag(bool b) {
    return b ? "1" : "0";
}

// Tabs and line ends would break the row.
std::string one_cell(std::string text) {
    for (char& ch : text)
        if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
    return text;
}

// False for a QTL planted merely for its interactions or as a partner in a pair. summarise keeps
// such a QTL out of the pooled figures, where its misses would lower the detection rate.
bool has_main_effect(const PlantedQtl& q) {
    for (double e : q.effects)
        if (e != 0.0) return true;
    return false;
}

// Counts planted entries, not distinct reported ones: one reported QTL that matches two planted
// ones counts twice, so the found column can exceed the reported column.
int found_count(const std::vector<PlantedScore>& scores) {
    int found = 0;
    for (const PlantedScore& s : scores) found += s.found ? 1 : 0;
    return found;
}

// Per effect kind: planted, estimate, SE, P, sign, z.
void effect_headers(std::ostream& out, const char* const kinds[4]) {
    // Six columns per kind, 24 in all. effect_cells has to write its cells in the same order and
    // number.
    for (int kind = 0; kind < 4; ++kind)
        for (const char* column : {"_planted", "_estimate", "_se", "_p", "_sign", "_z"})
            out << '\t' << kinds[kind] << column;
}

// Where a reported pair keeps the planted kind: one reported as (j, i) has its AmAe and AeAm the
// other way round.
int reported_kind(int kind, bool swapped) {
    // 5 - kind exchanges 2 and 3 and leaves 0 and 1 alone, so the same mapping serves in both
    // directions.
    return swapped && kind >= 2 ? 5 - kind : kind;
}

// The cells of effect_headers for a planted QTL or pair and its match (the three lists null when
// it was not found). swapped: the match's third and fourth kinds are the planted fourth and third.
void effect_cells(std::ostream& out, const std::array<double, 4>& planted,
                  const std::array<double, 4>* estimate, const std::array<double, 4>* se,
                  const std::array<double, 4>* p, const PlantedScore& s, bool swapped) {
    for (int kind = 0; kind < 4; ++kind) {
        out << '\t' << number_text(planted[kind]);
        // The planted effect is known even without a match; the five NA cells stand for estimate,
        // SE, P, sign and z. The se and p pointers are null together with estimate and are not
        // touched on this path.
        if (!estimate) {
            out << "\tNA\tNA\tNA\tNA\tNA";
            continue;
        }
        // Only the reported arrays need the exchanged index. The sign and z in the score were
        // already put into the planted order by compare_match, so they are read with kind itself;
        // using at for them would exchange them a second time.
        const int at = reported_kind(kind, swapped);
        out << '\t' << number_text((*estimate)[at]) << '\t' << number_text((*se)[at]) << '\t'
            << number_text((*p)[at]) << '\t' << (s.sign[kind] == 0 ? "NA" : flag(s.sign[kind] > 0))
            << '\t' << number_text(s.z[kind]);
    }
}
}  // namespace

std::string number_text(double x) {
    if (std::isnan(x)) return "NA";
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // independent of the locale: 0.1 becomes "0.1". Such a text fits well within 64 characters. It
    // is not null-terminated, so the end comes from r.ptr.
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, r.ptr);
}

DesignSummary summarise(const DesignResult& design) {
    DesignSummary out;
    std::vector<Tally> per_qtl(design.planted.size()), per_pair(design.planted_pairs.size());
    Tally pooled;
    std::vector<double> false_pairs;
    std::vector<double> false_positives;
    int with_false_positive = 0;
    for (const ReplicateResult& r : design.replicates) {
        // A failed replicate counts under failed alone: it is no trial in any rate, and its score
        // may hold no entries to index.
        if (r.failed) {
            ++out.failed;
            continue;
        }
        ++out.analysed;
        false_positives.push_back(r.score.false_positives);
        with_false_positive += r.score.false_positives > 0 ? 1 : 0;
        for (std::size_t q = 0; q < design.planted.size(); ++q) {
            per_qtl[q].add(design.planted[q].effects, r.score.planted[q]);
            // The pooled tally takes each QTL in each replicate as one trial: three QTLs with main
            // effects in 10 analysed replicates make 30 trials.
            if (has_main_effect(design.planted[q]))
                pooled.add(design.planted[q].effects, r.score.planted[q]);
        }
        // Where no pairs were looked for, the planted pairs would all read as missed. Skipping
        // them leaves the pair tallies without trials, so their rates become NaN instead of 0.
        if (!r.epistasis) continue;
        false_pairs.push_back(r.score.false_pairs);
        for (std::size_t k = 0; k < design.planted_pairs.size(); ++k)
            per_pair[k].add(design.planted_pairs[k].effects, r.score.pairs[k]);
    }
    // The mean and the share answer different questions: replicates with 0, 0, 3 and 1 false
    // positives give a mean of 1 per replicate but a share of 2 / 4 = 0.5 with any.
    out.false_positives = mean_of(false_positives);
    // Standard error of the mean, the standard deviation over the root of the count: 0.5 over 25
    // replicates gives 0.1. With fewer than two replicates sd_of is NaN, and so is this.
    out.false_positives_se =
        sd_of(false_positives) / std::sqrt(static_cast<double>(false_positives.size()));
    out.any_false_positive = share(with_false_positive, out.analysed);
    out.any_false_positive_se = binomial_se(out.any_false_positive, out.analysed);
    for (const Tally& t : per_qtl) out.qtls.push_back(t.summary());
    for (const Tally& t : per_pair) out.pairs.push_back(t.summary());
    out.false_pairs = mean_of(false_pairs);
    // Divides by the number of replicates that looked for pairs, which can be smaller than the
    // number analysed.
    out.false_pairs_se = sd_of(false_pairs) / std::sqrt(static_cast<double>(false_pairs.size()));
    out.pooled = pooled.summary();
    return out;
}

std::string replicate_table(const std::string& key, const std::vector<DesignResult>& designs) {
    std::ostringstream out;
    out << "key\tvalue\treplicate\tseed\tstatus\treported\tfound\tfalse_positives"
           "\tpairs_reported\tpairs_found\tfalse_pairs\tfailure\n";
    for (const DesignResult& d : designs)
        for (std::size_t r = 0; r < d.replicates.size(); ++r) {
            const ReplicateResult& x = d.replicates[r];
            // Replicates are printed from 1 while their seeds count from 0, so replicate 1 carries
            // the description's own seed.
            out << key_cells(key, d.value) << '\t' << r + 1 << '\t' << x.seed << '\t';
            if (x.failed) {
                // Six NA cells fill the columns from reported to false_pairs, which puts the
                // message under failure. The message is free text and goes through one_cell first.
                out << "failed\tNA\tNA\tNA\tNA\tNA\tNA\t" << one_cell(x.failure) << '\n';
                continue;
            }
            out << "ok\t" << x.reported.size() << '\t' << found_count(x.score.planted) << '\t'
                << x.score.false_positives << '\t';
            if (x.epistasis) {
                out << x.reported_pairs.size() << '\t' << found_count(x.score.pairs) << '\t'
                    << x.score.false_pairs;
            } else {
                // NA tells "not looked for" apart from a search that reported 0 pairs.
                out << "NA\tNA\tNA";
            }
            out << "\tNA\n";
        }
    return out.str();
}

std::string qtl_table(const std::string& key, const std::vector<DesignResult>& designs) {
    std::ostringstream out;
    out << "key\tvalue\treplicate\tseed\tqtl\tchromosome\tposition\tfound\treported_position"
           "\tposition_error\trange_low\trange_high\tcovered";
    effect_headers(out, kKinds);
    out << '\n';
    for (const DesignResult& d : designs)
        for (std::size_t r = 0; r < d.replicates.size(); ++r) {
            const ReplicateResult& x = d.replicates[r];
            // Failed replicates have no rows here, so the replicate numbers may show gaps;
            // replicate_table lists them with their message.
            if (x.failed) continue;
            for (std::size_t q = 0; q < d.planted.size(); ++q) {
                const PlantedQtl& p = d.planted[q];
                const PlantedScore& s = x.score.planted[q];
                out << key_cells(key, d.value) << '\t' << r + 1 << '\t' << x.seed << '\t' << q + 1
                    << '\t' << p.chromosome + 1 << '\t' << number_text(p.position) << '\t'
                    << flag(s.found);
                // s.reported is -1 without a match and must not be used as an index; a null m
                // carries that case through the rest of the row.
                const ReportedQtl* m =
                    s.found ? &x.reported[static_cast<std::size_t>(s.reported)] : nullptr;
                if (m) {
                    out << '\t' << number_text(m->position) << '\t' << number_text(s.position_error)
                        << '\t' << number_text(m->low) << '\t' << number_text(m->high) << '\t'
                        << flag(s.covered);
                } else {
                    // Five cells, as many as the matched branch writes, so that the effect columns
                    // start at the same place.
                    out << "\tNA\tNA\tNA\tNA\tNA";
                }
                effect_cells(out, p.effects, m ? &m->estimate : nullptr, m ? &m->se : nullptr,
                             m ? &m->p : nullptr, s, false);
                out << '\n';
            }
        }
    return out.str();
}

namespace {

// The rows of interaction_table for one found planted QTL or pair: per environment and kind the
// planted effect, the prediction (a swapped pair's third and fourth kinds exchanged), its SE and
// P, sign agreement and z.
void interaction_rows(std::ostream& out, const std::string& first_cells, const char* const kinds[4],
                      const std::vector<std::string>& environments,
                      const std::vector<std::array<double, 4>>& planted,
                      const std::vector<std::array<double, 4>>& estimate,
                      const std::vector<std::array<double, 4>>& se,
                      const std::vector<std::array<double, 4>>& p, const PlantedScore& s,
                      bool swapped) {
    // Bounded by the environments that were compared, so nothing is written when either side had
    // none. environments, planted and estimate all follow the description's order and share the
    // index e.
    for (std::size_t e = 0; e < s.env_sign.size(); ++e)
        for (int kind = 0; kind < 4; ++kind) {
            const int at = reported_kind(kind, swapped);
            // The trailing E turns the main-effect name into that of its interaction, so "Am" is
            // printed as "AmE" and "AmAm" as "AmAmE".
            out << first_cells << '\t' << environments[e] << '\t' << kinds[kind] << "E\t"
                << number_text(planted[e][kind]) << '\t' << number_text(estimate[e][at]) << '\t'
                << number_text(se[e][at]) << '\t' << number_text(p[e][at]) << '\t'
                << (s.env_sign[e][kind] == 0 ? "NA" : flag(s.env_sign[e][kind] > 0)) << '\t'
                << number_text(s.env_z[e][kind]) << '\n';
        }
}

// Numbers the QTLs from 1, as the qtl rows do: the pair of indices 0 and 2 becomes "1x3".
std::string pair_label(const PlantedPair& p) {
    return std::to_string(p.first + 1) + "x" + std::to_string(p.second + 1);
}

}  // namespace

std::string interaction_table(const std::string& key, const std::vector<DesignResult>& designs) {
    std::ostringstream out;
    out << "key\tvalue\treplicate\tseed\ttype\tlabel\tenvironment\tkind\tplanted\testimate\tse"
           "\tp\tsign\tz\n";
    for (const DesignResult& d : designs)
        for (std::size_t r = 0; r < d.replicates.size(); ++r) {
            const ReplicateResult& x = d.replicates[r];
            if (x.failed) continue;
            // These cells are the same for all rows of a replicate and are built once; the type
            // and label are added per QTL or pair.
            const std::string replicate = key_cells(key, d.value) + '\t' + std::to_string(r + 1) +
                                          '\t' + std::to_string(x.seed) + '\t';
            for (std::size_t q = 0; q < d.planted.size(); ++q) {
                const PlantedScore& s = x.score.planted[q];
                // Without a match there is no prediction to print, so such a QTL has no rows here,
                // unlike in qtl_table, which prints NA cells for it.
                if (!s.found) continue;
                const ReportedQtl& m = x.reported[static_cast<std::size_t>(s.reported)];
                interaction_rows(out, replicate + "qtl\t" + std::to_string(q + 1), kKinds,
                                 d.environments, d.planted[q].by_environment, m.env_estimate,
                                 m.env_se, m.env_p, s, false);
            }
            if (!x.epistasis) continue;
            for (std::size_t k = 0; k < d.planted_pairs.size(); ++k) {
                const PlantedScore& s = x.score.pairs[k];
                if (!s.found) continue;
                const ReportedPair& m = x.reported_pairs[static_cast<std::size_t>(s.reported)];
                interaction_rows(out, replicate + "pair\t" + pair_label(d.planted_pairs[k]),
                                 kPairKinds, d.environments, d.planted_pairs[k].by_environment,
                                 m.env_estimate, m.env_se, m.env_p, s, s.swapped);
            }
        }
    return out.str();
}

std::string pair_table(const std::string& key, const std::vector<DesignResult>& designs) {
    std::ostringstream out;
    out << "key\tvalue\treplicate\tseed\tpair\tqtl_i\tqtl_j\tfound\tmean_abs_position_error"
           "\tcovered";
    effect_headers(out, kPairKinds);
    out << '\n';
    for (const DesignResult& d : designs)
        for (std::size_t r = 0; r < d.replicates.size(); ++r) {
            const ReplicateResult& x = d.replicates[r];
            // Scores exist for the planted pairs even when no pairs were looked for, all of them
            // not found; printing them would show misses that were never tested.
            if (x.failed || !x.epistasis) continue;
            for (std::size_t k = 0; k < d.planted_pairs.size(); ++k) {
                const PlantedPair& p = d.planted_pairs[k];
                const PlantedScore& s = x.score.pairs[k];
                out << key_cells(key, d.value) << '\t' << r + 1 << '\t' << x.seed << '\t' << k + 1
                    << '\t' << p.first + 1 << '\t' << p.second + 1 << '\t' << flag(s.found);
                const ReportedPair* m =
                    s.found ? &x.reported_pairs[static_cast<std::size_t>(s.reported)] : nullptr;
                if (m) {
                    out << '\t' << number_text(s.position_error) << '\t' << flag(s.covered);
                } else {
                    // Stands for the position error and covered, the two cells of the matched
                    // branch.
                    out << "\tNA\tNA";
                }
                // A pair reported in the other order shows its AmAe as AeAm and the other way.
                effect_cells(out, p.effects, m ? &m->estimate : nullptr, m ? &m->se : nullptr,
                             m ? &m->p : nullptr, s, s.swapped);
                out << '\n';
            }
        }
    return out.str();
}

std::string reported_table(const std::string& key, const std::vector<DesignResult>& designs) {
    std::ostringstream out;
    out << "key\tvalue\treplicate\tseed\treported\tchromosome\tposition\trange_low\trange_high"
           "\tmatches\tfalse_positive";
    for (const char* k : kKinds) out << '\t' << k << "_estimate\t" << k << "_se\t" << k << "_p";
    out << '\n';
    for (const DesignResult& d : designs)
        for (std::size_t r = 0; r < d.replicates.size(); ++r) {
            const ReplicateResult& x = d.replicates[r];
            if (x.failed) continue;
            for (std::size_t i = 0; i < x.reported.size(); ++i) {
                const ReportedQtl& m = x.reported[i];
                // Lists the planted QTLs, counted from 1, that chose this reported one as their
                // match. Two planted QTLs close together can share it, which gives a cell such as
                // "1,3".
                std::string matches;
                for (std::size_t q = 0; q < x.score.planted.size(); ++q)
                    if (x.score.planted[q].reported == static_cast<int>(i))
                        matches += (matches.empty() ? "" : ",") + std::to_string(q + 1);
                // NA under matches can stand beside a false_positive of 0: the reported QTL then
                // lies between one and two windows from a planted one, or within the window of one
                // that has a nearer or equally near earlier match.
                out << key_cells(key, d.value) << '\t' << r + 1 << '\t' << x.seed << '\t' << i + 1
                    << '\t' << m.chromosome + 1 << '\t' << number_text(m.position) << '\t'
                    << number_text(m.low) << '\t' << number_text(m.high) << '\t'
                    << (matches.empty() ? "NA" : matches) << '\t'
                    << flag(x.score.false_positive[i]);
                for (int kind = 0; kind < 4; ++kind)
                    out << '\t' << number_text(m.estimate[kind]) << '\t' << number_text(m.se[kind])
                        << '\t' << number_text(m.p[kind]);
                out << '\n';
            }
        }
    return out.str();
}

std::string summary_table(const std::string& key, const std::vector<DesignResult>& designs) {
    std::ostringstream out;
    out << "key\tvalue\ttype\tlabel\tchromosome\tposition\treplicates\tfailed\tfound\tdetection"
           "\tdetection_se\tmean_abs_position_error\tcoverage\tsign_agreement\tz_sd\tz_sd_1\tz_sd_2"
           "\tz_sd_3\tz_sd_4\tz_within_95\tfalse_positives_per_replicate\tfalse_positives_se"
           "\tany_false_positive\tany_false_positive_se\tfalse_pairs_per_replicate"
           "\tfalse_pairs_se\tinteraction_sign_agreement\tinteraction_z_sd"
           "\tinteraction_z_within_95\n";
    for (const DesignResult& d : designs) {
        const DesignSummary s = summarise(d);
        // Shared by the three row types so that they have the same columns. The replicate counts
        // and the false positive and false pair figures belong to the design as a whole and repeat
        // in all its rows; the rest comes from q.
        auto row = [&](const char* type, const std::string& label, const std::string& chromosome,
                       const std::string& position, const QtlSummary& q) {
            out << key_cells(key, d.value) << '\t' << type << '\t' << label << '\t' << chromosome
                << '\t' << position << '\t' << s.analysed << '\t' << s.failed << '\t' << q.found
                << '\t' << number_text(q.detection) << '\t' << number_text(q.detection_se) << '\t'
                << number_text(q.mean_abs_error) << '\t' << number_text(q.coverage) << '\t'
                << number_text(q.sign_agreement) << '\t' << number_text(q.z_sd);
            // The four columns follow the kinds of the row's type: Am, Ae, Dm, De for QTL rows and
            // AmAm, AeAe, AmAe, AeAm for pair rows.
            for (double z : q.kind_z_sd) out << '\t' << number_text(z);
            out << '\t' << number_text(q.z_within_95) << '\t' << number_text(s.false_positives)
                << '\t' << number_text(s.false_positives_se) << '\t'
                << number_text(s.any_false_positive) << '\t' << number_text(s.any_false_positive_se)
                << '\t' << number_text(s.false_pairs) << '\t' << number_text(s.false_pairs_se)
                << '\t' << number_text(q.env_sign_agreement) << '\t' << number_text(q.env_z_sd)
                << '\t' << number_text(q.env_z_within_95) << '\n';
        };
        for (std::size_t q = 0; q < d.planted.size(); ++q)
            row("qtl", std::to_string(q + 1), std::to_string(d.planted[q].chromosome + 1),
                number_text(d.planted[q].position), s.qtls[q]);
        // Written even when no planted QTL has a main effect; its found count is then 0 and its
        // rates are NA.
        row("all", "all", "NA", "NA", s.pooled);
        for (std::size_t k = 0; k < s.pairs.size(); ++k) {
            const PlantedPair& p = d.planted_pairs[k];
            row("pair", pair_label(p), "NA", "NA", s.pairs[k]);
        }
    }
    return out.str();
}

std::string timing_table(const std::string& key, const std::vector<DesignResult>& designs) {
    std::ostringstream out;
    out << "key\tvalue\treplicates\tmedian_seconds\tleast_seconds\tmost_seconds\n";
    for (const DesignResult& d : designs) {
        std::vector<double> t;
        // Failed replicates are included, since run_study records their time as well; the
        // replicates column here can therefore exceed the one in summary_table.
        for (const ReplicateResult& r : d.replicates) t.push_back(r.seconds);
        std::sort(t.begin(), t.end());
        const std::size_t n = t.size();
        // With an even count the two middle values are averaged: 1, 2, 4 and 9 seconds give (2 +
        // 4) / 2 = 3. With three values the median is t[1].
        const double median = n == 0       ? nan()
                              : n % 2 == 1 ? t[n / 2]
                                           : (t[n / 2 - 1] + t[n / 2]) / 2.0;
        // The tests on n keep front() and back() from being called on an empty list, which is
        // undefined; such a design shows NA in all three time columns.
        out << key_cells(key, d.value) << '\t' << n << '\t' << number_text(median) << '\t'
            << number_text(n ? t.front() : nan()) << '\t' << number_text(n ? t.back() : nan())
            << '\n';
    }
    return out.str();
}

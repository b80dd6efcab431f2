/*
 * Runs a simulation study in memory: design values become population descriptions, and their
 * replicates are simulated from their own seeds, analysed and scored against what was planted.
 * run_study parses all designs first, sizes the result slots and then hands the replicates to
 * parallel workers, which write to separate slots. analyse_population passes a population to the
 * mapping code as map and data text and converts the result arrays to the ReportedQtl and
 * ReportedPair forms that the scoring compares. Environments are put into the description's order
 * on the way, so that planted and reported effects line up by index.
 */
#include "power/study.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>

#include "app/failure.h"
#include "app/settings.h"
#include "app/text_utils.h"
#include "app/threads.h"
#include "input/data.h"
#include "input/readers.h"
#include "mapping/analysis.h"
#include "mapping/mcim.h"
#include "sim/sim_writers.h"

namespace {

std::string upper(std::string s) {
    toUpperAscii(s);
    return s;
}

// Extraction skips leading blanks, so an indented key is still recognised; a blank line gives an
// empty word, which matches no key.
std::string first_word(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    return word;
}

}  // namespace

PopulationDescription design_description(const StudyPlan& plan, const std::string& value) {
    std::string source = plan.description_name;
    // Without a varied key the value is ignored and the text is parsed untouched.
    if (plan.vary_key.empty()) {
        std::istringstream in(plan.description_text);
        return parse_description(in, source);
    }
    const std::string key = upper(plan.vary_key);
    if (key == "_QTL" || key == "_QTLBYENVIRONMENT" || key == "_EPISTASIS" ||
        key == "_EPISTASISBYENVIRONMENT")
        throw Failure("--vary cannot vary " + plan.vary_key +
                      ", a key that may be given several times");
    std::istringstream lines(plan.description_text);
    std::string text, line;
    // The whole first word is compared, so a longer key that merely starts with this one stays.
    // Each kept line gets its line end back, which also makes sure that the added line starts on a
    // line of its own. Varying _Seed with value 7 drops the old _Seed lines, in any letter case,
    // and ends the text with "_Seed 7".
    while (std::getline(lines, line))
        if (upper(first_word(line)) != key) text += line + '\n';
    text += plan.vary_key + ' ' + value + '\n';
    std::istringstream in(text);
    return parse_description(in, source + " with " + plan.vary_key + "=" + value);
}

namespace {

// The by-environment effects of a description, one entry per environment; none with one.
std::vector<std::array<double, 4>> planted_by_environment(
    const PopulationDescription& description,
    const std::vector<std::array<double, 4>>& by_environment) {
    const std::size_t environments = description.environments.size();
    if (environments < 2) return {};
    std::vector<std::array<double, 4>> out = by_environment;
    // A list shorter than the number of environments is filled up with zero effects: with three
    // environments and no effects given, the result is three entries of zeros. The planted side
    // thus has an entry for every environment of the description.
    out.resize(environments, std::array<double, 4>{});
    return out;
}

// The interaction predictions of line `line` of trait t, [kind][t][line][environment] with the
// environments in data order, moved to the description's order (described[e] is the
// description's index of data environment e). Nothing when the analysis has none.
void environment_cells(const std::array<std::vector<Matrix>, 4>& effect,
                       const std::array<std::vector<Matrix>, 4>& se,
                       const std::array<std::vector<Matrix>, 4>& p, int t, int line,
                       const std::vector<std::size_t>& described, std::size_t environments,
                       std::vector<std::array<double, 4>>& env_estimate,
                       std::vector<std::array<double, 4>>& env_se,
                       std::vector<std::array<double, 4>>& env_p) {
    if (effect[0].empty()) return;
    // An environment without a prediction in the data keeps its zeros; its SE of 0 then makes
    // compare_effects give a z of NaN.
    env_estimate.assign(environments, {});
    env_se.assign(environments, {});
    env_p.assign(environments, {});
    const std::size_t T = static_cast<std::size_t>(t), at = static_cast<std::size_t>(line);
    for (int kind = 0; kind < 4; ++kind) {
        const Vector& e_effect = effect[kind][T][at];
        for (std::size_t e = 0; e < described.size() && e < e_effect.size(); ++e) {
            // An index equal to the number of environments marks a data label that the description
            // does not have, so there is no slot for it. Otherwise, with described = {2, 0, 1},
            // data environment 0 goes to slot 2.
            if (described[e] >= environments) continue;
            env_estimate[described[e]][kind] = e_effect[e];
            env_se[described[e]][kind] = se[kind][T][at][e];
            env_p[described[e]][kind] = p[kind][T][at][e];
        }
    }
}

}  // namespace

std::vector<PlantedQtl> planted_qtls(const PopulationDescription& description) {
    std::vector<PlantedQtl> planted;
    // The description counts chromosomes from 1 and PlantedQtl from 0, as ReportedQtl does;
    // without the shift no locus would be compared on its own chromosome.
    for (const QtlDescription& q : description.qtls)
        planted.push_back({q.chromosome - 1, q.position, q.effects,
                           planted_by_environment(description, q.by_environment)});
    return planted;
}

std::vector<PlantedPair> planted_pairs(const PopulationDescription& description) {
    std::vector<PlantedPair> pairs;
    // The two QTL indices are taken over unchanged, so they fit the list from planted_qtls only as
    // long as that keeps the order of description.qtls.
    for (const EpistasisDescription& e : description.epistasis)
        pairs.push_back(
            {e.first, e.second, e.effects, planted_by_environment(description, e.by_environment)});
    return pairs;
}

std::uint64_t replicate_seed(const PopulationDescription& description, int replicate) {
    return description.seed + static_cast<std::uint64_t>(replicate);
}

Analysis analyse_population(const PopulationDescription& description,
                            const SimulatedPopulation& population) {
    std::istringstream map_text(map_file_text(description, population));
    std::istringstream data_text(data_file_text(description, population));
    // Declared before the analysis and therefore destroyed after it; locus also reads it once the
    // run is over.
    std::unique_ptr<data> data_set;
    if (description.endosperm) {
        data_set = std::make_unique<data>();
    } else {
        data_set = std::make_unique<data_embryo>();
    }
    loadDataSet(map_text, *data_set, data_text);

    const std::unique_ptr<MCIM> analysis = new_analysis(*data_set, settings());
    MCIM& mapping = *analysis;
    // Set before run(), because several analyses run at the same time in the workers of run_study
    // and their output would mix.
    mapping.messages = nullptr;
    mapping.progress.silence();
    mapping.run();

    // A locus of the result file: interval g and offset x, with its support range.
    const auto locus = [&](int g, double x, double low, double high) {
        // The position is that of the marker at the interval's index plus the offset: a marker at
        // 30 cM and an offset of 4 give 34. low and high are already positions on the chromosome
        // and get no offset.
        ReportedQtl r;
        r.chromosome = data_set->chromosomeOf(g);
        r.position = data_set->markerPosition(r.chromosome, data_set->indexInChromosome(g)) + x;
        r.low = low;
        r.high = high;
        return r;
    };
    Analysis out;
    const int t = 0;
    // The interaction predictions come in the order the environments first appear among the
    // trait's observations; the planted ones in the order of the description.
    std::vector<std::size_t> described;
    for (const std::string& label : data_set->environmentLabels(t)) {
        std::size_t e = 0;
        while (e < description.environments.size() && description.environments[e] != label) ++e;
        // Each index is kept once, at its first appearance: labels B, A, B against a description
        // listing A, B give {1, 0}. A label that is not found gives the index E, which
        // environment_cells passes over.
        if (std::find(described.begin(), described.end(), e) == described.end())
            described.push_back(e);
    }
    const bool several = mapping.environment_count > 1;
    const std::size_t E = description.environments.size();
    for (std::size_t q = 0; q < mapping.qtl_interval[t].size(); ++q) {
        // q keeps counting through the unfiltered arrays, so a QTL's index in out.qtls can be
        // smaller than q.
        if (!mapping.qtl_keep[t][q]) continue;  // not in the result file
        ReportedQtl r = locus(mapping.qtl_interval[t][q], mapping.qtl_offset[t][q],
                              mapping.qtl_range[t][0][q], mapping.qtl_range[t][1][q]);
        for (int kind = 0; kind < kEffectKinds; ++kind) {
            r.estimate[kind] = mapping.qtl_effect[kind][t][q];
            r.se[kind] = mapping.qtl_se[kind][t][q];
            r.p[kind] = mapping.qtl_p[kind][t][q];
        }
        if (several)
            environment_cells(mapping.qe_effect, mapping.qe_se, mapping.qe_p, t,
                              static_cast<int>(q), described, E, r.env_estimate, r.env_se, r.env_p);
        out.qtls.push_back(r);
    }
    // An empty epi_count means that no pairs were looked for, which the tables show as NA rather
    // than 0. The loop tests this flag first, so epi_count[t] is not read from an empty list.
    out.epistasis = !mapping.epi_count.empty();
    for (int m = 0; out.epistasis && m < mapping.epi_count[t]; ++m) {
        if (!mapping.epi_keep[t][m]) continue;  // not in the result file
        ReportedPair pair;
        // Rows 0 and 1 hold the low and high ends for locus i, rows 2 and 3 those for locus j.
        const Matrix& range = mapping.epi_range[t];
        pair.i = locus(mapping.epi_interval[t][0][m], mapping.epi_offset[t][0][m], range[0][m],
                       range[1][m]);
        pair.j = locus(mapping.epi_interval[t][1][m], mapping.epi_offset[t][1][m], range[2][m],
                       range[3][m]);
        for (int kind = 0; kind < kEpistasisKinds; ++kind) {
            pair.estimate[kind] = mapping.epi_effect[kind][t][m];
            pair.se[kind] = mapping.epi_se[kind][t][m];
            pair.p[kind] = mapping.epi_p[kind][t][m];
        }
        if (several)
            environment_cells(mapping.epi_e_effect, mapping.epi_e_se, mapping.epi_e_p, t, m,
                              described, E, pair.env_estimate, pair.env_se, pair.env_p);
        out.pairs.push_back(pair);
    }
    return out;
}

std::vector<DesignResult> run_study(const StudyPlan& plan,
                                    const std::function<void(int, int)>& done) {
    // Checked before the conversion to an unsigned size below, where a negative number would
    // become a huge one.
    if (plan.replicates < 1) throw Failure("--replicates needs at least 1 replicate");
    const std::vector<std::string> values =
        plan.vary_key.empty() ? std::vector<std::string>{""} : plan.vary_values;
    // Every design is read before any work, so that a faulty value stops the study at once.
    std::vector<PopulationDescription> designs;
    std::vector<DesignResult> results;
    for (const std::string& value : values) {
        designs.push_back(design_description(plan, value));
        DesignResult r;
        r.value = value;
        r.planted = planted_qtls(designs.back());
        r.planted_pairs = planted_pairs(designs.back());
        r.environments = designs.back().environments;
        // All slots exist before the workers start and no vector grows afterwards, so references
        // into results stay valid and the workers need no lock to write their own slot.
        r.replicates.resize(static_cast<std::size_t>(plan.replicates));
        results.push_back(r);
    }

    const std::size_t R = static_cast<std::size_t>(plan.replicates);
    const int total = static_cast<int>(values.size() * R);
    std::mutex progress_lock;
    int finished = 0;
    Threads::parallel_for(values.size() * R, [&](std::size_t unit, int /*worker*/) {
        // One running number covers designs and replicates: with R = 10, unit 23 is replicate 3 of
        // design 2, both counted from 0.
        const std::size_t d = unit / R, r = unit % R;
        // A copy, because the seed is changed below while other workers read the same entry of
        // designs.
        PopulationDescription design = designs[d];
        design.seed = replicate_seed(designs[d], static_cast<int>(r));
        ReplicateResult& result = results[d].replicates[r];
        result.seed = design.seed;
        const SimulatedPopulation population = simulate(design);
        // The clock starts after the simulation, so the time covers the analysis and the scoring.
        const auto start = std::chrono::steady_clock::now();
        try {
            Analysis found = analyse_population(design, population);
            result.reported = std::move(found.qtls);
            result.epistasis = found.epistasis;
            result.reported_pairs = std::move(found.pairs);
            // This assigns a fresh score, so it has to come before score_pairs, which adds to it.
            result.score = score_replicate(results[d].planted, result.reported, plan.window);
            score_pairs(results[d].planted, results[d].planted_pairs, result.reported_pairs,
                        plan.window, result.score);
        } catch (const Failure& f) {
            // One replicate the analysis cannot finish (too few observations left, say) is part
            // of the answer, not a reason to lose the others.
            result.failed = true;
            // When the analysis itself fails, the score's lists are still empty; readers must test
            // failed before they index them by planted QTL or pair.
            result.failure = f.what();
        }
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The count goes up under the same lock as the call, so done sees 1, 2, 3 and so on in
        // order, whichever replicate finishes first.
        const std::lock_guard<std::mutex> hold(progress_lock);
        done(++finished, total);
    });
    return results;
}

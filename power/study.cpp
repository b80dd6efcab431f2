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

std::string first_word(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    return word;
}

}  // namespace

PopulationDescription design_description(const StudyPlan& plan, const std::string& value) {
    std::string source = plan.description_name;
    if (plan.vary_key.empty()) {
        std::istringstream in(plan.description_text);
        return parse_description(in, source);
    }
    const std::string key = upper(plan.vary_key);
    if (key == "_QTL" || key == "_QTLBYENVIRONMENT" || key == "_EPISTASIS")
        throw Failure("--vary cannot vary " + plan.vary_key +
                      ", a key that may be given several times");
    std::istringstream lines(plan.description_text);
    std::string text, line;
    while (std::getline(lines, line))
        if (upper(first_word(line)) != key) text += line + '\n';
    text += plan.vary_key + ' ' + value + '\n';
    std::istringstream in(text);
    return parse_description(in, source + " with " + plan.vary_key + "=" + value);
}

std::vector<PlantedQtl> planted_qtls(const PopulationDescription& description) {
    std::vector<PlantedQtl> planted;
    const std::size_t environments = description.environments.size();
    for (const QtlDescription& q : description.qtls) {
        PlantedQtl p{q.chromosome - 1, q.position, q.effects, {}};
        if (environments > 1) {
            p.by_environment = q.by_environment;
            p.by_environment.resize(environments, std::array<double, 4>{});
        }
        planted.push_back(p);
    }
    return planted;
}

std::vector<PlantedPair> planted_pairs(const PopulationDescription& description) {
    std::vector<PlantedPair> pairs;
    for (const EpistasisDescription& e : description.epistasis)
        pairs.push_back({e.first, e.second, e.effects});
    return pairs;
}

std::uint64_t replicate_seed(const PopulationDescription& description, int replicate) {
    return description.seed + static_cast<std::uint64_t>(replicate);
}

Analysis analyse_population(const PopulationDescription& description,
                            const SimulatedPopulation& population) {
    std::istringstream map_text(map_file_text(description, population));
    std::istringstream data_text(data_file_text(description, population));
    std::unique_ptr<data> data_set;
    if (description.endosperm) {
        data_set = std::make_unique<data>();
    } else {
        data_set = std::make_unique<data_embryo>();
    }
    loadDataSet(map_text, *data_set, data_text);

    const std::unique_ptr<MCIM> analysis = new_analysis(*data_set, settings());
    MCIM& mapping = *analysis;
    mapping.messages = nullptr;
    mapping.progress.silence();
    mapping.run();

    // A locus of the result file: interval g and offset x, with its support range.
    const auto locus = [&](int g, double x, double low, double high) {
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
        if (std::find(described.begin(), described.end(), e) == described.end())
            described.push_back(e);
    }
    for (std::size_t q = 0; q < mapping.qtl_interval[t].size(); ++q) {
        if (!mapping.qtl_keep[t][q]) continue;  // not in the result file
        ReportedQtl r = locus(mapping.qtl_interval[t][q], mapping.qtl_offset[t][q],
                              mapping.qtl_range[t][0][q], mapping.qtl_range[t][1][q]);
        for (int kind = 0; kind < kEffectKinds; ++kind) {
            r.estimate[kind] = mapping.qtl_effect[kind][t][q];
            r.se[kind] = mapping.qtl_se[kind][t][q];
            r.p[kind] = mapping.qtl_p[kind][t][q];
        }
        if (mapping.environment_count > 1 && !mapping.qe_effect[0].empty()) {
            const std::size_t E = description.environments.size();
            r.env_estimate.assign(E, {});
            r.env_se.assign(E, {});
            r.env_p.assign(E, {});
            for (int kind = 0; kind < kEffectKinds; ++kind)
                for (std::size_t e = 0; e < described.size(); ++e) {
                    if (described[e] >= E || e >= mapping.qe_effect[kind][t][q].size()) continue;
                    r.env_estimate[described[e]][kind] = mapping.qe_effect[kind][t][q][e];
                    r.env_se[described[e]][kind] = mapping.qe_se[kind][t][q][e];
                    r.env_p[described[e]][kind] = mapping.qe_p[kind][t][q][e];
                }
        }
        out.qtls.push_back(r);
    }
    out.epistasis = !mapping.epi_count.empty();
    for (int m = 0; out.epistasis && m < mapping.epi_count[t]; ++m) {
        if (!mapping.epi_keep[t][m]) continue;  // not in the result file
        ReportedPair pair;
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
        out.pairs.push_back(pair);
    }
    return out;
}

std::vector<DesignResult> run_study(const StudyPlan& plan,
                                    const std::function<void(int, int)>& done) {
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
        r.replicates.resize(static_cast<std::size_t>(plan.replicates));
        results.push_back(r);
    }

    const std::size_t R = static_cast<std::size_t>(plan.replicates);
    const int total = static_cast<int>(values.size() * R);
    std::mutex progress_lock;
    int finished = 0;
    Threads::parallel_for(values.size() * R, [&](std::size_t unit, int /*worker*/) {
        const std::size_t d = unit / R, r = unit % R;
        PopulationDescription design = designs[d];
        design.seed = replicate_seed(designs[d], static_cast<int>(r));
        ReplicateResult& result = results[d].replicates[r];
        result.seed = design.seed;
        const SimulatedPopulation population = simulate(design);
        const auto start = std::chrono::steady_clock::now();
        try {
            Analysis found = analyse_population(design, population);
            result.reported = std::move(found.qtls);
            result.epistasis = found.epistasis;
            result.reported_pairs = std::move(found.pairs);
            result.score = score_replicate(results[d].planted, result.reported, plan.window);
            score_pairs(results[d].planted, results[d].planted_pairs, result.reported_pairs,
                        plan.window, result.score);
        } catch (const Failure& f) {
            // One replicate the analysis cannot finish (too few observations left, say) is part
            // of the answer, not a reason to lose the others.
            result.failed = true;
            result.failure = f.what();
        }
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::lock_guard<std::mutex> hold(progress_lock);
        done(++finished, total);
    });
    return results;
}

#include "power/study.h"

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
    for (const QtlDescription& q : description.qtls)
        planted.push_back({q.chromosome - 1, q.position, q.effects});
    return planted;
}

std::uint64_t replicate_seed(const PopulationDescription& description, int replicate) {
    return description.seed + static_cast<std::uint64_t>(replicate);
}

std::vector<ReportedQtl> analyse_population(const PopulationDescription& description,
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

    std::vector<ReportedQtl> reported;
    const int t = 0;
    for (std::size_t q = 0; q < mapping.qtl_interval[t].size(); ++q) {
        const int g = mapping.qtl_interval[t][q];
        ReportedQtl r;
        r.chromosome = data_set->chromosomeOf(g);
        const int k = data_set->indexInChromosome(g);
        r.position = data_set->markerPosition(r.chromosome, k) + mapping.qtl_offset[t][q];
        r.low = mapping.qtl_range[t][0][q];
        r.high = mapping.qtl_range[t][1][q];
        for (int kind = 0; kind < kEffectKinds; ++kind) {
            r.estimate[kind] = mapping.qtl_effect[kind][t][q];
            r.se[kind] = mapping.qtl_se[kind][t][q];
            r.p[kind] = mapping.qtl_p[kind][t][q];
        }
        reported.push_back(r);
    }
    return reported;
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
            result.reported = analyse_population(design, population);
            result.score = score_replicate(results[d].planted, result.reported, plan.window);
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

#include "mapping/result_extras.h"

#include <filesystem>
#include <system_error>

#include "app/output_files.h"
#include "app/settings.h"
#include "input/data.h"
#include "mapping/mcim.h"

namespace {

long long file_size(const std::string& name) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    return ec ? -1 : static_cast<long long>(size);
}

}  // namespace

ResultExtras::ResultExtras(const std::string& result_name) : result_(result_name) {
    std::filesystem::path stem(result_name);
    stem.replace_extension();
    stem_ = stem.string();
}

std::vector<std::string> ResultExtras::names(int trait_count) const {
    std::vector<std::string> all = {stem_ + ".profile.tsv", stem_ + ".qtl.tsv"};
    for (int t = 1; t <= trait_count; ++t) {
        all.push_back(stem_ + ".profile." + std::to_string(t) + ".svg");
    }
    all.push_back(stem_ + ".run.txt");
    return all;
}

void ResultExtras::gather(const MCIM& mapping, const data& data_set, RunRecord::Record record) {
    profile_ = mapping.profile_points();
    qtls_ = mapping.qtl_records();
    plots_.clear();
    for (int t = 0; t < mapping.trait_count; ++t) plots_.push_back(mapping.profile_plot(t));
    environment_count_ = mapping.environment_count;

    record_ = std::move(record);
    record_.settings = settings_in_force();
    record_.counts = {
        {"population", data_set.populationName},
        {"mode", data_set.modeName},
        {"chromosomes", std::to_string(data_set.chromosomeCount())},
        {"markers", std::to_string(data_set.totalMarkers())},
        {"map_length_cM", ResultTables::number(data_set.totalLength())},
        {"individuals", std::to_string(data_set.individualNumber)},
        {"mothers", std::to_string(data_set.motherNumber)},
        {"observations", std::to_string(data_set.observationNumber)},
        {"traits", std::to_string(mapping.trait_count)},
        {"environments", std::to_string(mapping.environment_count)},
        {"replications", std::to_string(mapping.replication_count)},
        {"permutations", std::to_string(mapping.permutation_count)},
    };
    for (int t = 0; t < mapping.trait_count; ++t) {
        RunRecord::Trait trait;
        trait.trait = t + 1;
        trait.name = data_set.traitName(t);
        trait.observed = static_cast<int>(mapping.phenotypes[t].size());
        trait.test_points = static_cast<long long>(mapping.scan_F[t].size());
        trait.critical_F = mapping.critical_F[t];
        trait.critical_p = mapping.critical_p[t];
        trait.qtls = mapping.qtl_count[t];
        record_.traits.push_back(trait);
    }
    for (const ProgressLine::StageTime& s : mapping.progress.stage_times()) {
        record_.stages.push_back({s.stage, s.seconds});
    }
}

void ResultExtras::add_stage(const std::string& stage, double seconds, bool first) {
    const RunRecord::Stage s{stage, seconds};
    if (first) {
        record_.stages.insert(record_.stages.begin(), s);
    } else {
        record_.stages.push_back(s);
    }
}

void ResultExtras::write(const std::string& map_file, const std::string& data_file) {
    const std::vector<std::string> all = names(static_cast<int>(plots_.size()));
    OutputFiles files;
    files.write(all[0],
                [this](std::ostream& out) { ResultTables::write_profile_table(out, profile_); });
    files.write(all[1], [this](std::ostream& out) {
        ResultTables::write_qtl_table(out, qtls_, environment_count_);
    });
    for (std::size_t t = 0; t < plots_.size(); ++t) {
        files.write(all[2 + t], [this, t](std::ostream& out) {
            ResultPlots::write_profile_svg(out, plots_[t]);
        });
    }
    record_.files = {{"map", map_file, file_size(map_file)},
                     {"data", data_file, file_size(data_file)},
                     {"result", result_, file_size(result_)},
                     {"settings", kSettingsFileName, file_size(kSettingsFileName)}};
    record_.outputs.assign(all.begin(), all.end() - 1);
    files.write(all.back(),
                [this](std::ostream& out) { RunRecord::write_run_record(out, record_); });
    files.commit();
}

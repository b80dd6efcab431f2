/*
 * Writes the companion files of a result: tab-separated tables, SVG pictures, a run record and an
 * HTML page, all named from the result file's stem. gather() has to run first, as it copies what
 * is needed out of the mapping and the data; add_stage() may then add timings, and write() works
 * from those copies. The same writers serve the separate files and the page, so both show the same
 * figures.
 */
#include "mapping/result_extras.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <system_error>

#include "app/output_files.h"
#include "app/settings.h"
#include "input/data.h"
#include "mapping/mcim.h"
#include "report/html_page.h"

namespace {

// The error code overload keeps a missing or unreadable file from throwing; such a file is
// recorded with size -1.
long long file_size(const std::string& name) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    return ec ? -1 : static_cast<long long>(size);
}

}  // namespace

// Only the last extension is dropped and the folder is kept: "out/run.a.txt" gives the stem
// "out/run.a".
ResultExtras::ResultExtras(const std::string& result_name) : result_(result_name) {
    std::filesystem::path stem(result_name);
    stem.replace_extension();
    stem_ = stem.string();
}

// These names must be kept in line with the suffixes used in write(). Two traits with epistasis
// give 4 + 2 + 2 + 2 = 10 names. A grid picture is named for each trait here, while write() makes
// one only for a trait that has a grid.
std::vector<std::string> ResultExtras::names(int trait_count, bool epistasis) const {
    std::vector<std::string> all = {stem_ + ".profile.tsv", stem_ + ".qtl.tsv", stem_ + ".run.txt",
                                    stem_ + ".html"};
    for (int t = 1; t <= trait_count; ++t) {
        all.push_back(stem_ + ".profile." + std::to_string(t) + ".svg");
    }
    if (epistasis) {
        all.push_back(stem_ + ".pairs.tsv");
        all.push_back(stem_ + ".grid.tsv");
        for (int t = 1; t <= trait_count; ++t) {
            all.push_back(stem_ + ".grid." + std::to_string(t) + ".svg");
        }
    }
    return all;
}

// Call this once the scan and the estimates are complete, since the records read them by index.
// The given record replaces the one held, so stages added by add_stage() before this call are
// lost.
void ResultExtras::gather(const MCIM& mapping, const data& data_set, bool epistasis,
                          RunRecord::Record record) {
    epistasis_ = epistasis;
    pairs_ = mapping.pair_records();
    grids_ = mapping.grids();
    profile_ = mapping.profile_points();
    qtls_ = mapping.qtl_records();
    plots_.clear();
    for (int t = 0; t < mapping.trait_count; ++t) plots_.push_back(mapping.profile_plot(t));
    environment_count_ = mapping.environment_count;

    record_ = std::move(record);
    // Settings and counts replace whatever the given record held, while traits, environments and
    // stages are appended to it.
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
        // The thresholds of the two-dimensional scan may not exist for this trait; NaN then stands
        // for "none".
        const auto at = [t](const Vector& v) {
            return t < static_cast<int>(v.size()) ? v[t] : std::nan("");
        };
        trait.critical_F_2D = at(mapping.critical_F_2D);
        trait.critical_p_2D = at(mapping.critical_p_2D);
        trait.pairs = t < static_cast<int>(mapping.epi_count.size()) ? mapping.epi_count[t] : 0;
        record_.traits.push_back(trait);
        // With fewer than two environments there is nothing to tell apart, so no labels are
        // listed. The trait itself is already stored at this point.
        if (mapping.environment_count < 2) continue;
        std::vector<std::string> labels;  // the trait's environments by first appearance
        // Labels are numbered per trait in the order they are first met: north, south, north gives
        // E1 for north and E2 for south. The size is read after the push, so numbering starts at
        // 1.
        for (const std::string& label : data_set.environmentLabels(t)) {
            if (std::find(labels.begin(), labels.end(), label) == labels.end()) {
                labels.push_back(label);
                record_.environments.push_back({t + 1, "E" + std::to_string(labels.size()), label});
            }
        }
    }
    // A stage still running is included with its time up to this moment.
    for (const ProgressLine::StageTime& s : mapping.progress.stage_times()) {
        record_.stages.push_back({s.stage, s.seconds});
    }
}

// With first set, the stage goes ahead of those already gathered, for work that was done before
// the mapping; otherwise it goes to the end.
void ResultExtras::add_stage(const std::string& stage, double seconds, bool first) {
    const RunRecord::Stage s{stage, seconds};
    if (first) {
        record_.stages.insert(record_.stages.begin(), s);
    } else {
        record_.stages.push_back(s);
    }
}

namespace {

// Lets a writer made for a file stream also supply text for the page and the record.
std::string text_of(const std::function<void(std::ostream&)>& writer) {
    std::ostringstream out;
    writer(out);
    return out.str();
}

std::string grid_title(const ResultTables::Grid& g) {
    return "Trait " + std::to_string(g.trait) + ": " + g.trait_name + ", two-dimensional scan";
}

}  // namespace

// The order matters: tables and pictures first, then the record, then the page that contains the
// record. commit() is the last call, so a writer that throws means it is not reached.
void ResultExtras::write(const std::string& map_file, const std::string& data_file) {
    OutputFiles files;
    // A reference into the record, so each name added here is also an entry of record_.outputs. It
    // is emptied first so that a second call does not list files twice.
    std::vector<std::string>& written = record_.outputs;
    written.clear();
    auto add = [&](const std::string& suffix, const std::function<void(std::ostream&)>& writer) {
        written.push_back(stem_ + suffix);
        files.write(written.back(), writer);
    };
    const auto qtl_table = [this](std::ostream& out) {
        ResultTables::write_qtl_table(out, qtls_, environment_count_);
    };
    const auto pair_table = [this](std::ostream& out) {
        ResultTables::write_pair_table(out, pairs_, environment_count_);
    };
    add(".profile.tsv",
        [this](std::ostream& out) { ResultTables::write_profile_table(out, profile_); });
    add(".qtl.tsv", qtl_table);
    for (std::size_t t = 0; t < plots_.size(); ++t) {
        add(".profile." + std::to_string(t + 1) + ".svg",
            [this, t](std::ostream& out) { ResultPlots::write_profile_svg(out, plots_[t]); });
    }
    if (epistasis_) {
        add(".pairs.tsv", pair_table);
        add(".grid.tsv",
            [this](std::ostream& out) { ResultTables::write_grid_table(out, grids_); });
        for (const ResultTables::Grid& g : grids_) {
            add(".grid." + std::to_string(g.trait) + ".svg",
                [&g](std::ostream& out) { ResultPlots::write_grid_svg(out, grid_title(g), g); });
        }
    }
    // The page's name must join the outputs before the record is turned into text, because that
    // text goes into the page itself.
    written.push_back(stem_ + ".html");
    // Sizes are taken now, so the result file has to be complete on disk before write() is called.
    record_.files = {{"map", map_file, file_size(map_file)},
                     {"data", data_file, file_size(data_file)},
                     {"result", result_, file_size(result_)},
                     {"settings", kSettingsFileName, file_size(kSettingsFileName)}};
    // Rendered once; the page and the .run.txt file both use this string and so cannot differ.
    const std::string record =
        text_of([this](std::ostream& out) { RunRecord::write_run_record(out, record_); });

    // The page: every trait's pictures, then the tables of QTLs and pairs, then the record.
    std::vector<ResultPage::Section> page;
    for (std::size_t t = 0; t < plots_.size(); ++t) {
        ResultPage::Section profile;
        profile.heading = plots_[t].title;
        profile.svg = text_of(
            [this, t](std::ostream& out) { ResultPlots::write_profile_svg(out, plots_[t]); });
        page.push_back(std::move(profile));
        // Grids are matched by trait number and not by position, since traits without a grid are
        // missing from grids_.
        for (const ResultTables::Grid& g : grids_) {
            if (g.trait != static_cast<int>(t) + 1) continue;
            ResultPage::Section grid;
            grid.heading = grid_title(g);
            grid.svg = text_of(
                [&g](std::ostream& out) { ResultPlots::write_grid_svg(out, grid_title(g), g); });
            page.push_back(std::move(grid));
        }
    }
    page.push_back({"QTLs (" + stem_ + ".qtl.tsv)", "", text_of(qtl_table), ""});
    if (epistasis_) {
        page.push_back({"Epistatic pairs (" + stem_ + ".pairs.tsv)", "", text_of(pair_table), ""});
    }
    page.push_back({"Run record (" + stem_ + ".run.txt)", "", "", record});
    // written.back() is still the page's name, as nothing has been added to the list since; a new
    // add() call in between would send the page to the wrong file.
    files.write(written.back(), [&](std::ostream& out) {
        ResultPage::write_page(out, "Brenvolant results: " + result_, page);
    });
    files.write(stem_ + ".run.txt", [&record](std::ostream& out) { out << record; });
    files.commit();
}

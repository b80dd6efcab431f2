/*
 * Turns a description and the population simulated from it into three texts, for the map, the data
 * and the truth, and puts them on disk as a set. Each text is built whole in memory by a function
 * that touches no file. simulate_to_directory runs the simulation, prepares the folder, collects
 * the texts and hands them to write_files_safely, which writes temporaries first and renames them
 * afterwards. The texts share one numbering: indices are 0-based in memory and 1-based when
 * written, so Q1, S1 and M1 name the first QTL, seed and mother.
 */
#include "sim/sim_writers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/failure.h"

namespace {

// Always prints the given number of decimals, so 0.5 with 4 gives 0.5000. The buffer bounds the
// text at 63 characters.
std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Six significant digits, the way the user most likely wrote the value.
std::string plain(double v) {
    // Default stream formatting drops trailing zeros, so 0.50 becomes 0.5, and switches to an
    // exponent for large values: 1234567 becomes 1.23457e+06.
    std::ostringstream s;
    s << v;
    return s.str();
}

// Left-aligns a table cell. Text that fills or exceeds the width still gets one space, so
// neighbouring columns never run together: "Q1" at width 6 gets four spaces, a six-character name
// gets one.
std::string pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

}  // namespace

// Builds one column per chromosome and one row per marker number, as many rows as the longest
// chromosome has markers. Cells hold the distance from the previous marker, not the position.
std::string map_file_text(const PopulationDescription& d, const SimulatedPopulation& pop) {
    std::ostringstream out;
    const int G = d.chromosomes;
    out << "_Chromosomes " << G << "\n_MarkerNumbers";
    int most = 0;
    for (int n : d.markers) {
        out << ' ' << n;
        most = std::max(most, n);
    }
    out << "\n_DistanceUnit " << d.distance_unit << "\n_MapFunction " << d.map_function
        << "\n*MapBegin*\nMarker";
    for (int c = 0; c < G; ++c) out << " Chr" << c + 1;
    out << '\n';
    const bool morgans = d.distance_unit == "M";
    for (int k = 0; k < most; ++k) {
        out << k + 1;
        for (int c = 0; c < G; ++c) {
            // A chromosome without this marker writes no placeholder. With counts 2 and 3, row 3
            // holds a single value, and it belongs to chromosome 2.
            if (k >= d.markers[c]) continue;
            // Positions run cumulatively in cM, so neighbours are subtracted and the first marker
            // gets 0. Positions 0, 10 and 20.5 give 0.00, 10.00 and 10.50, or 0.0000, 0.1000 and
            // 0.1050 in morgans.
            const double step = k == 0 ? 0.0 : pop.positions[c][k] - pop.positions[c][k - 1];
            out << ' ' << (morgans ? fixed(step / 100.0, 4) : fixed(step, 2));
        }
        out << '\n';
    }
    out << "*MapEnd*\n";
    return out.str();
}

// Writes the header keys, the seed and mother marker blocks, then one trait row per observation.
// The counts in the header come from the same containers the blocks are written from.
std::string data_file_text(const PopulationDescription& d, const SimulatedPopulation& pop) {
    std::ostringstream out;
    const int G = d.chromosomes;
    const int N = static_cast<int>(pop.seed_mother.size());
    int total = 0;
    for (int n : d.markers) total += n;
    // A factor with a single level gets no column. These two flags steer the yes/no keys, the
    // trait header and every trait row, so the three must keep using them together.
    const bool env_column = d.environments.size() > 1;
    const bool rep_column = d.replications.size() > 1;
    out << "_Population " << d.population << "\n_Mode " << (d.endosperm ? "ENDOSPERM" : "EMBRYO")
        << "\n_Genotypes " << d.mothers << ' ' << N << "\n_Observations " << pop.observations.size()
        << "\n_TotalMarker " << total << "\n_TraitNumber " << 1 + d.more_traits.size()
        << "\n_MarkerCode P1=" << d.marker_codes[0] << " P2=" << d.marker_codes[1]
        << " F1=" << d.marker_codes[2] << "\n_Environments " << (env_column ? "yes" : "no")
        << "\n_Replications " << (rep_column ? "yes" : "no") << '\n';

    // Genotypes are indexed by chromosome, then plant, and each string holds one code per marker.
    // Names and codes are walked in the same chromosome and marker order, which is what lines a
    // code up with its name.
    auto marker_block = [&](const char* begin, const char* end, const char* label,
                            const char* prefix, int plants,
                            const std::vector<std::vector<std::string>>& genotypes) {
        out << begin << '\n' << label;
        for (int c = 0; c < G; ++c)
            for (const std::string& name : pop.marker_names[c]) out << ' ' << name;
        out << ";\n";
        for (int i = 0; i < plants; ++i) {
            out << prefix << i + 1;
            for (int c = 0; c < G; ++c)
                for (char code : genotypes[c][i]) out << ' ' << code;
            out << ";\n";
        }
        out << end << '\n';
    };
    marker_block("*MarkerBegin*", "*MarkerEnd*", "ind", "S", N, pop.seed_genotypes);
    marker_block("*Ma_MarkerBegin*", "*Ma_MarkerEnd*", "ma", "M", d.mothers, pop.mother_genotypes);

    out << "*TraitBegin*\n";
    if (env_column) out << "env ";
    if (rep_column) out << "rep ";
    out << "ma ind gen " << d.trait_name;
    for (const MoreTrait& t : d.more_traits) out << ' ' << t.name;
    out << ";\n";
    for (const SimulatedObservation& o : pop.observations) {
        if (env_column) out << d.environments[o.environment] << ' ';
        if (rep_column) out << d.replications[o.replication] << ' ';
        // The M and S numbers repeat the row labels of the marker blocks, which ties an
        // observation to its genotypes. Flag 0 marks a BC1 seed; any other value takes the
        // description's generation text.
        out << 'M' << pop.seed_mother[o.seed] + 1 << " S" << o.seed + 1 << ' '
            << (pop.seed_flag[o.seed] == 0 ? std::string("BC1") : d.p2_generation) << ' '
            << (o.missing ? std::string(".") : fixed(o.value, 4));
        // Further traits follow in the order of the header names. A missing value is written as a
        // dot instead of being left out, so later columns keep their place.
        for (std::size_t k = 0; k < o.more_values.size(); ++k)
            out << ' ' << (o.more_missing[k] ? std::string(".") : fixed(o.more_values[k], 4));
        out << ";\n";
    }
    out << "*TraitEnd*\n";
    return out.str();
}

// Records what was planted next to what the sample shows: effects, design values and noise from
// the description, then mean and variance computed from the observations.
std::string truth_file_text(const PopulationDescription& d, const SimulatedPopulation& pop) {
    std::ostringstream out;
    // The file name alone, so that the same description run from elsewhere gives the same file.
    out << "# Population simulated by brenvolant-sim from "
        << std::filesystem::path(d.source).filename().string() << ", seed " << d.seed
        << "\n# Genetic model: " << (d.endosperm ? "ENDOSPERM" : "EMBRYO")
        << "; positions in cM from the chromosome's first marker; interval g lies between\n"
        << "# markers g and g + 1 (global numbers, 1-based), offset in cM from its left marker.\n";

    out << "\n*QTL*\n"
        << pad("QTL", 6) << pad("chr", 5) << pad("position", 10) << pad("interval", 10)
        << pad("offset", 9) << pad("left", 9) << pad("right", 9) << pad("Am", 10) << pad("Ae", 10)
        << pad("Dm", 10) << "De\n";
    for (std::size_t q = 0; q < pop.qtls.size(); ++q) {
        // The two QTL lists run in parallel: entry q gives the location from the simulation and
        // the effects from the description. The chromosome here is 0-based, unlike the 1-based one
        // in QtlDescription.
        const SimulatedQtl& s = pop.qtls[q];
        const std::array<double, 4>& e = d.qtls[q].effects;
        out << pad("Q" + std::to_string(q + 1), 6) << pad(std::to_string(s.chromosome + 1), 5)
            << pad(fixed(s.position, 2), 10) << pad(std::to_string(s.interval), 10)
            << pad(fixed(s.offset, 2), 9) << pad(s.left_marker, 9) << pad(s.right_marker, 9)
            << pad(plain(e[0]), 10) << pad(plain(e[1]), 10) << pad(plain(e[2]), 10) << plain(e[3])
            << '\n';
    }

    // One nonzero effect anywhere brings in the whole table, with a row for every QTL and
    // environment, zeros included. With none, the section is left out.
    bool any_qe = false;
    for (const QtlDescription& q : d.qtls)
        for (const std::array<double, 4>& e : q.by_environment)
            for (double v : e) any_qe = any_qe || v != 0.0;
    if (any_qe) {
        out << "\n*QTLByEnvironment*\n"
            << pad("QTL", 6) << pad("env", 10) << pad("AmE", 10) << pad("AeE", 10) << pad("DmE", 10)
            << "DeE\n";
        for (std::size_t q = 0; q < d.qtls.size(); ++q)
            for (std::size_t k = 0; k < d.environments.size(); ++k) {
                // Relies on by_environment holding one entry per environment, including those the
                // description does not name.
                const std::array<double, 4>& e = d.qtls[q].by_environment[k];
                out << pad("Q" + std::to_string(q + 1), 6) << pad(d.environments[k], 10)
                    << pad(plain(e[0]), 10) << pad(plain(e[1]), 10) << pad(plain(e[2]), 10)
                    << plain(e[3]) << '\n';
            }
    }

    if (!d.epistasis.empty()) {
        out << "\n*Epistasis*\n"
            << pad("QTL_i", 7) << pad("QTL_j", 7) << pad("AmAm", 10) << pad("AeAe", 10)
            << pad("AmAe", 10) << "AeAm\n";
        for (const EpistasisDescription& ep : d.epistasis)
            out << pad("Q" + std::to_string(ep.first + 1), 7)
                << pad("Q" + std::to_string(ep.second + 1), 7) << pad(plain(ep.effects[0]), 10)
                << pad(plain(ep.effects[1]), 10) << pad(plain(ep.effects[2]), 10)
                << plain(ep.effects[3]) << '\n';
    }

    // Same rule as for the QTL table: all pairs and environments are listed, or the section is
    // absent.
    bool any_epi_e = false;
    for (const EpistasisDescription& ep : d.epistasis)
        for (const std::array<double, 4>& e : ep.by_environment)
            for (double v : e) any_epi_e = any_epi_e || v != 0.0;
    if (any_epi_e) {
        out << "\n*EpistasisByEnvironment*\n"
            << pad("QTL_i", 7) << pad("QTL_j", 7) << pad("env", 10) << pad("AmAmE", 10)
            << pad("AeAeE", 10) << pad("AmAeE", 10) << "AeAmE\n";
        for (const EpistasisDescription& ep : d.epistasis)
            for (std::size_t k = 0; k < d.environments.size(); ++k) {
                const std::array<double, 4>& e = ep.by_environment[k];
                out << pad("Q" + std::to_string(ep.first + 1), 7)
                    << pad("Q" + std::to_string(ep.second + 1), 7) << pad(d.environments[k], 10)
                    << pad(plain(e[0]), 10) << pad(plain(e[1]), 10) << pad(plain(e[2]), 10)
                    << plain(e[3]) << '\n';
            }
    }

    out << "\n*Design*\n_Mean " << plain(d.mean) << "\n_Environments";
    for (std::size_t k = 0; k < d.environments.size(); ++k)
        out << ' ' << d.environments[k] << '=' << plain(d.environment_effects[k]);
    out << "\n_Replications";
    for (std::size_t k = 0; k < d.replications.size(); ++k)
        out << ' ' << d.replications[k] << '=' << plain(d.replication_effects[k]);
    out << "\n_ResidualSD " << plain(d.residual_sd) << "\n_IndividualSD " << plain(d.individual_sd)
        << '\n';

    // Missing observations count neither in the sums nor in n, so the statistics describe only the
    // values that the data file shows.
    double sum = 0.0, sum2 = 0.0;
    std::size_t n = 0;
    for (const SimulatedObservation& o : pop.observations)
        if (!o.missing) {
            sum += o.value;
            ++n;
        }
    const double mean = n ? sum / n : 0.0;
    // The second pass needs the finished mean. Values 1, 2 and 6 have mean 3 and squared
    // deviations 4 + 1 + 9 = 14, so the variance written is 14 / 2 = 7. Fewer than two values give
    // 0.
    for (const SimulatedObservation& o : pop.observations)
        if (!o.missing) sum2 += (o.value - mean) * (o.value - mean);
    out << "\n*Sample*\n_Mothers " << d.mothers << "\n_Seeds " << pop.seed_mother.size()
        << "\n_Observations " << pop.observations.size() << "\n_ObservedValues " << n
        << "\n_TraitMean " << fixed(mean, 4) << "\n_TraitVariance "
        << fixed(n > 1 ? sum2 / (n - 1) : 0.0, 4) << '\n';

    // Each further trait: the same QTLs with its own effects, its design and its sample.
    for (std::size_t k = 0; k < d.more_traits.size(); ++k) {
        const MoreTrait& t = d.more_traits[k];
        // Entry 0 of more_traits is the second trait, hence k + 2. The same k selects this trait
        // in more_effects, more_values and more_missing.
        out << "\n*Trait " << k + 2 << ' ' << t.name << "*\n"
            << pad("QTL", 6) << pad("Am", 10) << pad("Ae", 10) << pad("Dm", 10) << "De\n";
        for (std::size_t q = 0; q < d.qtls.size(); ++q) {
            const std::array<double, 4>& e = d.qtls[q].more_effects[k];
            out << pad("Q" + std::to_string(q + 1), 6) << pad(plain(e[0]), 10)
                << pad(plain(e[1]), 10) << pad(plain(e[2]), 10) << plain(e[3]) << '\n';
        }
        for (const EpistasisDescription& ep : d.epistasis) {
            const std::array<double, 4>& e = ep.more_effects[k];
            out << "_Epistasis Q" << ep.first + 1 << " Q" << ep.second + 1 << ' ' << plain(e[0])
                << ' ' << plain(e[1]) << ' ' << plain(e[2]) << ' ' << plain(e[3]) << '\n';
        }
        for (const EpistasisDescription& ep : d.epistasis)
            for (std::size_t env = 0; env < d.environments.size(); ++env) {
                const std::array<double, 4>& e = ep.more_by_environment[k][env];
                // Zero rows are dropped one by one here, whereas the first trait's table lists
                // every environment once any effect is nonzero.
                if (e == std::array<double, 4>{}) continue;
                out << "_EpistasisByEnvironment Q" << ep.first + 1 << " Q" << ep.second + 1 << ' '
                    << d.environments[env] << ' ' << plain(e[0]) << ' ' << plain(e[1]) << ' '
                    << plain(e[2]) << ' ' << plain(e[3]) << '\n';
            }
        // Each trait has its own missing flags, so its count, mean and variance can rest on
        // different observations than those of the first trait.
        double tsum = 0.0, tsum2 = 0.0;
        std::size_t tn = 0;
        for (const SimulatedObservation& o : pop.observations)
            if (!o.more_missing[k]) {
                tsum += o.more_values[k];
                ++tn;
            }
        const double tmean = tn ? tsum / tn : 0.0;
        for (const SimulatedObservation& o : pop.observations)
            if (!o.more_missing[k])
                tsum2 += (o.more_values[k] - tmean) * (o.more_values[k] - tmean);
        out << "_Mean " << plain(t.mean) << "\n_ResidualSD " << plain(t.residual_sd)
            << "\n_IndividualSD " << plain(t.individual_sd) << "\n_ObservedValues " << tn
            << "\n_TraitMean " << fixed(tmean, 4) << "\n_TraitVariance "
            << fixed(tn > 1 ? tsum2 / (tn - 1) : 0.0, 4) << '\n';
    }
    return out.str();
}

// Works in two phases: every text goes to a temporary beside its target, and only when all are
// complete are they renamed. A failed write therefore leaves existing targets untouched.
void write_files_safely(const std::vector<std::pair<std::string, std::string>>& files) {
    namespace fs = std::filesystem;
    std::vector<std::string> temporaries;
    // Removal errors are swallowed so that the caller gets the Failure about the write or rename
    // itself.
    auto discard = [&] {
        std::error_code ignored;
        for (const std::string& t : temporaries) fs::remove(t, ignored);
    };
    for (const auto& [target, text] : files) {
        std::string temporary = target + ".partial";
        // Looks for a free name, so a file already called map.txt.partial is kept and
        // map.txt.partial1 is tried next.
        for (int k = 1; fs::exists(temporary); ++k)
            temporary = target + ".partial" + std::to_string(k);
        // Recorded before opening, so that discard also removes a file that was only partly
        // written.
        temporaries.push_back(temporary);
        // Binary mode keeps line ends as written, so the bytes do not depend on the platform.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, and a full disk may show up only then, so the stream is
        // tested after the close.
        out.close();
        if (!out) {
            discard();
            throw Failure("Can not write the file \"" + target + "\"");
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::error_code err;
        fs::rename(temporaries[i], files[i].first, err);
        if (err) {
            // The first i temporaries have already become targets and stay in place. If the second
            // rename fails, the new map remains, while the data and truth temporaries are removed.
            temporaries.erase(temporaries.begin(), temporaries.begin() + i);
            discard();
            throw Failure("Can not replace the file \"" + files[i].first + "\": " + err.message());
        }
    }
}

std::vector<std::string> simulate_to_directory(const PopulationDescription& d,
                                               const std::string& directory) {
    namespace fs = std::filesystem;
    // Simulating first means that an exception from it leaves no new folder or file behind.
    const SimulatedPopulation pop = simulate(d);
    // A missing folder is made, as "brenvolant-sim my.sim out/" reads; a file in its way is not.
    std::error_code err;
    if (!fs::is_directory(directory, err) &&
        (!fs::create_directories(directory, err) || !fs::is_directory(directory, err)))
        throw Failure("The output directory \"" + directory + "\" can not be created");
    const fs::path dir(directory);
    // All three texts exist before the first file is opened. Their order is also the order of the
    // renames and of the returned paths.
    const std::vector<std::pair<std::string, std::string>> files = {
        {(dir / d.map_file).string(), map_file_text(d, pop)},
        {(dir / d.data_file).string(), data_file_text(d, pop)},
        {(dir / d.truth_file).string(), truth_file_text(d, pop)},
    };
    write_files_safely(files);
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.first);
    return paths;
}

/*
 * Writes a filled Record from top to bottom as tab-separated text: identification lines first,
 * then bracketed sections for files, settings, counts, traits, environments, timings and outputs.
 * Tables put a line of column names ahead of their rows. Values are only formatted here, and the
 * record isn't changed.
 */
#include "report/run_record.h"

#include "report/tables.h"

namespace RunRecord {

namespace {

void section(std::ostream& out, const char* name) {
    // The leading newline leaves a blank line between sections, so the block before has only to
    // end its own last line.
    out << "\n[" << name << "]\n";
}

void pairs(std::ostream& out, const Pairs& values) {
    for (const auto& [key, value] : values) out << key << '\t' << value << '\n';
}

}  // namespace

void write_run_record(std::ostream& out, const Record& record) {
    out << "# Run record of Brenvolant: what made the result file beside it\n";
    pairs(out, {{"version", record.version},
                {"date", record.date},
                {"command", record.command},
                {"threads", std::to_string(record.threads)}});

    section(out, "files");
    out << "role\tname\tbytes\n";
    for (const File& f : record.files) {
        // An empty file keeps its 0 and so stays distinct from an unreadable one, written as NA.
        out << f.role << '\t' << f.name << '\t' << (f.bytes < 0 ? "NA" : std::to_string(f.bytes))
            << '\n';
    }

    section(out, "settings");
    pairs(out, record.settings);

    section(out, "data set");
    pairs(out, record.counts);

    section(out, "traits");
    out << "trait\tname\tobserved\ttest_points\tcritical_F\tcritical_p\tqtls\tcritical_F_2D\t"
           "critical_p_2D\tpairs\n";
    for (const Trait& t : record.traits) {
        // Values follow the column names above by position alone, so a new column has to go into
        // both places at the same spot.
        out << t.trait << '\t' << ResultTables::cell(t.name) << '\t' << t.observed << '\t'
            << t.test_points << '\t' << ResultTables::number(t.critical_F) << '\t'
            << ResultTables::number(t.critical_p) << '\t' << t.qtls << '\t'
            << ResultTables::number(t.critical_F_2D) << '\t'
            << ResultTables::number(t.critical_p_2D) << '\t' << t.pairs << '\n';
    }

    // Unlike the other sections, which keep their heading even when empty, this one is left out
    // without rows.
    if (!record.environments.empty()) {
        section(out, "environments");
        out << "trait\tcolumn\tlabel\n";
        for (const EnvironmentColumn& e : record.environments) {
            out << e.trait << '\t' << e.column << '\t' << ResultTables::cell(e.label) << '\n';
        }
    }

    section(out, "wall time (s)");
    for (const Stage& s : record.stages) {
        out << s.stage << '\t' << ResultTables::number(s.seconds) << '\n';
    }

    section(out, "outputs");
    for (const std::string& name : record.outputs) out << name << '\n';
}

}  // namespace RunRecord

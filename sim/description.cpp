/*
 * Reads the text description of a population to simulate and turns it into a checked
 * PopulationDescription, throwing Failure at the first problem. While lines are read, a table of
 * keys picks a handler that checks the words and stores what stands on its own; whatever depends
 * on other keys is put aside as an Entry. After the last line the counts are compared, shared
 * values are spread over chromosomes, environments and traits, and the saved entries are resolved.
 * Entries keep their line number, so these late checks can still point to the line concerned.
 */
#include "sim/description.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/failure.h"

namespace {

// Limits for single values; the range checks also quote them in their messages.
constexpr int kMaxChromosomes = 100;
constexpr int kMaxMarkersPerChromosome = 5000;
constexpr int kMaxMothers = 100000;
constexpr int kMaxSeedsPerMother = 10000;
// Totals need caps of their own: 100000 mothers with 10000 seeds each pass the single limits, yet
// would make 1000000000 seeds.
constexpr long long kMaxSeeds = 1000000;
constexpr long long kMaxObservations = 10000000;
constexpr double kMaxSpacing = 200.0;  // the map reader refuses longer intervals

// One key line: the key in its canonical spelling (for messages), its value words, its line.
struct Entry {
    std::string key;
    std::vector<std::string> values;
    int line = 0;
};

// Changes only a to z, whatever the locale, so keys and choice words match in either case and
// other bytes stay as they are.
std::string upper(const std::string& s) {
    std::string u = s;
    for (char& ch : u)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return u;
}

// Checks single words and their number. The object holds just the source name for the messages.
// Each check either returns normally or throws through fail, so the handlers need no error paths.
class Parser {
public:
    explicit Parser(const std::string& source) : source_(source) {}

    [[noreturn]] void fail(const Entry& e, const std::string& problem) const {
        throw Failure(source_ + " line " + std::to_string(e.line) + ", key \"" + e.key +
                      "\": " + problem);
    }

    // Has to run before a handler indexes e.values, since a key line may carry no values at all.
    void expect_count(const Entry& e, std::size_t n) const {
        if (e.values.size() == n) return;
        const std::string want = n == 1 ? "one value" : std::to_string(n) + " values";
        fail(e, "expects " + want + ", found " + std::to_string(e.values.size()));
    }

    long long whole(const Entry& e, const std::string& word, long long lo, long long hi,
                    const std::string& what) const {
        // strtoll reports overflow through errno but does not clear it on success, so a leftover
        // ERANGE would make a good word fail.
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(word.c_str(), &end, 10);
        // The whole word must be used up: "12" passes, while "12x", "2.0" and "1e3" stop early and
        // are refused.
        if (word.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
            fail(e, what + " must be a whole number from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ", found \"" + word + "\"");
        return v;
    }

    double real(const Entry& e, const std::string& word, const std::string& what) const {
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        // strtod accepts "inf" and "nan", so finiteness is tested separately. A NaN would
        // otherwise slip through range checks, because its comparisons with the limits are all
        // false.
        if (word.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
            fail(e, what + " must be a number, found \"" + word + "\"");
        return v;
    }

    // hi_open shuts out the upper end itself: a missing rate of 1 is refused and 0.99 is taken,
    // while a share of exactly 1 is allowed.
    double real_in(const Entry& e, const std::string& word, double lo, double hi, bool hi_open,
                   const std::string& what) const {
        const double v = real(e, word, what);
        if (v < lo || v > hi || (hi_open && v == hi)) {
            std::ostringstream range;
            range << lo << " to " << hi << (hi_open ? " (excluded)" : "");
            fail(e, what + " must be from " + range.str() + ", found \"" + word + "\"");
        }
        return v;
    }

    // Labels end up as items of the data file, whose readers split at these characters.
    std::string label(const Entry& e, const std::string& word, const std::string& what) const {
        for (char ch : word) {
            // The cast makes the comparisons independent of whether plain char is signed.
            const unsigned char u = static_cast<unsigned char>(ch);
            if (u <= ' ' || u >= 127 || ch == ',' || ch == ';')
                fail(e, what + " \"" + word +
                            "\" may hold only printable ASCII characters other than , and ;");
        }
        return word;
    }

    // Keeps the order of the words, because effects are later matched to labels by position. The
    // comparison is exact, so "E1" and "e1" are two different labels.
    std::vector<std::string> distinct_labels(const Entry& e, const std::string& what) const {
        if (e.values.empty()) fail(e, "expects at least one " + what);
        std::vector<std::string> out;
        for (const std::string& w : e.values) {
            for (const std::string& seen : out)
                if (seen == w) fail(e, what + " \"" + w + "\" is given twice");
            out.push_back(label(e, w, what));
        }
        return out;
    }

private:
    std::string source_;
};

// Reads the values first to first + 3 without testing a bound, so the caller must have checked the
// count. The names serve only the messages.
std::array<double, 4> four_effects(const Parser& p, const Entry& e, std::size_t first,
                                   const char* const names[4]) {
    std::array<double, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) v[i] = p.real(e, e.values[first + i], names[i]);
    return v;
}

}  // namespace

PopulationDescription parse_description(std::istream& in, const std::string& source) {
    Parser p(source);
    PopulationDescription d;
    d.source = source;

    // Cross-references are checked once the whole file is read, so keys may come in any order.
    Entry markers_entry, env_effects_entry, rep_effects_entry;
    // Grows together with d.qtls, so entry i is the line of QTL i.
    std::vector<Entry> qtl_entries;
    struct PendingQtlByEnv {
        Entry entry;
        // 0-based index of the owner, fixed when the line is read: a by-environment line belongs
        // to the latest owner above it.
        std::size_t qtl;
    };
    std::vector<PendingQtlByEnv> qtl_by_env;
    std::vector<Entry> epistasis_entries;
    std::vector<PendingQtlByEnv> epistasis_by_env;  // qtl: the index of the _Epistasis line
    // Every non-repeatable key seen so far. It serves to catch repeats, to find missing keys and
    // to supply the line for checks made after reading.
    std::map<std::string, Entry> single_seen;

    const char* const qtl_names[4] = {"Am", "Ae", "Dm", "De"};
    const char* const qe_names[4] = {"AmE", "AeE", "DmE", "DeE"};
    const char* const epi_names[4] = {"AmAm", "AeAe", "AmAe", "AeAm"};
    const char* const epi_env_names[4] = {"AmAmE", "AeAeE", "AmAeE", "AeAmE"};

    // Keys with one value per trait, read once the trait count is known.
    std::map<std::string, Entry> per_trait;
    // Effects come four per trait after `lead` leading values; their count is checked against
    // the trait count at the end.
    auto expect_effects = [&p](const Entry& e, std::size_t lead) {
        // The lower bound is tested first because the subtraction is unsigned and would wrap on a
        // short line. With a lead of 2, counts of 6, 10 and 14 pass and 8 does not.
        if (e.values.size() < lead + 4 || (e.values.size() - lead) % 4 != 0)
            p.fail(e, "expects " + std::to_string(lead) +
                          " values and four effects per trait, found " +
                          std::to_string(e.values.size()) + " values");
    };

    using Handler = std::function<void(const Entry&)>;
    struct Key {
        const char* name;
        bool repeatable;
        Handler handle;
    };
    // The handlers capture the locals by reference and run as soon as their line is read. They may
    // therefore use what earlier lines stored, but must not depend on a key that could still
    // follow.
    const std::vector<Key> keys = {
        {"_Chromosomes", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             d.chromosomes =
                 static_cast<int>(p.whole(e, e.values[0], 1, kMaxChromosomes, "the count"));
         }},
        {"_MarkerNumbers", false,
         [&](const Entry& e) {
             // The number of chromosomes may still be unknown, so only the single numbers are
             // checked here. The entry is saved for the comparison after reading.
             if (e.values.empty()) p.fail(e, "expects one number, or one per chromosome");
             d.markers.clear();
             for (const std::string& w : e.values)
                 d.markers.push_back(static_cast<int>(
                     p.whole(e, w, 2, kMaxMarkersPerChromosome, "a marker number")));
             markers_entry = e;
         }},
        {"_MarkerSpacing", false,
         [&](const Entry& e) {
             if (e.values.size() != 1 && e.values.size() != 2)
                 p.fail(e, "expects one spacing in cM, or the two ends of a range, found " +
                               std::to_string(e.values.size()) + " values");
             d.spacing_min = p.real_in(e, e.values[0], 0.01, kMaxSpacing, false, "the spacing");
             // A single value makes both ends equal, which means a fixed spacing.
             d.spacing_max = e.values.size() == 2 ? p.real_in(e, e.values[1], 0.01, kMaxSpacing,
                                                              false, "the spacing")
                                                  : d.spacing_min;
             if (d.spacing_max < d.spacing_min)
                 p.fail(e, "the range's upper end is below its lower end");
         }},
        {"_DistanceUnit", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             const std::string u = upper(e.values[0]);
             if (u == "CM")
                 d.distance_unit = "cM";
             else if (u == "M")
                 d.distance_unit = "M";
             else
                 p.fail(e, "must be cM or M, found \"" + e.values[0] + "\"");
         }},
        {"_MapFunction", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             const std::string f = upper(e.values[0]);
             if (f != "H" && f != "HW" && f != "K")
                 p.fail(e, "must be H, HW or K, found \"" + e.values[0] + "\"");
             // Stored in upper case, so "hw" and "HW" give the same description.
             d.map_function = f;
         }},
        {"_Population", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             d.population = p.label(e, e.values[0], "the name");
         }},
        {"_Mode", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             const std::string m = upper(e.values[0]);
             if (m != "ENDOSPERM" && m != "EMBRYO")
                 p.fail(e, "must be ENDOSPERM or EMBRYO, found \"" + e.values[0] + "\"");
             d.endosperm = m == "ENDOSPERM";
         }},
        {"_Mothers", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             d.mothers = static_cast<int>(p.whole(e, e.values[0], 1, kMaxMothers, "the count"));
         }},
        {"_SeedsPerMother", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             d.seeds_per_mother =
                 static_cast<int>(p.whole(e, e.values[0], 1, kMaxSeedsPerMother, "the count"));
         }},
        {"_P1Pollination", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             d.p1_share = p.real_in(e, e.values[0], 0.0, 1.0, false, "the share");
         }},
        {"_P2Generation", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             // The data file reader takes exactly "BC1" for P1 pollen and any other text for P2.
             if (upper(e.values[0]) == "BC1")
                 p.fail(e, "BC1 is the generation of P1-pollinated seeds");
             d.p2_generation = p.label(e, e.values[0], "the generation");
         }},
        {"_MarkerCode", false,
         [&](const Entry& e) {
             p.expect_count(e, 3);
             for (std::size_t i = 0; i < 3; ++i) {
                 const std::string& w = e.values[i];
                 const char ch = w.empty() ? '\0' : w[0];
                 if (w.size() != 1 || ch == '.' || ch == '=' || ch == '#')
                     p.fail(e, "each code must be one character other than . = and #, found \"" +
                                   w + "\"");
                 // Called only for its checks: it refuses separators and single bytes outside
                 // ASCII, which the length test above lets through.
                 p.label(e, w, "the code");
                 for (std::size_t j = 0; j < i; ++j)
                     if (d.marker_codes[j] == ch)
                         p.fail(e, "the code \"" + w + "\" is given twice");
                 d.marker_codes[i] = ch;
             }
         }},
        {"_MotherMissing", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             d.mother_missing = p.real_in(e, e.values[0], 0.0, 1.0, true, "the rate");
         }},
        {"_SeedMissing", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             d.seed_missing = p.real_in(e, e.values[0], 0.0, 1.0, true, "the rate");
         }},
        {"_TraitMissing", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             d.trait_missing = p.real_in(e, e.values[0], 0.0, 1.0, true, "the rate");
         }},
        {"_Environments", false,
         [&](const Entry& e) { d.environments = p.distinct_labels(e, "environment label"); }},
        {"_Replications", false,
         [&](const Entry& e) { d.replications = p.distinct_labels(e, "replication label"); }},
        {"_Measure", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             const std::string m = upper(e.values[0]);
             if (m != "ONCE" && m != "ALL")
                 p.fail(e, "must be once or all, found \"" + e.values[0] + "\"");
             d.every_cell = m == "ALL";
         }},
        {"_Trait", false,
         [&](const Entry& e) {
             const std::vector<std::string> names = p.distinct_labels(e, "trait name");
             // The first trait lives in d itself and the others in more_traits, so trait k > 0 is
             // found there at index k - 1.
             d.trait_name = names[0];
             d.more_traits.clear();
             for (std::size_t k = 1; k < names.size(); ++k) d.more_traits.push_back({names[k]});
         }},
        {"_Mean", false, [&](const Entry& e) { per_trait["_Mean"] = e; }},
        {"_EnvironmentEffects", false,
         [&](const Entry& e) {
             d.environment_effects.clear();
             for (const std::string& w : e.values)
                 d.environment_effects.push_back(p.real(e, w, "an effect"));
             env_effects_entry = e;
         }},
        {"_ReplicationEffects", false,
         [&](const Entry& e) {
             d.replication_effects.clear();
             for (const std::string& w : e.values)
                 d.replication_effects.push_back(p.real(e, w, "an effect"));
             rep_effects_entry = e;
         }},
        {"_ResidualSD", false, [&](const Entry& e) { per_trait["_ResidualSD"] = e; }},
        {"_IndividualSD", false, [&](const Entry& e) { per_trait["_IndividualSD"] = e; }},
        {"_QTL", true,
         [&](const Entry& e) {
             expect_effects(e, 2);
             QtlDescription q;
             // Only the general limit applies here; whether the genome really has this chromosome
             // is checked after reading, since _Chromosomes may come later.
             q.chromosome = static_cast<int>(
                 p.whole(e, e.values[0], 1, kMaxChromosomes, "the chromosome number"));
             q.position = p.real_in(e, e.values[1], 0.0, 1e9, false, "the position");
             q.effects = four_effects(p, e, 2, qtl_names);
             q.line = e.line;
             d.qtls.push_back(q);
             qtl_entries.push_back(e);
         }},
        {"_QTLByEnvironment", true,
         [&](const Entry& e) {
             expect_effects(e, 1);
             if (d.qtls.empty()) p.fail(e, "must follow the _QTL line it belongs to");
             // The result is dropped on purpose: the call reports a bad number of the first trait
             // at once. The values are read again when the environment label can be resolved.
             four_effects(p, e, 1, qe_names);
             qtl_by_env.push_back({e, d.qtls.size() - 1});
         }},
        {"_Epistasis", true,
         [&](const Entry& e) {
             expect_effects(e, 2);
             // The QTL meant here may be defined further down, so for now only the form and
             // general range of its number are tested.
             p.whole(e, e.values[0], 1, 1000000, "a QTL number");
             p.whole(e, e.values[1], 1, 1000000, "a QTL number");
             four_effects(p, e, 2, epi_names);
             epistasis_entries.push_back(e);
         }},
        {"_EpistasisByEnvironment", true,
         [&](const Entry& e) {
             expect_effects(e, 1);
             if (epistasis_entries.empty())
                 p.fail(e, "must follow the _Epistasis line it belongs to");
             four_effects(p, e, 1, epi_env_names);
             epistasis_by_env.push_back({e, epistasis_entries.size() - 1});
         }},
        {"_Seed", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             const std::string& w = e.values[0];
             errno = 0;
             char* end = nullptr;
             const unsigned long long v = std::strtoull(w.c_str(), &end, 10);
             // The first character must be a digit because strtoull accepts a minus sign and
             // wraps: "-1" would turn into 18446744073709551615.
             if (w.empty() || w[0] < '0' || w[0] > '9' || *end != '\0' || errno == ERANGE)
                 p.fail(e,
                        "the seed must be a whole number from 0 to 18446744073709551615, "
                        "found \"" +
                            w + "\"");
             d.seed = v;
         }},
        {"_MapFile", false,
         [&](const Entry& e) {
             // Words are split at blanks, so a file name containing a space counts as two values
             // and is refused.
             p.expect_count(e, 1);
             d.map_file = e.values[0];
         }},
        {"_DataFile", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             d.data_file = e.values[0];
         }},
        {"_TruthFile", false,
         [&](const Entry& e) {
             p.expect_count(e, 1);
             d.truth_file = e.values[0];
         }},
    };

    std::string text;
    int line_number = 0;
    while (std::getline(in, text)) {
        ++line_number;
        std::istringstream words(text);
        std::vector<std::string> w;
        std::string word;
        while (words >> word) {
            // Only a # at the start of a word counts; "a#b" remains one value.
            if (word[0] == '#') break;  // a comment runs to the end of the line
            w.push_back(word);
        }
        if (w.empty()) continue;
        const std::string wanted = upper(w[0]);
        const Key* key = nullptr;
        for (const Key& k : keys)
            if (upper(k.name) == wanted) key = &k;
        if (!key)
            throw Failure(source + " line " + std::to_string(line_number) + ": unknown key \"" +
                          w[0] + "\"");
        Entry e;
        // Taken from the table instead of the line, so "_qtl" and "_QTL" share one spelling in the
        // maps and in messages.
        e.key = key->name;
        e.values.assign(w.begin() + 1, w.end());
        e.line = line_number;
        if (!key->repeatable) {
            const auto seen = single_seen.find(e.key);
            if (seen != single_seen.end())
                p.fail(e,
                       "is given twice (first on line " + std::to_string(seen->second.line) + ")");
            single_seen[e.key] = e;
        }
        key->handle(e);
    }
    // The loop ends on a read error as well as at the end of input. This test comes before the
    // search for missing keys, so a broken read is not reported as an absent key.
    if (in.bad()) throw Failure("Can not read the description file \"" + source + "\"");

    for (const char* required : {"_Chromosomes", "_MarkerNumbers", "_Mothers", "_SeedsPerMother"})
        if (!single_seen.count(required))
            throw Failure(source + ": the key \"" + std::string(required) + "\" is missing");

    // One number serves every chromosome: with three chromosomes, "_MarkerNumbers 11" becomes 11,
    // 11, 11. This has to precede the size comparison, which would otherwise refuse the short
    // form.
    if (d.markers.size() == 1) d.markers.assign(d.chromosomes, d.markers[0]);
    if (static_cast<int>(d.markers.size()) != d.chromosomes)
        p.fail(markers_entry, "expects one number, or one per chromosome (" +
                                  std::to_string(d.chromosomes) + "), found " +
                                  std::to_string(markers_entry.values.size()));
    // The lookup below finds an entry because _SeedsPerMother has just been confirmed as present.
    if (static_cast<long long>(d.mothers) * d.seeds_per_mother > kMaxSeeds)
        p.fail(single_seen["_SeedsPerMother"],
               "more than " + std::to_string(kMaxSeeds) + " seeds in all");

    // Comes after the seed limit, so the first two factors multiply to at most 1000000. For
    // example, 500000 seeds in 5 environments with 4 replications make exactly 10000000
    // observations, which still passes.
    if (d.every_cell && static_cast<long long>(d.mothers) * d.seeds_per_mother *
                                static_cast<long long>(d.environments.size()) *
                                static_cast<long long>(d.replications.size()) >
                            kMaxObservations)
        p.fail(single_seen["_Measure"],
               "more than " + std::to_string(kMaxObservations) + " observations in all");

    // Without given effects each environment gets 0.0, so from here on effects and labels have the
    // same length and can share an index.
    if (d.environment_effects.empty())
        d.environment_effects.assign(d.environments.size(), 0.0);
    else if (d.environment_effects.size() != d.environments.size())
        p.fail(env_effects_entry, "expects one effect per environment (" +
                                      std::to_string(d.environments.size()) + "), found " +
                                      std::to_string(d.environment_effects.size()));
    if (d.replication_effects.empty())
        d.replication_effects.assign(d.replications.size(), 0.0);
    else if (d.replication_effects.size() != d.replications.size())
        p.fail(rep_effects_entry, "expects one effect per replication (" +
                                      std::to_string(d.replications.size()) + "), found " +
                                      std::to_string(d.replication_effects.size()));

    const std::size_t traits = 1 + d.more_traits.size();
    // One value for every trait, or one per trait.
    auto trait_values = [&](const char* key, double fallback, bool deviation) {
        // The fallback is the value d already holds, and it goes to every trait when the key is
        // absent.
        std::vector<double> v(traits, fallback);
        const auto found = per_trait.find(key);
        if (found == per_trait.end()) return v;
        const Entry& e = found->second;
        // With three traits, "_Mean 5" stands for 5, 5, 5 and "_Mean 5 6 7" gives one each; two
        // values are refused.
        if (e.values.size() != 1 && e.values.size() != traits)
            p.fail(e, "expects one value, or one per trait (" + std::to_string(traits) +
                          "), found " + std::to_string(e.values.size()));
        for (std::size_t k = 0; k < traits; ++k) {
            const std::string& w = e.values[e.values.size() == 1 ? 0 : k];
            v[k] = deviation ? p.real_in(e, w, 0.0, 1e300, false, "the deviation")
                             : p.real(e, w, "the mean");
        }
        return v;
    };
    const std::vector<double> means = trait_values("_Mean", d.mean, false);
    const std::vector<double> residual = trait_values("_ResidualSD", d.residual_sd, true);
    const std::vector<double> individual = trait_values("_IndividualSD", d.individual_sd, true);
    d.mean = means[0];
    d.residual_sd = residual[0];
    d.individual_sd = individual[0];
    for (std::size_t k = 1; k < traits; ++k) {
        d.more_traits[k - 1].mean = means[k];
        d.more_traits[k - 1].residual_sd = residual[k];
        d.more_traits[k - 1].individual_sd = individual[k];
    }
    // The effects of the traits after the first, four after the first trait's.
    auto more_effects = [&](const Entry& e, std::size_t lead, const char* const names[4]) {
        // Stricter than expect_effects, which runs before the trait count is settled. With a lead
        // of 2 and three traits exactly 14 values are needed; the second trait's effects start at
        // index 6 and the third's at index 10.
        if (e.values.size() != lead + 4 * traits)
            p.fail(e, "expects " + std::to_string(lead) +
                          " values and four effects for each of the " + std::to_string(traits) +
                          " traits (" + std::to_string(lead + 4 * traits) + " values), found " +
                          std::to_string(e.values.size()));
        std::vector<std::array<double, 4>> more;
        for (std::size_t k = 1; k < traits; ++k)
            more.push_back(four_effects(p, e, lead + 4 * k, names));
        return more;
    };

    for (std::size_t i = 0; i < d.qtls.size(); ++i) {
        d.qtls[i].more_effects = more_effects(qtl_entries[i], 2, qtl_names);
        // Indexed by trait - 1, then by environment. Everything starts at zero, so an environment
        // without its own line adds no effect.
        d.qtls[i].more_by_environment.assign(
            traits - 1, std::vector<std::array<double, 4>>(d.environments.size()));
        if (d.qtls[i].chromosome > d.chromosomes)
            p.fail(qtl_entries[i], "chromosome " + std::to_string(d.qtls[i].chromosome) +
                                       " does not exist (the genome has " +
                                       std::to_string(d.chromosomes) + ")");
        d.qtls[i].by_environment.assign(d.environments.size(), std::array<double, 4>{});
    }
    // Each pending by-environment line into the effects of its owner (a QTL or a pair), first
    // trait and further traits; owner_name names the owner in the message of a repeated
    // environment.
    using Effects = std::vector<std::array<double, 4>>;
    auto place_by_environment =
        [&](const std::vector<PendingQtlByEnv>& pending,
            const std::function<Effects&(std::size_t)>& first_of,
            const std::function<std::vector<Effects>&(std::size_t)>& more_of, std::size_t owners,
            const std::function<std::string(std::size_t)>& owner_name, const char* const names[4]) {
            // One flag per owner and environment. The effects themselves could not show a repeat,
            // because a given line may hold zeros just like the initial fill.
            std::vector<std::vector<bool>> given(owners,
                                                 std::vector<bool>(d.environments.size(), false));
            for (const PendingQtlByEnv& pe : pending) {
                const Entry& e = pe.entry;
                // The number of environments stands for "not found", as no valid index can reach
                // it.
                std::size_t env = d.environments.size();
                for (std::size_t k = 0; k < d.environments.size(); ++k)
                    if (d.environments[k] == e.values[0]) env = k;
                if (env == d.environments.size())
                    p.fail(e, "\"" + e.values[0] + "\" is not one of the _Environments labels");
                if (given[pe.qtl][env])
                    p.fail(e, "environment \"" + e.values[0] + "\" is given twice for " +
                                  owner_name(pe.qtl));
                given[pe.qtl][env] = true;
                // The callbacks return references into d, so these assignments change the
                // description itself. They rely on the tables having been sized beforehand for all
                // environments and traits.
                first_of(pe.qtl)[env] = four_effects(p, e, 1, names);
                const Effects more = more_effects(e, 1, names);
                for (std::size_t k = 0; k < more.size(); ++k) more_of(pe.qtl)[k][env] = more[k];
            }
        };
    // Runs after the loop over the QTLs, which sizes the tables written here. The lambdas spell
    // out their reference return types because a plain lambda would return a copy.
    place_by_environment(
        qtl_by_env, [&](std::size_t q) -> Effects& { return d.qtls[q].by_environment; },
        [&](std::size_t q) -> std::vector<Effects>& { return d.qtls[q].more_by_environment; },
        d.qtls.size(), [](std::size_t q) { return "QTL " + std::to_string(q + 1); }, qe_names);
    for (const Entry& e : epistasis_entries) {
        EpistasisDescription ep;
        const long long n = static_cast<long long>(d.qtls.size());
        const long long i = p.whole(e, e.values[0], 1, 1000000, "a QTL number");
        const long long j = p.whole(e, e.values[1], 1, 1000000, "a QTL number");
        // All _QTL lines are known by now, so a pair may name a QTL defined below it. If both
        // numbers are too large, the message names the first.
        if (i > n || j > n)
            p.fail(e, "QTL " + std::to_string(i > n ? i : j) + " does not exist (" +
                          std::to_string(n) + " _QTL lines)");
        if (i == j) p.fail(e, "a QTL cannot pair with itself");
        // The file counts QTLs from 1 and the description from 0: a line starting with "1 3" gives
        // first = 0 and second = 2.
        ep.first = static_cast<int>(i - 1);
        ep.second = static_cast<int>(j - 1);
        ep.effects = four_effects(p, e, 2, epi_names);
        ep.more_effects = more_effects(e, 2, epi_names);
        ep.by_environment.assign(d.environments.size(), std::array<double, 4>{});
        ep.more_by_environment.assign(traits - 1, Effects(d.environments.size()));
        ep.line = e.line;
        // Pairs are appended in the order of epistasis_entries. The pending by-environment lines
        // hold indices in that order, so all pairs must be in place before those lines are
        // resolved.
        d.epistasis.push_back(ep);
    }
    place_by_environment(
        epistasis_by_env, [&](std::size_t m) -> Effects& { return d.epistasis[m].by_environment; },
        [&](std::size_t m) -> std::vector<Effects>& { return d.epistasis[m].more_by_environment; },
        d.epistasis.size(), [](std::size_t) { return std::string("this _Epistasis line"); },
        epi_env_names);

    const std::pair<const char*, std::string*> files[] = {
        {"_MapFile", &d.map_file}, {"_DataFile", &d.data_file}, {"_TruthFile", &d.truth_file}};
    // Compares each two of the names once. A given name may also equal the default of a key that
    // was left out, so the message takes the line of file i if that key was given and otherwise
    // the line of file j.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (*files[i].second == *files[j].second) {
                const auto seen = single_seen.find(files[i].first);
                const auto other = single_seen.find(files[j].first);
                const Entry& e = seen != single_seen.end() ? seen->second : other->second;
                p.fail(e, "the map, data and truth files need three different names");
            }
    return d;
}

// Only opens the file; parse_description works on any input stream. The path doubles as the source
// name in its messages.
PopulationDescription read_description(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Failure("Can not open the description file \"" + path + "\"");
    return parse_description(in, path);
}

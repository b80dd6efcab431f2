/*
 * Answers questions about the loaded marker map and trait observations, and turns genotype class
 * probabilities into coefficient columns with one entry per observation. The column builders for
 * markers and for positions take the probabilities from class_probability and hand them to a rule
 * function that weighs the four classes; data and data_embryo differ here in the additive rule
 * they pass. Missing trait values are dropped by the same test for labels and values, so the two
 * line up. Global marker numbers g count from 1, marker indices k within a chromosome from 0.
 */
#include "input/data.h"

#include <algorithm>

#include "app/text_utils.h"
#include "input/class_probabilities.h"
#include "input/number_text.h"
#include "numeric/mat_func.h"

namespace {

constexpr double kAbsentMarker = -10;    // intervalLength of a marker the chromosome lacks
constexpr double kDefaultInterval = 10;  // cM of a marker the map table gave no line for
constexpr double kClassPrior = 0.25;

void endosperm_additive(const double* p, int flag, double& maternal, double& offspring) {
    maternal = p[0] - p[3];
    offspring = flag == 0 ? 1.5 * (p[0] + p[1]) - 0.5 * (p[2] + p[3])
                          : 0.5 * (p[0] + p[1]) - 1.5 * (p[2] + p[3]);
}

// Here the seed's class values are 1 and 0 with flag 0, and 0 and -1 otherwise.
void embryo_additive(const double* p, int flag, double& maternal, double& offspring) {
    maternal = p[0] - p[3];
    offspring = flag == 0 ? p[0] + p[1] : -(p[2] + p[3]);
}

void dominance(const double* p, int flag, double& maternal, double& offspring) {
    // Equals p[1] + p[2], because the probabilities add up to 1.
    maternal = 1 - p[0] - p[3];
    offspring = flag == 0 ? p[2] + p[3] : p[0] + p[1];
}

// Old contents may survive the resize, so the caller has to write all n entries of both columns.
void size_pair(Matrix& out, std::size_t n) {
    out.resize(2);
    out[0].resize(n);
    out[1].resize(n);
}

}  // namespace

// With 5 markers and a table row of 3 entries, k = 3 gives the default 10 and k = 5 gives -10. The
// negative value is a signal, not a distance, and must not enter a sum.
double data::intervalLength(int c, int k) const {
    if (k < 0) return kAbsentMarker;
    const Vector& row = intervalTable[c];
    if (static_cast<std::size_t>(k) < row.size()) return row[k];
    return k < markerNumbers[c] ? kDefaultInterval : kAbsentMarker;
}

// Entry 0 of the table counts as the offset of the first marker. With lengths 3, 10, 5 marker 2 is
// at 18, while markerDistance from 0 to 2 skips that entry and gives 15.
double data::markerPosition(int c, int k) const {
    double s = 0.0;
    for (int j = 0; j <= k; ++j) s += intervalLength(c, j);
    return s;
}

double data::markerDistance(int c, int k1, int k2) const {
    const int lo = std::min(k1, k2), hi = std::max(k1, k2);
    double s = 0.0;
    for (int j = lo + 1; j <= hi; ++j) s += intervalLength(c, j);
    return s;
}

double data::totalLength() const {
    return totalMapLength;
}

double data::meanInterval() const {
    // A chromosome with n markers has n - 1 intervals between them, hence one less per chromosome.
    // The divisor must not be zero.
    return totalMapLength / (totalMarkerNumber - chromosomeNumber);
}

int data::findMarker(int c, const std::string& name) const {
    const std::vector<std::string>& names = markerNames[c];
    // The answer counts from 1, unlike the k of the other methods. The comparison is exact,
    // including case, and the first of several equal names wins.
    for (std::size_t j = 0; j < names.size(); ++j)
        if (names[j] == name) return static_cast<int>(j) + 1;
    return -1;
}

int data::markerCount(int c) const {
    return markerNumbers[c];
}

int data::chromosomeCount() const {
    return chromosomeNumber;
}

int data::chromosomeOf(int g) const {
    long long cumulative = 0;
    for (std::size_t c = 0; c < markerNumbers.size(); ++c) {
        cumulative += markerNumbers[c];
        // For marker numbers 3 and 4, g = 3 gives chromosome 0, g = 4 gives 1, and g = 8 gives 2,
        // one past the last. Chromosomes without markers are passed over, as they do not raise the
        // sum.
        if (cumulative >= g) return static_cast<int>(c);
    }
    return static_cast<int>(markerNumbers.size());
}

int data::indexInChromosome(int g) const {
    const int chromosome = chromosomeOf(g);
    long long before = 0;
    for (int c = 0; c < chromosome && c < static_cast<int>(markerNumbers.size()); ++c)
        before += markerNumbers[c];
    // With 3 and 4 markers, g = 5 becomes 5 - 3 - 1 = 1, the second marker of chromosome 1.
    return static_cast<int>(g - before - 1);
}

bool data::isFirstMarker(int g) const {
    if (g == 1) return true;
    long long cumulative = 0;
    // The last chromosome is left out because no first marker follows it.
    for (std::size_t c = 0; c + 1 < markerNumbers.size(); ++c) {
        cumulative += markerNumbers[c];
        if (g == cumulative + 1) return true;
    }
    return false;
}

bool data::isLastMarker(int g) const {
    long long cumulative = 0;
    for (const int n : markerNumbers) {
        cumulative += n;
        if (g == cumulative) return true;
    }
    return false;
}

void data::intervalMarkerNames(int c, int k, std::string& left, std::string& right) const {
    left = markerNames[c][k];
    right = markerNames[c][k + 1];
}

std::string data::markerName(int g) const {
    // g has to lie in 1 ... totalMarkerNumber; beyond that chromosomeOf returns an index without
    // names.
    return markerNames[chromosomeOf(g)][indexInChromosome(g)];
}

int data::totalMarkers() const {
    return totalMarkerNumber;
}

int data::longestMarkerName() const {
    std::size_t longest = 0;
    for (const auto& names : markerNames)
        for (const std::string& name : names) longest = std::max(longest, name.size());
    return static_cast<int>(longest);
}

int data::traitCount() const {
    return traitNumber;
}

std::string data::traitName(int t) const {
    return traitNames[t];
}

void data::populationLabels(int t, std::vector<std::string>& out) const {
    out.assign(observedIndividualIndex[t].size(), populationName);
}

int data::environmentCount() const {
    return environmentNumber;
}

int data::replicationCount() const {
    return replicationNumber;
}

std::string data::mode() const {
    return modeName;
}

namespace {

// The entries of per-observation labels whose trait value is observed.
std::vector<std::string> observed_labels(const std::vector<std::string>& texts,
                                         const std::vector<std::string>& labels) {
    std::vector<std::string> out;
    // A label column that is too short yields no labels at all, so callers must be ready for an
    // empty result. Otherwise values 3.1, ".", 2.7 with labels A, B, C give A, C, in the order
    // observedValues uses.
    if (labels.size() < texts.size()) return out;
    for (std::size_t o = 0; o < texts.size(); ++o)
        if (texts[o] != ".") out.push_back(labels[o]);
    return out;
}

}  // namespace

std::vector<std::string> data::replicationLabels(int t) const {
    return observed_labels(valueTexts[t], observationReplications);
}

std::vector<std::string> data::environmentLabels(int t) const {
    return observed_labels(valueTexts[t], observationEnvironments);
}

std::vector<std::string> data::individualNames(int t) const {
    return observed_labels(valueTexts[t], observationIndividuals);
}

void data::observedValues(int t, Vector& out) const {
    out.clear();
    for (const std::string& text : valueTexts[t])
        if (text != ".") out.push_back(real_of(text));
}

void data::markerAdditiveCoefficients(int t, std::vector<Matrix>& out) const {
    markerCoefficients(t, endosperm_additive, out);
}

void data::markerDominanceCoefficients(int t, std::vector<Matrix>& out) const {
    markerCoefficients(t, dominance, out);
}

void data::positionAdditiveCoefficients(Matrix& out, int t, int c, int k, double r1,
                                        double r2) const {
    positionCoefficients(out, t, c, k, r1, r2, endosperm_additive);
}

void data::positionDominanceCoefficients(Matrix& out, int t, int c, int k, double r1,
                                         double r2) const {
    positionCoefficients(out, t, c, k, r1, r2, dominance);
}

void data::permutationOrders(int t, Matrix& out, int n) const {
    const std::size_t m = observedIndividualIndex[t].size();
    Vector positions(m);
    for (std::size_t j = 0; j < m; ++j) positions[j] = static_cast<double>(j);
    // With fewer than two environments there is nothing to group by, and all positions are handed
    // over as one set.
    if (environmentNumber < 2) {
        MatFunc::ShuffleVec(positions, n, out);
        return;
    }
    // Group 0 holds all positions and group 1 + e those of environment level e. Labels E1, E2, E1
    // with levels E1, E2 give {0, 1, 2}, {0, 2}, {1}. Every label must occur in environmentLevels,
    // or the index would fall outside the levels' groups.
    Matrix groups(environmentNumber + 1);
    groups[0] = positions;
    const std::vector<std::string> labels = environmentLabels(t);
    for (std::size_t j = 0; j < labels.size(); ++j) {
        const auto level = std::find(environmentLevels.begin(), environmentLevels.end(), labels[j]);
        groups[1 + (level - environmentLevels.begin())].push_back(static_cast<double>(j));
    }
    MatFunc::ShuffleVec(groups, n, out);
}

// All three lists are converted so that names differing just in ASCII case become equal across
// them. Marker names are left alone, and findMarker still tells case apart.
void data::normaliseNames() {
    for (std::string& name : offspringNames) toUpperAscii(name);
    for (std::string& name : motherNames) toUpperAscii(name);
    for (std::string& name : observationIndividuals) toUpperAscii(name);
}

void data::transitionMatrix(Matrix& out, double r, char offspring, char mother, int flag) const {
    using namespace class_probability;
    Mat4 full, m;
    full_transition(r, full);
    masked_transition(full, Codes(markerCodes), offspring, mother, flag, m);
    out.assign(4, Vector(4));
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) out[i][k] = m.v[i][k];
}

void data::setPrior() {
    // qtl_classes throws unless there are exactly four entries, so this has to run before
    // probabilities are asked for. Equal priors cancel out in its scaling.
    classPrior.assign(4, kClassPrior);
}

void data::calcu_pk(int c, int a, int i, int m, int flag, int b, char qtl_offspring,
                    char qtl_mother, double r1, double r2, Vector& p) const {
    using namespace class_probability;
    check_parameters(c, i, b, r1, r2);
    // The interval matrices live for this call alone; for many observations positionCoefficients
    // shares them instead.
    ChromosomeTransitions chromosome(*this, c);
    Mat4 left, right;
    full_transition(r1, left);
    full_transition(r2, right);
    double q[4];
    qtl_classes(*this, chromosome, Codes(markerCodes), a, b, offspringGenotypes[c][i],
                motherGenotypes[c][m], flag, qtl_offspring, qtl_mother, left, right, q);
    // Assigned last, so p keeps its old contents when a Failure is thrown.
    p.assign(q, q + 4);
}

void data::markerClassProbabilities(int c, int k, int i, int m, int flag, Vector& p) const {
    class_probability::ChromosomeTransitions chromosome(*this, c);
    double q[4];
    class_probability::marker_classes(*this, chromosome, class_probability::Codes(markerCodes), k,
                                      offspringGenotypes[c][i], motherGenotypes[c][m], flag, q);
    p.assign(q, q + 4);
}

void data::markerCoefficients(int t, CoefficientRule rule, std::vector<Matrix>& out) const {
    using namespace class_probability;
    const Codes codes(markerCodes);
    const std::vector<int>& individuals = observedIndividualIndex[t];
    const std::vector<int>& mothers = observedMotherIndex[t];
    const std::vector<int>& flags = generationFlags[t];
    const std::size_t m = individuals.size();
    out.resize(totalMarkerNumber);
    std::size_t g = 0;
    double p[4];
    for (int c = 0; c < chromosomeNumber; ++c) {
        // Created once per chromosome, outside the marker and observation loops, so that an
        // interval's matrix is computed a single time for all of them.
        ChromosomeTransitions chromosome(*this, c);
        // g runs on across chromosomes, so out[g] belongs to global marker number g + 1; the
        // marker numbers must add up to totalMarkerNumber.
        for (int k = 0; k < markerNumbers[c]; ++k, ++g) {
            Matrix& entry = out[g];
            size_pair(entry, m);
            double* maternal = entry[0].data();
            double* offspring = entry[1].data();
            for (std::size_t j = 0; j < m; ++j) {
                marker_classes(*this, chromosome, codes, k, offspringGenotypes[c][individuals[j]],
                               motherGenotypes[c][mothers[j]], flags[j], p);
                rule(p, flags[j], maternal[j], offspring[j]);
            }
        }
    }
}

namespace {

// The first observation of each key among those of one position: an open-addressing table,
// emptied by a new stamp instead of by clearing it.
class FirstOfKey {
public:
    void start() {
        // A slot is in use when its stamp equals _stamp, so raising _stamp frees the whole table
        // at once. Stamp 0 is kept for slots never used.
        if (++_stamp == 0) {  // the stamps went round: clear for real
            std::fill(_stamps.begin(), _stamps.end(), 0u);
            _stamp = 1;
        }
        _count = 0;
        // start() must come before first(): a table without slots would stay at zero when doubled.
        // Sizes have to be powers of two, since size - 1 serves as the index mask.
        if (_slots.empty()) resize(1024);
    }
    // The first observation of key, or j after recording j as its first.
    std::size_t first(const class_probability::QtlKey& key, std::size_t j) {
        // At most half the slots are filled, so probing meets a free one and ends. A table of 1024
        // grows when the 513th key arrives. This comes before place(), whose result depends on the
        // size.
        if (2 * (_count + 1) > _slots.size()) resize(2 * _slots.size());
        std::size_t slot = place(key);
        for (; _stamps[slot] == _stamp; slot = (slot + 1) & (_slots.size() - 1)) {
            if (_slots[slot].key == key) return _slots[slot].first;
        }
        _stamps[slot] = _stamp;
        _slots[slot] = {key, j};
        ++_count;
        return j;
    }

private:
    struct Slot {
        class_probability::QtlKey key;
        std::size_t first;
    };
    std::size_t place(const class_probability::QtlKey& key) const {
        std::uint64_t h = (key.low ^ (key.high * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
        // The low bits of a product depend only on the low bits of its factors, so the upper half
        // is folded in before masking.
        h ^= h >> 32;
        return static_cast<std::size_t>(h) & (_slots.size() - 1);
    }
    void resize(std::size_t size) {
        // Entries of the current stamp are saved before the stamps are reset; stale ones are
        // dropped. _count stays right because the same keys go back in, and being distinct they
        // need no comparison.
        std::vector<Slot> kept;
        for (std::size_t s = 0; s < _slots.size(); ++s) {
            if (_stamps[s] == _stamp) kept.push_back(_slots[s]);
        }
        _slots.assign(size, Slot{});
        _stamps.assign(size, 0u);
        _stamp = 1;
        for (const Slot& slot : kept) {
            std::size_t s = place(slot.key);
            while (_stamps[s] == _stamp) s = (s + 1) & (size - 1);
            _stamps[s] = _stamp;
            _slots[s] = slot;
        }
    }

    std::vector<Slot> _slots;
    std::vector<unsigned> _stamps;
    unsigned _stamp = 0;
    std::size_t _count = 0;
};

}  // namespace

void data::positionCoefficients(Matrix& out, int t, int c, int k, double r1, double r2,
                                CoefficientRule rule, CoefficientRule second) const {
    using namespace class_probability;
    const std::vector<int>& individuals = observedIndividualIndex[t];
    const std::vector<int>& mothers = observedMotherIndex[t];
    const std::vector<int>& flags = generationFlags[t];
    const std::size_t m = individuals.size();
    // Without observations nothing is computed and the fractions are not checked. For a position
    // left of the first marker, k is -1.
    if (m > 0) check_parameters(c, 0, k + 1, r1, r2);
    // A second rule is applied to the same probabilities and fills columns 2 and 3, which saves
    // computing them again.
    out.resize(second ? 4 : 2);
    for (Vector& column : out) column.resize(m);
    const Codes codes(markerCodes);
    ChromosomeTransitions chromosome(*this, c);
    Mat4 left, right;
    full_transition(r1, left);
    full_transition(r2, right);
    // On the left marker the QTL carries that marker's genotypes; elsewhere it is unobserved.
    const bool on_marker = nearly_equal(r1, 0.0);
    double* maternal = out[0].data();
    double* offspring = out[1].data();
    double* second_maternal = second ? out[2].data() : nullptr;
    double* second_offspring = second ? out[3].data() : nullptr;
    double p[4];
    // Observations that read the same codes (the same flag, and the same codes of seed and
    // mother on every marker of both walks) have the same probabilities: formed at the first
    // of them, copied to the others.
    thread_local FirstOfKey first_of;
    // Needed for each call: the key leaves out chromosome, interval and fractions, so entries of
    // another position would give wrong matches. The table's memory is kept for the thread.
    first_of.start();
    QtlKey key;
    for (std::size_t j = 0; j < m; ++j) {
        const std::string& own_codes = offspringGenotypes[c][individuals[j]];
        const std::string& mother_codes = motherGenotypes[c][mothers[j]];
        if (qtl_key(codes, k, k + 1, own_codes, mother_codes, flags[j], key)) {
            // first() records j before its coefficients exist. That works because this same pass
            // fills them below, or an exception ends the call and the next start() discards the
            // entry. A seen index is thus smaller than j and already complete.
            const std::size_t seen = first_of.first(key, j);
            if (seen != j) {
                maternal[j] = maternal[seen];
                offspring[j] = offspring[seen];
                if (second) {
                    second_maternal[j] = second_maternal[seen];
                    second_offspring[j] = second_offspring[seen];
                }
                continue;
            }
        }
        // These codes are not in the key separately, as on the marker they are those of marker k,
        // which the left walk reads first. Elsewhere '.' matches no class unless it is itself a
        // marker code.
        const char qtl_offspring = on_marker ? own_codes[k] : '.';
        const char qtl_mother = on_marker ? mother_codes[k] : '.';
        qtl_classes(*this, chromosome, codes, k, k + 1, own_codes, mother_codes, flags[j],
                    qtl_offspring, qtl_mother, left, right, p);
        rule(p, flags[j], maternal[j], offspring[j]);
        if (second) second(p, flags[j], second_maternal[j], second_offspring[j]);
    }
}

void data::positionQtlCoefficients(Matrix& out, int t, int c, int k, double r1, double r2) const {
    // Columns 0 and 1 are additive, 2 and 3 dominance, each pair maternal first and then the
    // seed's own.
    positionCoefficients(out, t, c, k, r1, r2, endosperm_additive, dominance);
}

void data_embryo::positionQtlCoefficients(Matrix& out, int t, int c, int k, double r1,
                                          double r2) const {
    // Just the additive rule changes for the embryo; dominance is shared with data.
    positionCoefficients(out, t, c, k, r1, r2, embryo_additive, dominance);
}

void data_embryo::markerAdditiveCoefficients(int t, std::vector<Matrix>& out) const {
    markerCoefficients(t, embryo_additive, out);
}

void data_embryo::positionAdditiveCoefficients(Matrix& out, int t, int c, int k, double r1,
                                               double r2) const {
    positionCoefficients(out, t, c, k, r1, r2, embryo_additive);
}

#pragma once

#include <string>
#include <vector>

#include "numeric/vector.h"

// The population data set: map, genotypes of offspring and mothers, trait observations.
// Filled once by loadDataSet, read-only afterwards. Indices are 0-based; global marker numbers g
// run from 1 to totalMarkers() over the chromosomes in map order. Distances are in cM.
// data is the endosperm model (triploid offspring), data_embryo the embryo model.
class data {
public:
    data() = default;
    data(const data&) = delete;  // analyses hold references to the one data set of a run
    data& operator=(const data&) = delete;

    // 0
    virtual ~data() = default;
    // 1: distance from marker k-1 to marker k of chromosome c (k = 0: position of the first
    // marker); -10 for a marker that does not exist.
    virtual double intervalLength(int c, int k) const;
    // 2: position of marker k (sum of entries 0..k); 0 when k < 0.
    virtual double markerPosition(int c, int k) const;
    // 3: distance between markers k1 and k2 of chromosome c, in either order.
    virtual double markerDistance(int c, int k1, int k2) const;
    // 4
    virtual double totalLength() const;
    // 5: total map length / (total markers - chromosomes).
    virtual double meanInterval() const;
    // 6: 1-based position of the first marker of chromosome c named name exactly; -1 if none.
    virtual int findMarker(int c, const std::string& name) const;
    // 7
    virtual int markerCount(int c) const;
    // 8
    virtual int chromosomeCount() const;
    // 9: 0-based chromosome of global marker g (chromosome count when g > total markers).
    virtual int chromosomeOf(int g) const;
    // 10: 0-based index of global marker g inside its chromosome.
    virtual int indexInChromosome(int g) const;
    // 11
    virtual bool isFirstMarker(int g) const;
    // 12
    virtual bool isLastMarker(int g) const;
    // 13: names of markers k and k+1 of chromosome c.
    virtual void intervalMarkerNames(int c, int k, std::string& left, std::string& right) const;
    // 14
    virtual std::string markerName(int g) const;
    // 15
    virtual int totalMarkers() const;
    // 16
    virtual int longestMarkerName() const;
    // 17
    virtual int traitCount() const;
    // 18
    virtual std::string traitName(int t) const;
    // 19: out is replaced by m(t) copies of the population name.
    virtual void populationLabels(int t, std::vector<std::string>& out) const;
    // 20
    virtual int environmentCount() const;
    // 21
    virtual int replicationCount() const;
    // 22: the _Mode value as written.
    virtual std::string mode() const;
    // 23-25: one label per observed value of trait t, in observation order. Without a
    // replication (environment) column the replication (environment) list is empty.
    virtual std::vector<std::string> replicationLabels(int t) const;
    virtual std::vector<std::string> environmentLabels(int t) const;
    virtual std::vector<std::string> individualNames(int t) const;
    // 26: out is replaced by the observed values of trait t, converted like atof.
    virtual void observedValues(int t, Vector& out) const;
    // 27: out[g-1] = {maternal, offspring} additive coefficients at marker g, each of length m(t).
    virtual void markerAdditiveCoefficients(int t, std::vector<Matrix>& out) const;
    // 28: the same with the dominance coefficients.
    virtual void markerDominanceCoefficients(int t, std::vector<Matrix>& out) const;
    // 29: out = {maternal, offspring} additive coefficients of a QTL inside interval k of
    // chromosome c (markers k and k+1); r1, r2 are the recombination fractions from marker k to
    // the QTL and from the QTL to marker k+1. out's storage is reused when already sized.
    virtual void positionAdditiveCoefficients(Matrix& out, int t, int c, int k, double r1,
                                              double r2) const;
    // 30: the same with the dominance coefficients.
    virtual void positionDominanceCoefficients(Matrix& out, int t, int c, int k, double r1,
                                               double r2) const;
    // 31: n random orders of the positions 0..m(t)-1 of trait t; with two or more environments
    // positions are only exchanged within an environment.
    virtual void permutationOrders(int t, Matrix& out, int n) const;
    // 32: upper-cases the individual names, mother names and observation individuals.
    virtual void normaliseNames();
    // 33: 4x4 class transition matrix (out[i] is row i: class the walk comes from) over
    // recombination fraction r, columns cleared by the codes seen at the destination marker.
    virtual void transitionMatrix(Matrix& out, double r, char offspring, char mother,
                                  int flag) const;
    // 34
    virtual void setPrior();
    // 35: out = the columns of slot 29 followed by those of slot 30 (Am, Ae, Dm, De), from one
    // computation of the class probabilities instead of two.
    virtual void positionQtlCoefficients(Matrix& out, int t, int c, int k, double r1,
                                         double r2) const;

    // Probabilities of the four QTL classes for individual i with mother m and generation flag
    // flag, between left marker a (may be -1) and right marker b of chromosome c; r1 and r2 are
    // the recombination fractions from marker a to the QTL and from the QTL to marker b.
    void calcu_pk(int c, int a, int i, int m, int flag, int b, char qtl_offspring, char qtl_mother,
                  double r1, double r2, Vector& p) const;
    // Class probabilities at marker k of chromosome c.
    void markerClassProbabilities(int c, int k, int i, int m, int flag, Vector& p) const;

    // Fields, filled by the readers. Per-trait lists are indexed by the trait number t; an
    // observed value is a trait value other than "."; m(t) counts those of trait t.
    double unitFactor = 0;        // cM per map unit
    std::string unitText;         // "CM", "M" or "cM"
    std::string mapFunctionText;  // "H", "HW" or "K"
    std::vector<std::string> chromosomeNames;
    std::vector<int> markerNumbers;  // per chromosome
    // Per chromosome the distances (cM) of markers from their predecessors. After the map file
    // a row holds the markers its table gave lines for; loadDataSet completes every row to the
    // chromosome's marker number with the default 10. Read it through intervalLength.
    Matrix intervalTable;
    int chromosomeNumber = 0;
    double totalMapLength = 0;
    std::string populationName;
    std::string modeName;
    int observationNumber = 0;
    int individualNumber = 0;
    int motherNumber = 0;
    bool hasReplicationColumn = false;
    bool hasEnvironmentColumn = false;
    int totalMarkerNumber = 0;
    int traitNumber = 0;
    std::vector<char> markerCodes;  // by position: P1 homozygote, P2 homozygote, heterozygote, ...
    std::vector<std::vector<std::string>> markerNames;  // [chromosome][marker]
    std::vector<std::string> offspringNames;            // upper-cased
    // [chromosome][individual] one code character per marker of the chromosome.
    std::vector<std::vector<std::string>> offspringGenotypes;
    std::vector<std::vector<std::string>> motherGenotypes;  // [chromosome][mother]
    std::vector<std::string> motherNames;                   // upper-cased
    std::vector<std::vector<int>> generationFlags;  // [t][observed value]: 0 "BC1", 1 otherwise
    std::vector<std::string> traitNames;
    int replicationNumber = 0;
    int environmentNumber = 0;
    std::vector<std::string> replicationLevels;  // in order of first appearance
    std::vector<std::string> environmentLevels;
    std::vector<std::string> observationReplications;  // per observation; empty without column
    std::vector<std::string> observationEnvironments;
    std::vector<std::string> observationIndividuals;  // as written in the trait line
    std::vector<std::string> observationMothers;
    std::vector<std::vector<int>> observedIndividualIndex;  // [t][observed value]
    std::vector<std::vector<int>> observedMotherIndex;
    std::vector<std::vector<std::string>> valueTexts;  // [t][observation], "." included
    std::vector<std::vector<int>> missingIndex;        // [t]: observation indices, ascending
    Vector classPrior;                                 // 4 entries
    Matrix environmentShares;  // [t][environment level]; empty below two environments

protected:
    // Maternal and offspring coefficient of one observed value from its class probabilities.
    using CoefficientRule = void (*)(const double* p, int flag, double& maternal,
                                     double& offspring);
    void markerCoefficients(int t, CoefficientRule rule, std::vector<Matrix>& out) const;
    // out = the two columns of rule, and with a second rule its two columns after them.
    void positionCoefficients(Matrix& out, int t, int c, int k, double r1, double r2,
                              CoefficientRule rule, CoefficientRule second = nullptr) const;
};

class data_embryo final : public data {
public:
    ~data_embryo() override = default;
    void markerAdditiveCoefficients(int t, std::vector<Matrix>& out) const override;
    void positionAdditiveCoefficients(Matrix& out, int t, int c, int k, double r1,
                                      double r2) const override;
    void positionQtlCoefficients(Matrix& out, int t, int c, int k, double r1,
                                 double r2) const override;
};

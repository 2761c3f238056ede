#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/amova.h"
#include "analysis/anova.h"
#include "analysis/interaction.h"
#include "data/input.h"
#include "permutation/arrangement.h"
#include "permutation/pvalues.h"

namespace tevrol {

// Everything one run yields, as plain data: the text report, the JSON file,
// the null file (and any other front end) are each rendered from it.
// Texts are the bytes of the data file, not necessarily UTF-8.

struct FactorLevels {
  std::string name;                 // header of the factor's column
  std::vector<std::string> levels;  // in order of first appearance
};

// One factor in one permutation test.
struct FactorTest {
  PValue value;         // as the report prints it
  int64_t extreme = 0;  // passes whose F was not below the observed F
};

struct PermutationTest {
  std::array<FactorTest, 2> factor;  // [XA], [XB]
};

// The table with interaction and its tests: XA by the passes of type 0, XB
// by type 1, XA:XB by type 2 (index t is the type and the row).
struct InteractionResult {
  InteractionStats table;
  std::array<FactorTest, kPermutationTypes> tests;
};

// Two populations compared alone (--nested --pairwise): their Phi_ST, its
// test by arrangements of their individuals between the two, and its P value
// adjusted over all pairs.
struct PopulationPair {
  int32_t first = 0;  // populations, as NestedResult numbers them
  int32_t second = 0;
  int64_t individuals = 0;
  double phiST = 0;
  FactorTest test;
  double holm = 0;
  double bh = 0;
};

// The analysis of molecular variance of populations within groups, and the
// tests of its Phi statistics.
struct NestedResult {
  int32_t groups = 0;
  int32_t populations = 0;
  AmovaStats table;
  FactorTest phiSC;  // individuals among the populations of each group (type 1)
  FactorTest phiST;  // individuals among all populations (type 2)
  FactorTest phiCT;  // whole populations among groups, when there are two groups or more
  bool hasGroups = false;       // two groups or more: a row among groups, Phi_CT
  bool hasPopulations = false;  // more populations than groups: a row within groups, Phi_SC
  bool phiCTTested = false;     // both: arrangements of whole populations can change Phi_CT
  // With the haplotypes of samples as the rows, the samples (individuals)
  // are a level: the table's rows among and within samples (AmongSamples,
  // WithinSamples) replace the row within populations, Phi_SC and Phi_ST
  // are tested by exchanging whole samples, and Phi_IS by exchanging
  // haplotypes among the samples of each population.
  bool hasSamples = false;
  int32_t samples = 0;           // I
  bool hasSampleRow = false;     // more samples than populations: a row among samples, Phi_IS
  FactorTest phiIS;
  // The populations in order (of XA's levels, then XB's): the level codes of
  // each.
  std::vector<int32_t> groupOf;
  std::vector<int32_t> levelOf;
  // With --pairwise: every pair of populations.
  bool showPairs = false;
  std::vector<PopulationPair> pairs;
};

// Homogeneity of dispersion for one grouping of the individuals (XA's
// levels, XB's, the cells).
struct DispersionGrouping {
  std::string name;                 // "XA", "XB" or "cells"
  std::vector<std::string> groups;  // each group's name
  std::vector<int64_t> sizes;
  std::vector<double> means;        // mean distance to the group's centroid
  double F = 0;
  double dfGroups = 0;
  double dfResidual = 0;
  FactorTest test;                  // the residuals permuted by the type 2 passes
  std::vector<double> distances;    // each individual's, in the order of the data rows
};

// One factor's test in a pairwise comparison: its F and R2 (Adj SS over
// Total SS) in the pair's analysis, its P value, and that P value adjusted
// over the pairs of the factor.
struct PairTest {
  double F = 0;
  double r2 = 0;
  FactorTest test;
  double holm = 0;
  double bh = 0;  // Benjamini-Hochberg
};

// Two levels of one factor compared (see run/pairwise.h).
struct PairComparison {
  int factor = 0;  // XA or XB
  int32_t first = 0;
  int32_t second = 0;  // level codes, first < second
  int64_t individuals = 0;
  // False when the two levels share no level of the other factor, which then
  // cannot be told apart from the factor: no numbers, and no part in the
  // adjusted P values.
  bool tested = true;
  PairTest main;             // the main table's F
  PairTest withInteraction;  // the table with interaction's F, when asked
};

// One window of a genome scan: its place, what it holds, and with two loci
// or more (tested) its statistics, their tests by the run's passes and
// their P values adjusted over all windows (from the largest statistic of
// any window in each pass).
struct WindowRow {
  std::string contig;
  int64_t start = 0;  // 1-based, inclusive
  int64_t end = 0;
  int64_t sites = 0;  // sites read in the window
  int64_t loci = 0;   // of them, loci of the analysis
  bool tested = false;
  std::array<double, 2> F{};   // [XA], [XB]
  std::array<double, 2> r2{};  // each factor's Seq SS over the total
  std::array<std::array<FactorTest, 2>, kPermutationTypes> tests;  // [type][factor]
  std::array<std::array<double, 2>, kPermutationTypes> adjusted{};
  // With populations within groups: Phi_SC (type 1 passes) and Phi_ST (type 2).
  double phiSC = 0;
  double phiST = 0;
  FactorTest phiSCTest;
  FactorTest phiSTTest;
  double phiSCAdjusted = 0;
  double phiSTAdjusted = 0;
};

// A genome scan (--window): the windows and, for each type of pass and
// statistic (F of XA, F of XB, the Phi of the type), its largest value over
// the windows in each pass (-infinity where no window had one), from which
// scans of parts of a genome merge.
struct ScanResult {
  int64_t size = 0;
  int64_t step = 0;
  bool nested = false;
  std::vector<WindowRow> windows;
  std::array<std::array<std::vector<double>, 3>, kPermutationTypes> maxima;
};

// The F of XA and XB in one permuted pass.
using PassF = std::array<double, 2>;

struct RunResult {
  std::string file;
  int32_t nperm = 0;
  int32_t seed = 0;
  int64_t individuals = 0;
  int64_t loci = 0;  // locus columns, or the alignment's sites
  InputSummary input;
  std::array<FactorLevels, 2> factors;  // [XA], [XB]
  // Individuals per cell: sampleSizes[a * levelsB + b], level codes from 0.
  std::vector<int32_t> sampleSizes;
  AnovaStats anova;  // the observed pass
  std::array<PermutationTest, kPermutationTypes> tests;
  // Only when asked for: the permuted F of every pass, in pass order (pass p
  // is of type p % 3 and is permutation p / 3 + 1 of its type).
  std::vector<PassF> nullF;
  bool keptNull = false;
  // How the factors' levels nest (a note beside the report when they do).
  Nesting nesting = Nesting::Crossed;
  // With the table with interaction's sums (--effects or --interaction):
  // the effect sizes of its rows.
  bool hasEffects = false;
  Effects effects;
  // The blocks the report adds after the P values, as asked for.
  bool showInteraction = false;
  bool showEffects = false;
  bool showPairwise = false;
  // With --nested only.
  bool showNested = false;
  NestedResult nested;
  // With --dispersion only.
  bool showDispersion = false;
  std::vector<DispersionGrouping> dispersion;
  std::array<std::vector<int32_t>, 2> rowLevels;  // each data row's level codes of XA and XB
  // With showPairwise only: XA's pairs, then XB's.
  std::vector<PairComparison> pairwise;
  // With showInteraction only.
  InteractionResult interaction;
  // With --window only.
  bool showScan = false;
  ScanResult scan;

  size_t levelCount(int factor) const { return factors[static_cast<size_t>(factor)].levels.size(); }
};

}  // namespace tevrol

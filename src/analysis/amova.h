#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/anova.h"
#include "analysis/design.h"

namespace tevrol {

// The hierarchical analysis of molecular variance: individuals in
// populations, populations in groups. The groups are the levels of XA; the
// populations are the cells (XA, XB) with individuals, so that a level of XB
// that occurs in two groups is two populations.

//
// With the haplotypes of VCF samples as the data rows, the samples are a
// level of their own: haplotypes in individuals in populations in groups.
// The rows (N of them) are then the haplotypes, and the individuals of the
// table are the samples (I of them).

enum AmovaRow {
  AmongGroups = 0,
  AmongPopulations = 1,
  WithinPopulations = 2,
  AmovaTotal = 3,
  // With samples as a level, WithinPopulations parts into these two.
  AmongSamples = 4,
  WithinSamples = 5
};
constexpr int kAmovaRows = 4;
constexpr int kAmovaAllRows = 6;

struct AmovaDesign {
  int32_t groups = 0;       // G
  int32_t populations = 0;  // P
  int32_t individuals = 0;  // N, the rows (with samples: the haplotypes)
  std::vector<int32_t> cellOf;   // the design's cell of each population, in cell order
  std::vector<int32_t> groupOf;  // the group (level of XA) of each population
  std::vector<int32_t> sizeOf;   // n_p
  // With samples as a level, in position order: sample s holds positions
  // sampleStart[s] ... sampleStart[s + 1] - 1 (I + 1 entries), population p
  // samples firstSample[p] ... firstSample[p + 1] - 1 (P + 1 entries). Empty
  // without the level.
  std::vector<int32_t> sampleStart;
  std::vector<int32_t> firstSample;

  bool hasSamples() const { return !sampleStart.empty(); }
  int32_t samples() const {
    return hasSamples() ? static_cast<int32_t>(sampleStart.size()) - 1 : 0;
  }
  int32_t sampleSize(int32_t s) const {
    return sampleStart[static_cast<size_t>(s) + 1] - sampleStart[static_cast<size_t>(s)];
  }
};

// sampleAt: the sample of the row at each position (empty: no samples). The
// level is there only when some sample has two rows or more.
AmovaDesign makeAmovaDesign(const Design& design, const std::vector<int32_t>& sampleAt = {});

// The sums of squares of the three levels, each a sum of distances over the
// pairs of a set divided by the set's size: the total, and the sums over
// groups and over populations of their own.
struct AmovaSums {
  double total = 0;
  double withinGroups = 0;
  double withinPopulations = 0;
  double withinSamples = 0;  // with samples as a level
};

// The table: df, SS, MS of every row; the variance components
// sigma2_a (among groups), sigma2_b (among populations within groups),
// sigma2_c (within populations) with their coefficients, for
// S = sum over populations of n_p^2 / n_(its group),
//   n = (N - S) / (P - G),  n' = (S - sum n_p^2 / N) / (G - 1),
//   n'' = (N - sum n_g^2 / N) / (G - 1);
//   sigma2_c = MS within, sigma2_b = (MS among populations - sigma2_c) / n,
//   sigma2_a = (MS among groups - sigma2_c - n' sigma2_b) / n'';
// and Phi_CT = sigma2_a / total, Phi_SC = sigma2_b / (sigma2_b + sigma2_c),
// Phi_ST = (sigma2_a + sigma2_b) / total. With one group there is no row
// among groups: its df is 0 and sigma2_a, Phi_CT are not numbers. With one
// population a group there is no row among populations within groups:
// sigma2_b is 0 and Phi_SC not a number.
//
// With samples as a level the row within populations parts into the rows
// among samples within populations (df I - P) and within samples (N - I),
// with components sigma2_c and sigma2_d. The mean square of a row expects
// sigma2_d plus, for each level at or below the row's, that level's
// component times a coefficient; for level X in the row among units Y
// within units Z it is
//   (sum over units x of X of n_x^2 / n_(its Y) - n_x^2 / n_(its Z)) / df,
// a unit of X being its own Y when X is Y. So, with m_i the size of sample i
// and n_c, n_c', n_c'' the coefficients of sigma2_c in the rows among
// samples, among populations and among groups:
//   n_c = (N - sum m_i^2 / n_(its population)) / (I - P),
//   n_c' = (sum m_i^2 / n_(its population) - sum m_i^2 / n_(its group)) / (P - G),
//   n_c'' = (sum m_i^2 / n_(its group) - sum m_i^2 / N) / (G - 1),
// and n, n', n'' as above, with sizes counted in rows. Then
//   sigma2_d = MS within samples, sigma2_c = (MS among samples - sigma2_d) / n_c,
//   sigma2_b = (MS among populations - sigma2_d - n_c' sigma2_c) / n,
//   sigma2_a = (MS among groups - sigma2_d - n_c'' sigma2_c - n' sigma2_b) / n'',
// Phi_IS = sigma2_c / (sigma2_c + sigma2_d), Phi_SC = sigma2_b / (sigma2_b +
// sigma2_c + sigma2_d), Phi_CT and Phi_ST as above over the total of all
// four. With one sample a population there is no row among samples: sigma2_c
// is 0 and Phi_IS not a number. sigma2[WithinPopulations] is then
// sigma2_c + sigma2_d.
struct AmovaStats {
  std::array<double, kAmovaAllRows> df{};
  std::array<double, kAmovaAllRows> ss{};
  std::array<double, kAmovaAllRows> ms{};
  std::array<double, kAmovaAllRows> sigma2{};   // the row's component; Total: their sum
  std::array<double, kAmovaAllRows> percent{};  // of the total
  double n = 0;
  double nPrime = 0;
  double nSecond = 0;
  double nSample = 0;        // n_c, with samples as a level
  double nSamplePrime = 0;   // n_c'
  double nSampleSecond = 0;  // n_c''
  double phiCT = 0;
  double phiSC = 0;
  double phiST = 0;
  double phiIS = 0;  // with samples as a level
};

// The coefficients n, n', n'' of a grouping of the populations; groupOf: the
// group of each population (the design's, or an arrangement of whole
// populations among groups). They depend on the sizes alone, so a pass that
// moves individuals keeps them.
struct AmovaCoefficients {
  double n = 0;
  double nPrime = 0;
  double nSecond = 0;
  double nSample = 0;  // with samples as a level
  double nSamplePrime = 0;
  double nSampleSecond = 0;
};
AmovaCoefficients amovaCoefficients(const AmovaDesign& design, const std::vector<int32_t>& groupOf);

AmovaStats computeAmova(const AmovaDesign& design, const AmovaCoefficients& coefficients,
                        const AmovaSums& sums);

// The sums of one pass of the crossed design's loop: its cells are the
// populations, its levels of XA the groups.
AmovaSums amovaSums(const Design& design, const GroupSums& sums);

// The sums of distances between populations, from which the sums of any
// grouping of whole populations follow: within[p] over the ordered pairs of
// population p, between[p * P + q] over the pairs of one member of p and one
// of q (p != q), each pair once.
struct PopulationSums {
  std::vector<double> within;
  std::vector<double> between;
};

PopulationSums countPopulationSums(const Design& design, const AmovaDesign& amova,
                                   const LocusCodes& loci);

// The sum over groups of their pairs' distances divided by the group's size,
// for populations grouped by groupOf.
double withinGroups(const AmovaDesign& design, const PopulationSums& sums,
                    const std::vector<int32_t>& groupOf);

// The distances between the rows (positions) of each population, for the
// level of samples: held as a table per population when they fit in
// kMaxHeldPairs entries in all, else counted again from the codes at every
// call. Either way exact whole numbers.
class PopulationDistances {
 public:
  static constexpr int64_t kMaxHeldPairs = int64_t{1} << 25;

  PopulationDistances(const AmovaDesign& design, const LocusCodes& loci,
                      int64_t maxHeldPairs = kMaxHeldPairs);
  PopulationDistances(const PopulationDistances&) = delete;
  PopulationDistances& operator=(const PopulationDistances&) = delete;
  ~PopulationDistances();

  // The sum over the samples of population p of the distances of their
  // pairs of rows divided by the sample's size, the rows of p standing as
  // localAt puts them: localAt[k] is the row (counted from p's first) at
  // p's k-th position. localAt null: as observed.
  double withinSamples(int32_t population, const int32_t* localAt) const;

 private:
  class Rows;
  size_t firstPosition(size_t population) const;
  // Rows i and j of a population, counted from its first.
  int32_t distance(size_t population, int32_t i, int32_t j) const;

  const AmovaDesign& design_;
  std::unique_ptr<Rows> rows_;   // the codes, when the tables would not fit
  std::vector<int32_t> tables_;  // the lower triangle of each population's table
  std::vector<size_t> tableStart_;
};

}  // namespace tevrol

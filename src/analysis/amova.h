#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/anova.h"
#include "analysis/design.h"

namespace tevrol {

// The hierarchical analysis of molecular variance: individuals in
// populations, populations in groups. The groups are the levels of XA; the
// populations are the cells (XA, XB) with individuals, so that a level of XB
// that occurs in two groups is two populations.

enum AmovaRow { AmongGroups = 0, AmongPopulations = 1, WithinPopulations = 2, AmovaTotal = 3 };
constexpr int kAmovaRows = 4;

struct AmovaDesign {
  int32_t groups = 0;       // G
  int32_t populations = 0;  // P
  int32_t individuals = 0;  // N
  std::vector<int32_t> cellOf;   // the design's cell of each population, in cell order
  std::vector<int32_t> groupOf;  // the group (level of XA) of each population
  std::vector<int32_t> sizeOf;   // n_p
};

AmovaDesign makeAmovaDesign(const Design& design);

// The sums of squares of the three levels, each a sum of distances over the
// pairs of a set divided by the set's size: the total, and the sums over
// groups and over populations of their own.
struct AmovaSums {
  double total = 0;
  double withinGroups = 0;
  double withinPopulations = 0;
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
struct AmovaStats {
  std::array<double, kAmovaRows> df{};
  std::array<double, kAmovaRows> ss{};
  std::array<double, kAmovaRows> ms{};
  std::array<double, kAmovaRows> sigma2{};   // the row's component; Total: their sum
  std::array<double, kAmovaRows> percent{};  // of the total
  double n = 0;
  double nPrime = 0;
  double nSecond = 0;
  double phiCT = 0;
  double phiSC = 0;
  double phiST = 0;
};

// The coefficients n, n', n'' of a grouping of the populations; groupOf: the
// group of each population (the design's, or an arrangement of whole
// populations among groups). They depend on the sizes alone, so a pass that
// moves individuals keeps them.
struct AmovaCoefficients {
  double n = 0;
  double nPrime = 0;
  double nSecond = 0;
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

}  // namespace tevrol

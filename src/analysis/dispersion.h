#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/design.h"

namespace tevrol {

// Homogeneity of multivariate dispersion: each individual's distance to the
// centroid of its group, and the one-way analysis of variance of those
// distances by group. With the distance d acting as a squared distance, the
// squared distance of individual i to the centroid of its group g is
//   z_i^2 = (1 / n_g) sum over j in g of d_ij - (1 / (2 n_g^2)) sum over j, k in g of d_jk,
// and the distance is the square root of its absolute value (negative where
// the distances are not those of points in a space). Both sums come from the
// counts of each value per group and locus, with the missing-value rule: no
// N x N table is built.

// A grouping of the individuals by position: group[x] from 0 to groups - 1.
// Every grouping joins whole cells: cellGroup[c] is the group of cell c's
// members (-1 for an empty cell).
struct Grouping {
  int32_t groups = 0;
  std::vector<int32_t> group;
  std::vector<int32_t> cellGroup;
};

// The grouping whose groups are those of each cell.
Grouping groupingOfCells(const Design& design, int32_t groups, std::vector<int32_t> cellGroup);

// The groupings whose dispersions are tested, with their names: the levels
// of XA ("XA"), of XB ("XB", not when nested) and the cells with individuals
// ("cells"), in that order.
struct DesignGroupings {
  std::vector<Grouping> groupings;
  std::vector<std::string> names;
};
DesignGroupings designGroupings(const Design& design, bool nested);

struct Dispersion {
  std::vector<double> distance;  // by position
  std::vector<int64_t> size;     // n of each group
  std::vector<double> mean;      // each group's mean distance
  std::vector<double> residual;  // by position: distance less its group's mean
  double F = 0;                  // of the distances by group
  double dfGroups = 0;           // groups - 1
  double dfResidual = 0;         // N - groups
};

// The dispersions of several groupings at once, the loci shared between
// `threads` threads (the sums are whole numbers: the same bits on any
// number).
std::vector<Dispersion> computeDispersions(const Design& design, const LocusCodes& loci,
                                           const std::vector<Grouping>& groupings, int threads);

// The F of the one-way analysis of variance by group of the distances.
double dispersionF(const Dispersion& dispersion, const Grouping& grouping);

// The F of several groupings' residuals permuted by one arrangement of
// positions, y_x = residual[arrangement[x]]: under the null of equal mean
// distances the residuals are exchangeable among the groups. Only the
// groups' sums change with the arrangement (the sum of squares of all
// residuals does not), so a pass reads each individual's residuals once.
class PermutedDispersions {
 public:
  PermutedDispersions(const std::vector<Grouping>& groupings,
                      const std::vector<Dispersion>& dispersions);
  // F of each grouping into out[0 ... groupings).
  void F(const int32_t* arrangement, double* out) const;

 private:
  const std::vector<Grouping>& groupings_;
  size_t n_ = 0;
  std::vector<double> residuals_;  // residuals_[x * K + k]: grouping k's residual of position x
  std::vector<int32_t> groups_;    // groups_[x * K + k]: grouping k's group of position x
  std::vector<std::vector<double>> sizes_;
  std::vector<double> total_;      // sum of each grouping's residuals
  std::vector<double> squares_;    // and of their squares
  std::vector<double> scale_;      // the sum of squares of each grouping's distances
  std::vector<double> dfGroups_;
  std::vector<double> dfResidual_;
};

}  // namespace tevrol

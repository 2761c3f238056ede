/*
 * Measures how far each individual lies from its group's centre in the space of locus differences,
 * and tests with an F whether groups differ in that spread. computeDispersions splits the loci
 * among threads; each thread's sumLoci counts, per locus, how many members of each group carry
 * each code, which gives every individual's summed distance to its group and each group's summed
 * pair distance. From these come each distance to the centre, the group means and the residuals.
 * PermutedDispersions keeps the residuals so that the F of any rearrangement of them among the
 * fixed groups needs one pass over the individuals. designGroupings supplies the groupings: levels
 * of XA, of XB when not nested, and the non-empty cells.
 */
#include "analysis/dispersion.h"

#include <cmath>
#include <exception>

#include "base/threads.h"

namespace tevrol {

namespace {

size_t sz(int64_t value) {
  return static_cast<size_t>(value);
}

// For each grouping, the sums of distances from each individual to the
// members of its group (by position), and of each group's ordered pairs.
struct GroupingSums {
  std::vector<int64_t> toGroup;  // by position
  std::vector<int64_t> within;   // by group
};

// The sums over loci [first, last): the counts of each cell, summed into
// each grouping's groups, give every individual's sum to its group.
std::vector<GroupingSums> sumLoci(const Design& design, const LocusCodes& loci,
                                  const std::vector<Grouping>& groupings, int32_t first,
                                  int32_t last) {
  const size_t n = sz(design.individuals);
  const size_t cells = design.cellSize.size();
  const size_t K = groupings.size();
  // The codes are read in the order of the data rows, the order they lie
  // in: each row's cell and groups, and its sums kept by row until the end.
  const size_t rows = sz(loci.table->rowCount());
  // A data row that no position names keeps -1 and is skipped in both passes over the codes.
  std::vector<int32_t> cellOfRow(rows, -1);
  std::vector<int32_t> groupOfRow(rows * K, 0);
  for (size_t c = 0; c < cells; ++c) {
    for (int32_t x = design.cellStart[c]; x < design.cellStart[c + 1]; ++x) {
      const size_t row = sz(loci.rowOf[sz(x)]);
      cellOfRow[row] = static_cast<int32_t>(c);
      for (size_t k = 0; k < K; ++k) groupOfRow[row * K + k] = groupings[k].group[sz(x)];
    }
  }
  std::vector<int64_t> toGroup(rows * K, 0);
  std::vector<GroupingSums> out(K);
  for (size_t k = 0; k < K; ++k) out[k].within.assign(sz(groupings[k].groups), 0);
  std::vector<int64_t> cellCounts;
  std::vector<int64_t> adds;
  std::vector<std::vector<int64_t>> counts(K);
  std::vector<std::vector<int64_t>> present(K);
  for (int32_t l = first; l < last; ++l) {
    const size_t values = sz(loci.valueCount[sz(l)]);
    const uint32_t missing = loci.missingCode(l);
    // Counts are per cell, not per group, so one pass over the codes serves all K groupings.
    cellCounts.assign(cells * values, 0);
    visitCodes(loci.column(l), [&](const auto* codes) {
      for (size_t r = 0; r < rows; ++r) {
        if (cellOfRow[r] >= 0) ++cellCounts[sz(cellOfRow[r]) * values + codes[r]];
      }
    });
    for (size_t k = 0; k < K; ++k) {
      const Grouping& grouping = groupings[k];
      std::vector<int64_t>& c = counts[k];
      std::vector<int64_t>& m = present[k];
      c.assign(sz(grouping.groups) * values, 0);
      m.assign(sz(grouping.groups), 0);
      for (size_t cell = 0; cell < cells; ++cell) {
        const int32_t g = grouping.cellGroup[cell];
        if (g < 0) continue;
        for (size_t v = 0; v < values; ++v) {
          // Missing codes count in no group's totals, so a missing value is at distance 0 from
          // everything.
          if (v == missing) continue;
          c[sz(g) * values + v] += cellCounts[cell * values + v];
          m[sz(g)] += cellCounts[cell * values + v];
        }
      }
      // Pairs of present values that differ: all pairs less the equal ones;
      // from one individual, the present values of its group less its own.
      for (size_t g = 0; g < sz(grouping.groups); ++g) {
        int64_t equal = 0;
        for (size_t v = 0; v < values; ++v) equal += c[g * values + v] * c[g * values + v];
        // m² - Σc² counts the ordered pairs of present values that differ. For example, values 0,
        // 0, 1 give 9 - (4 + 1) = 4, the two pairs (0, 1) each counted both ways.
        out[k].within[g] += m[g] * m[g] - equal;
      }
    }
    // What an individual of each cell with each value adds to its K sums:
    // the present values of its group less those equal to its own.
    adds.assign(cells * values * K, 0);
    for (size_t cell = 0; cell < cells; ++cell) {
      // Entries for missing values and empty cells stay 0, so those individuals add nothing at
      // this locus.
      if (design.cellSize[cell] == 0) continue;
      for (size_t v = 0; v < values; ++v) {
        if (v == missing) continue;
        for (size_t k = 0; k < K; ++k) {
          const auto g = sz(groupings[k].cellGroup[cell]);
          adds[(cell * values + v) * K + k] = present[k][g] - counts[k][g * values + v];
        }
      }
    }
    // The second read of the column is needed because the adds depend on group totals complete
    // only after the first.
    visitCodes(loci.column(l), [&](const auto* codes) {
      for (size_t r = 0; r < rows; ++r) {
        if (cellOfRow[r] < 0) continue;
        const int64_t* add = adds.data() + (sz(cellOfRow[r]) * values + codes[r]) * K;
        int64_t* to = toGroup.data() + r * K;
        for (size_t k = 0; k < K; ++k) to[k] += add[k];
      }
    });
  }
  for (size_t k = 0; k < K; ++k) {
    out[k].toGroup.resize(n);
    // Sums were kept by data row; here they are gathered back into position order.
    for (size_t x = 0; x < n; ++x) out[k].toGroup[x] = toGroup[sz(loci.rowOf[x]) * K + k];
  }
  return out;
}

// F from the sums of squares between and within groups. A sum below 1e-12
// of the distances' own sum of squares is the rounding left of equal values
// (group means that differ in their last bit), and counts as 0: equal
// distances give no F (0/0), not an infinity.
double ratio(double between, double within, double scale, double dfGroups, double dfResidual) {
  const double tiny = 1e-12 * scale;
  if (std::fabs(between) < tiny) between = 0;
  if (std::fabs(within) < tiny) within = 0;
  return (between / dfGroups) / (within / dfResidual);
}

double sumOfSquares(const std::vector<double>& values) {
  double out = 0;
  for (const double v : values) out += v * v;
  return out;
}

}  // namespace

std::vector<Dispersion> computeDispersions(const Design& design, const LocusCodes& loci,
                                           const std::vector<Grouping>& groupings, int threads) {
  // At least one part, and no more parts than loci. With 10 loci and 3 parts the ranges are [0,
  // 3), [3, 6) and [6, 10); the product is taken in 64 bits.
  const int parts = std::max(1, std::min(threads, loci.loci));
  std::vector<std::vector<GroupingSums>> partial(sz(parts));
  std::vector<std::exception_ptr> failure(sz(parts));
  runOnThreads(parts, [&](int t) {
    const int32_t first = static_cast<int32_t>(int64_t{loci.loci} * t / parts);
    const int32_t last = static_cast<int32_t>(int64_t{loci.loci} * (t + 1) / parts);
    try {
      partial[sz(t)] = sumLoci(design, loci, groupings, first, last);
    } catch (...) {
      failure[sz(t)] = std::current_exception();  // an exception may not leave a thread
    }
  });
  // Failures are rethrown only after every thread has ended, the first part's first.
  for (const std::exception_ptr& f : failure) {
    if (f) std::rethrow_exception(f);
  }
  const size_t n = sz(design.individuals);
  std::vector<Dispersion> out(groupings.size());
  for (size_t k = 0; k < groupings.size(); ++k) {
    const Grouping& grouping = groupings[k];
    // The parts hold whole-number sums, so adding them in part order gives the same result for any
    // thread count.
    GroupingSums sums = partial[0][k];
    for (size_t t = 1; t < partial.size(); ++t) {
      for (size_t x = 0; x < n; ++x) sums.toGroup[x] += partial[t][k].toGroup[x];
      for (size_t g = 0; g < sums.within.size(); ++g) sums.within[g] += partial[t][k].within[g];
    }
    Dispersion& d = out[k];
    d.size.assign(sz(grouping.groups), 0);
    for (size_t x = 0; x < n; ++x) ++d.size[sz(grouping.group[x])];
    d.distance.resize(n);
    d.mean.assign(sz(grouping.groups), 0);
    for (size_t x = 0; x < n; ++x) {
      const size_t g = sz(grouping.group[x]);
      const double size = static_cast<double>(d.size[g]);
      // The squared distance to the centroid, with the locus difference count as the squared
      // distance: the mean to the group less half the mean over its ordered pairs. For two members
      // differing at one locus, toGroup is 1 and within is 2, so 1/2 - 2/8 = 0.25 and the distance
      // is 0.5.
      const double squared = static_cast<double>(sums.toGroup[x]) / size -
                             static_cast<double>(sums.within[g]) / (2 * size * size);
      // fabs turns a slightly negative rounding result into a small positive one rather than a
      // NaN.
      d.distance[x] = std::sqrt(std::fabs(squared));
      d.mean[g] += d.distance[x];
    }
    for (size_t g = 0; g < d.mean.size(); ++g) d.mean[g] /= static_cast<double>(d.size[g]);
    d.residual.resize(n);
    for (size_t x = 0; x < n; ++x) d.residual[x] = d.distance[x] - d.mean[sz(grouping.group[x])];
    // One-way ANOVA degrees of freedom: groups less one, and individuals less groups.
    d.dfGroups = grouping.groups - 1;
    d.dfResidual = static_cast<double>(n) - grouping.groups;
    d.F = dispersionF(d, grouping);
  }
  return out;
}

// One-way ANOVA of the distances among the grouping's groups: the between sum weights each group's
// deviation of its mean from the grand mean by its size.
double dispersionF(const Dispersion& d, const Grouping& grouping) {
  const size_t n = d.distance.size();
  std::vector<double> sum(sz(grouping.groups), 0);
  double total = 0;
  for (size_t x = 0; x < n; ++x) {
    sum[sz(grouping.group[x])] += d.distance[x];
    total += d.distance[x];
  }
  const double grand = total / static_cast<double>(n);
  double between = 0;
  for (size_t g = 0; g < sum.size(); ++g) {
    const double mean = sum[g] / static_cast<double>(d.size[g]);
    between += static_cast<double>(d.size[g]) * (mean - grand) * (mean - grand);
  }
  double within = 0;
  for (size_t x = 0; x < n; ++x) {
    const size_t g = sz(grouping.group[x]);
    const double deviation = d.distance[x] - sum[g] / static_cast<double>(d.size[g]);
    within += deviation * deviation;
  }
  return ratio(between, within, sumOfSquares(d.distance), d.dfGroups, d.dfResidual);
}

PermutedDispersions::PermutedDispersions(const std::vector<Grouping>& groupings,
                                         const std::vector<Dispersion>& dispersions)
    : groupings_(groupings) {
  const size_t K = groupings.size();
  // Every dispersion has the same number of individuals; with no groupings n_ is 0.
  n_ = dispersions.empty() ? 0 : dispersions[0].residual.size();
  residuals_.resize(n_ * K);
  groups_.resize(n_ * K);
  total_.assign(K, 0);
  squares_.assign(K, 0);
  for (size_t k = 0; k < K; ++k) {
    const Dispersion& d = dispersions[k];
    for (size_t x = 0; x < n_; ++x) {
      // Laid out as [x * K + k], so one individual's residuals for all groupings lie together for
      // F's gather.
      residuals_[x * K + k] = d.residual[x];
      groups_[x * K + k] = groupings[k].group[x];
      // The residual total and sum of squares do not change when residuals are only rearranged, so
      // they are kept once here.
      total_[k] += d.residual[x];
      squares_[k] += d.residual[x] * d.residual[x];
    }
    sizes_.emplace_back(d.size.begin(), d.size.end());
    // Scaled by the observed distances, not the residuals, to match the threshold used by
    // dispersionF.
    scale_.push_back(sumOfSquares(d.distance));
    dfGroups_.push_back(d.dfGroups);
    dfResidual_.push_back(d.dfResidual);
  }
}

// arrangement[x] is the individual whose residual stands at position x; the groups of the
// positions stay as observed.
void PermutedDispersions::F(const int32_t* arrangement, double* out) const {
  const size_t K = groupings_.size();
  std::vector<std::vector<double>> sum(K);
  for (size_t k = 0; k < K; ++k) sum[k].assign(sizes_[k].size(), 0);
  for (size_t x = 0; x < n_; ++x) {
    const double* r = residuals_.data() + sz(arrangement[x]) * K;
    const int32_t* g = groups_.data() + x * K;
    for (size_t k = 0; k < K; ++k) sum[k][sz(g[k])] += r[k];
  }
  for (size_t k = 0; k < K; ++k) {
    const double correction = total_[k] * total_[k] / static_cast<double>(n_);
    double between = 0;
    // Between sum of squares by the computing formula Σ S_g²/n_g - T²/n; within follows as the
    // total less the correction less between, with no second pass over the residuals.
    for (size_t g = 0; g < sum[k].size(); ++g) between += sum[k][g] * sum[k][g] / sizes_[k][g];
    between -= correction;
    const double within = squares_[k] - correction - between;
    out[k] = ratio(between, within, scale_[k], dfGroups_[k], dfResidual_[k]);
  }
}

Grouping groupingOfCells(const Design& design, int32_t groups, std::vector<int32_t> cellGroup) {
  Grouping out;
  out.groups = groups;
  out.cellGroup = std::move(cellGroup);
  out.group.resize(sz(design.individuals));
  // Empty cells have no positions, so their entry in cellGroup is never copied to an individual.
  for (size_t c = 0; c < design.cellSize.size(); ++c) {
    for (int32_t x = design.cellStart[c]; x < design.cellStart[c + 1]; ++x) {
      out.group[sz(x)] = out.cellGroup[c];
    }
  }
  return out;
}

DesignGroupings designGroupings(const Design& design, bool nested) {
  std::vector<int32_t> ofA(design.cellSize.size(), -1);
  std::vector<int32_t> ofB(design.cellSize.size(), -1);
  std::vector<int32_t> ofCell(design.cellSize.size(), -1);
  int32_t cells = 0;
  for (int32_t a = 0; a < design.levelsA; ++a) {
    for (int32_t b = 0; b < design.levelsB; ++b) {
      const auto c = sz(design.cell(a, b));
      // Empty cells keep -1 in every grouping, and sumLoci leaves them out of all group totals.
      if (design.cellSize[c] == 0) continue;
      ofA[c] = a;
      ofB[c] = b;
      // Non-empty cells are numbered in a-then-b order, so the cells grouping has as many groups
      // as occupied cells.
      ofCell[c] = cells++;
    }
  }
  DesignGroupings out;
  out.groupings.push_back(groupingOfCells(design, design.levelsA, std::move(ofA)));
  out.names.emplace_back("XA");
  if (!nested) {
    out.groupings.push_back(groupingOfCells(design, design.levelsB, std::move(ofB)));
    out.names.emplace_back("XB");
  }
  out.groupings.push_back(groupingOfCells(design, cells, std::move(ofCell)));
  out.names.emplace_back("cells");
  return out;
}

}  // namespace tevrol

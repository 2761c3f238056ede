#include "permutation/nested_block.h"

#include "permutation/random.h"

namespace tevrol {

void NestedBlock::observe(const Design& design, const GroupSums& sums) {
  sums_ = amovaSums(design, sums);
  observed_ = computeAmova(amova_, coefficients_, sums_);
}

void NestedBlock::evaluate(const Design& design, const GroupSums& sums, int type,
                           const int32_t*, double* values) const {
  if (type == 0) return;
  const AmovaStats stats = computeAmova(amova_, coefficients_, amovaSums(design, sums));
  values[0] = type == 1 ? stats.phiSC : stats.phiST;
}

void NestedBlock::record(int32_t, int type, const double* values) {
  // A strict greater-than, as for F: ties and not-a-numbers count toward P.
  if (type == 1 && observed_.phiSC > values[0]) aboveSC_ += 1;
  if (type == 2 && observed_.phiST > values[0]) aboveST_ += 1;
}

void drawPopulationGroups(const AmovaDesign& amova, Random& random, std::vector<int32_t>& pool,
                          std::vector<int32_t>& groupOf) {
  const auto P = static_cast<int32_t>(amova.populations);
  pool.resize(static_cast<size_t>(P));
  groupOf.resize(static_cast<size_t>(P));
  for (int32_t p = 0; p < P; ++p) pool[static_cast<size_t>(p)] = p;
  random.drawWithoutReplacement(P, [&](int32_t i, int32_t j) {
    const int32_t drawn = pool[static_cast<size_t>(j)];
    pool[static_cast<size_t>(j)] = pool[static_cast<size_t>(P - 1 - i)];
    groupOf[static_cast<size_t>(drawn)] = amova.groupOf[static_cast<size_t>(i)];
  });
}

double testPhiCT(const AmovaDesign& amova, const PopulationSums& populations,
                 const AmovaSums& observed, int32_t nperm, Random& random) {
  AmovaSums sums = observed;
  // The observed grouping's sums through the same steps as every arrangement's.
  sums.withinGroups = withinGroups(amova, populations, amova.groupOf);
  const AmovaStats stats = computeAmova(amova, amovaCoefficients(amova, amova.groupOf), sums);
  std::vector<int32_t> pool;
  std::vector<int32_t> groupOf;
  double above = 0;
  for (int32_t k = 0; k < nperm; ++k) {
    drawPopulationGroups(amova, random, pool, groupOf);
    sums.withinGroups = withinGroups(amova, populations, groupOf);
    const AmovaStats permuted = computeAmova(amova, amovaCoefficients(amova, groupOf), sums);
    if (stats.phiCT > permuted.phiCT) above += 1;
  }
  return above;
}

}  // namespace tevrol

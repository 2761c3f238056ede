/*
 * Computes the interaction table once on the observed sums and again on each pass's sums, and
 * feeds both to the shared interaction counts. When untested, evaluate and record do nothing and
 * no values are reserved per pass.
 */
#include "permutation/interaction_block.h"

namespace tevrol {

void InteractionBlock::observe(const Design& design, const GroupSums& sums) {
  computeInteractionStats(observed_, design, model_, sums);
  recordInteractionObserved(counts_, observed_);
}

void InteractionBlock::evaluate(const Design& design, const GroupSums& sums, int, const int32_t*,
                                double* values) const {
  if (!tested_) return;
  InteractionStats stats;
  computeInteractionStats(stats, design, model_, sums);
  // All three F values are written whatever the pass type; record hands them to
  // recordInteractionPassOfType with that type.
  for (size_t t = 0; t < kPermutationTypes; ++t) values[t] = stats.F[t];
}

void InteractionBlock::record(int32_t, int type, const double* values) {
  if (!tested_) return;
  InteractionStats stats;
  for (size_t t = 0; t < kPermutationTypes; ++t) stats.F[t] = values[t];
  recordInteractionPassOfType(counts_, type, stats);
}

}  // namespace tevrol

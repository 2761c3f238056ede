#pragma once

#include "analysis/interaction.h"
#include "permutation/pass_block.h"
#include "permutation/pvalues.h"

namespace tevrol {

// The table with interaction in every pass: the observed table, and per row
// the count of passes of its type (XA: 0, XB: 1, XA:XB: 2) whose F the
// observed F beat. Untested, only the observed table (for the effect sizes).
class InteractionBlock : public PassBlock {
 public:
  explicit InteractionBlock(const InteractionDesign& model, bool tested = true)
      : model_(model), tested_(tested) {}

  bool needsCrossSums() const override { return true; }
  size_t valuesPerPass() const override { return tested_ ? kPermutationTypes : 0; }
  void observe(const Design& design, const GroupSums& sums) override;
  void evaluate(const Design& design, const GroupSums& sums, int type, const int32_t* arrangement,
                double* values) const override;
  void record(int32_t pass, int type, const double* values) override;

  const InteractionStats& observed() const { return observed_; }
  const InteractionCounts& counts() const { return counts_; }

 private:
  const InteractionDesign& model_;
  bool tested_;
  InteractionStats observed_;
  InteractionCounts counts_;
};

}  // namespace tevrol

#pragma once

#include <cstdint>
#include <vector>

#include "analysis/dispersion.h"
#include "permutation/pass_block.h"

namespace tevrol {

// The tests of homogeneity of dispersion: in every pass of type 2 (a free
// arrangement of all individuals), the residuals of each grouping's
// distances to its centroids are permuted by the pass's arrangement and the
// F of the distances by group recomputed. Each grouping keeps the count of
// passes whose F the observed one beat.
class DispersionBlock : public PassBlock {
 public:
  DispersionBlock(const std::vector<Grouping>& groupings,
                  const std::vector<Dispersion>& dispersions)
      : groupings_(groupings),
        dispersions_(dispersions),
        permuted_(groupings, dispersions),
        above_(groupings.size(), 0) {}

  bool needsCrossSums() const override { return false; }
  size_t valuesPerPass() const override { return groupings_.size(); }
  void observe(const Design&, const GroupSums&) override {}
  void evaluate(const Design& design, const GroupSums& sums, int type, const int32_t* arrangement,
                double* values) const override;
  void record(int32_t pass, int type, const double* values) override;

  double above(size_t grouping) const { return above_[grouping]; }

 private:
  const std::vector<Grouping>& groupings_;
  const std::vector<Dispersion>& dispersions_;
  PermutedDispersions permuted_;
  std::vector<double> above_;
};

}  // namespace tevrol

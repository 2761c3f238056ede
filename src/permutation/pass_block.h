#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/anova.h"

namespace tevrol {

// A statistic that a block of the report computes in every pass beside the
// main table, from the same arrangements and sums. The pass loop holds a
// list of them and calls each the same way, without knowing what it is.
class PassBlock {
 public:
  virtual ~PassBlock() = default;

  // Whether the block needs the sums between levels (GroupSums::cross).
  virtual bool needsCrossSums() const = 0;
  // How many numbers one pass of the block yields.
  virtual size_t valuesPerPass() const = 0;
  // The observed pass, once, before any permuted one.
  virtual void observe(const Design& design, const GroupSums& sums) = 0;
  // One permuted pass of `type`: its numbers into values[0 ... valuesPerPass()).
  // arrangement[x] is the observed position of the individual the pass puts
  // at position x. Called from several threads at once: it must not change
  // the block.
  virtual void evaluate(const Design& design, const GroupSums& sums, int type,
                        const int32_t* arrangement, double* values) const = 0;
  // The numbers of permuted pass `pass` (of `type`), in pass order, on one thread.
  virtual void record(int32_t pass, int type, const double* values) = 0;
};

}  // namespace tevrol

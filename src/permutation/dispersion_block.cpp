#include "permutation/dispersion_block.h"

namespace tevrol {

void DispersionBlock::evaluate(const Design&, const GroupSums&, int type,
                               const int32_t* arrangement, double* values) const {
  if (type != 2) return;
  permuted_.F(arrangement, values);
}

void DispersionBlock::record(int32_t, int type, const double* values) {
  if (type != 2) return;
  // A strict greater-than, as for F: ties and not-a-numbers count toward P.
  for (size_t k = 0; k < groupings_.size(); ++k) {
    if (dispersions_[k].F > values[k]) above_[k] += 1;
  }
}

}  // namespace tevrol

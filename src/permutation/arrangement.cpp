/*
 * Holds, for each of the three permutation types, one list of positions cut into pools, and draws
 * random arrangements from it. The constructor builds the lists once from the design's cells. draw
 * then fills its own buffer with one deviate per individual and passes it to applyOutputs.
 * applyOutputs reads only its arguments and the lists, so the caller supplies the deviates and the
 * scratch pool.
 */
#include "permutation/arrangement.h"

#include <algorithm>

#include "permutation/random.h"

namespace tevrol {

namespace {

// A cell's positions are contiguous: start 10 and size 3 append 10, 11, 12, and a cell of size 0
// appends nothing.
void appendCell(std::vector<int32_t>& out, const Design& design, int32_t a, int32_t b) {
  const int32_t start = design.start(a, b);
  for (int32_t k = 0; k < design.size(a, b); ++k) out.push_back(start + k);
}

}  // namespace

Arrangements::Arrangements(const Design& design) {
  const int32_t A = design.levelsA;
  const int32_t B = design.levelsB;
  for (auto& pools : pools_) pools.positions.reserve(static_cast<size_t>(design.individuals));
  for (int32_t b = 0; b < B; ++b) {
    for (int32_t a = 0; a < A; ++a) appendCell(pools_[0].positions, design, a, b);
    // One end per XB level, so type 0 has B pools.
    pools_[0].ends.push_back(static_cast<int32_t>(pools_[0].positions.size()));
  }
  for (int32_t a = 0; a < A; ++a) {
    for (int32_t b = 0; b < B; ++b) appendCell(pools_[1].positions, design, a, b);
    pools_[1].ends.push_back(static_cast<int32_t>(pools_[1].positions.size()));
  }
  for (int32_t a = 0; a < A; ++a) {
    for (int32_t b = 0; b < B; ++b) appendCell(pools_[2].positions, design, a, b);
  }
  // Type 2 has a single end, the total count of positions, so all cells form one pool.
  pools_[2].ends.push_back(static_cast<int32_t>(pools_[2].positions.size()));
  outputs_.resize(static_cast<size_t>(design.individuals));
  pool_.resize(static_cast<size_t>(design.individuals));
}

void Arrangements::draw(int type, Random& random, int32_t* cellAssignment) {
  random.outputs(static_cast<int64_t>(outputs_.size()), outputs_.data());
  applyOutputs(type, outputs_.data(), pool_.data(), cellAssignment);
}

void Arrangements::applyOutputs(int type, const int32_t* outputs, int32_t* pool,
                                int32_t* cellAssignment) const {
  const int32_t* positions = pools_[type].positions.data();
  int32_t begin = 0;
  for (const int32_t end : pools_[type].ends) {
    // The pool holds positions, so each entry written to cellAssignment names an observed
    // position.
    std::copy(positions + begin, positions + end, pool);
    // Each position takes entry j of the shrinking pool (j from a deviate as
    // uniformInt(0, m - 1) finds it); the pool's last entry fills the slot.
    for (int32_t i = begin, m = end - begin; i < end; ++i, --m) {
      // For example, with m = 3 and a deviate of 0.5, j = 1: entry 1 is taken, the last entry
      // moves into slot 1, and the next step draws from 2.
      const auto j =
          static_cast<int32_t>(static_cast<double>(m) * Random::deviateOf(outputs[i]));
      cellAssignment[positions[i]] = pool[j];
      pool[j] = pool[m - 1];
    }
    begin = end;
  }
}

}  // namespace tevrol

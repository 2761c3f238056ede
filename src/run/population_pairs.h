#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "analysis/amova.h"
#include "analysis/design.h"
#include "run/run_result.h"

namespace tevrol {

class Random;

// Most populations whose pairs are compared: 4950 pairs.
constexpr int32_t kMaxPopulationPairs = 100;

// The Phi_ST of every pair of populations analysed alone (a one-way analysis
// of molecular variance of the two), in population order ((0, 1), (0, 2),
// ..., (1, 2), ...), each tested by nperm random divisions of the pair's
// individuals between the two, with Holm's and Benjamini and Hochberg's
// adjustments over all pairs. The divisions depend on the two sizes alone:
// they are drawn from `random` once for each pair of sizes, in the order the
// pairs first need them, and serve every pair of those sizes, so the numbers
// do not depend on the threads that share the pairs. A set cancel flag stops
// them.
std::vector<PopulationPair> comparePopulations(const Design& design, const AmovaDesign& amova,
                                               const LocusCodes& loci, int32_t nperm,
                                               Random& random, int threads,
                                               const std::atomic<bool>* cancel);

}  // namespace tevrol

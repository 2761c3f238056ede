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
// ..., (1, 2), ...), each tested by nperm arrangements of the pair's
// individuals between the two (drawn from `random` in that order), with
// Holm's and Benjamini and Hochberg's adjustments over all pairs. A set
// cancel flag stops them.
std::vector<PopulationPair> comparePopulations(const Design& design, const AmovaDesign& amova,
                                               const LocusCodes& loci, int32_t nperm,
                                               Random& random, const std::atomic<bool>* cancel);

}  // namespace tevrol

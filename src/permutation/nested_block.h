#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/amova.h"
#include "permutation/pass_block.h"
#include "permutation/pvalues.h"

namespace tevrol {

class Engine;
class Random;

// The analysis of molecular variance in every pass: the passes of type 1
// (individuals exchanged among the populations of each group) test Phi_SC,
// those of type 2 (among all populations) Phi_ST. Each keeps the count of
// passes whose statistic the observed one beat. With samples as a level the
// passes, which exchange single rows (haplotypes), test nothing: Phi_SC and
// Phi_ST are tested by exchanging whole samples (testWholeSamples).
class NestedBlock : public PassBlock {
 public:
  // withinSamples: the observed sum within samples, with samples as a level.
  explicit NestedBlock(const AmovaDesign& amova, double withinSamples = 0)
      : amova_(amova), coefficients_(amovaCoefficients(amova, amova.groupOf)),
        withinSamples_(withinSamples) {}

  bool needsCrossSums() const override { return false; }
  size_t valuesPerPass() const override { return 1; }
  void observe(const Design& design, const GroupSums& sums) override;
  void evaluate(const Design& design, const GroupSums& sums, int type, const int32_t* arrangement,
                double* values) const override;
  void record(int32_t pass, int type, const double* values) override;

  const AmovaStats& observed() const { return observed_; }
  const AmovaSums& observedSums() const { return sums_; }
  double aboveSC() const { return aboveSC_; }
  double aboveST() const { return aboveST_; }

 private:
  const AmovaDesign& amova_;
  AmovaCoefficients coefficients_;
  double withinSamples_;
  AmovaStats observed_;
  AmovaSums sums_;
  double aboveSC_ = 0;
  double aboveST_ = 0;
};

// One arrangement of whole populations among the groups, each group keeping
// its number of populations: a pool of P populations emptied without
// replacement, the population drawn i-th taking the group of population i in
// the design. groupOf receives the group of each population.
void drawPopulationGroups(const AmovaDesign& amova, Random& random, std::vector<int32_t>& pool,
                          std::vector<int32_t>& groupOf);

// The test of Phi_CT: nperm arrangements of whole populations among the
// groups, each group keeping its number of populations, drawn from `random`
// (one pool of P populations emptied without replacement per arrangement,
// dealt to the groups' places in population order). Returns the count of
// arrangements whose Phi_CT the observed one beat. About P^2 steps each.
double testPhiCT(const AmovaDesign& amova, const PopulationSums& populations,
                 const AmovaSums& observed, int32_t nperm, Random& random);

// With samples as a level.
//
// One arrangement of the rows (haplotypes) among the samples of each
// population, each sample keeping its number of rows: for every population
// in turn, a pool of its n_p rows emptied without replacement, the row drawn
// i-th standing at the population's i-th position. localAt receives, for
// each position, the row (counted from its population's first) standing
// there.
void drawSampleRows(const AmovaDesign& amova, Random& random, std::vector<int32_t>& pool,
                    std::vector<int32_t>& localAt);

// The test of Phi_IS: nperm such arrangements, drawn from `random`. Returns
// the count of arrangements whose Phi_IS the observed one beat. A row's
// distances to the others of its sample only are read: sum over samples of
// m_i (m_i - 1) / 2 steps each.
double testPhiIS(const AmovaDesign& amova, const PopulationDistances& distances,
                 const AmovaSums& observed, int32_t nperm, Random& random);

// One arrangement of whole samples, each keeping its rows: among the
// populations of each group (withinGroups) or among all populations,
// exchanged only with samples of as many rows, so that every population
// keeps its size. The pools: the samples of each group in group order (or
// all of them), parted by their number of rows, fewest first; each pool's
// samples in position order. Each pool is emptied without replacement, the
// sample drawn i-th standing in the place of the pool's i-th sample.
// cellAssignment receives N positions, as the engine reads them.
void drawWholeSamples(const AmovaDesign& amova, bool withinGroups, Random& random,
                      std::vector<int32_t>& pool, int32_t* cellAssignment);

// The tests of Phi_SC (whole samples among the populations of each group)
// and of Phi_ST (among all populations): nperm arrangements of each, those
// of Phi_SC first, drawn from `random` and evaluated by `engine` on
// `threads` threads. Returns the counts of arrangements whose statistic the
// observed one beat: {Phi_SC, Phi_ST}. Phi_SC is not tested (its count 0)
// when there is one population a group.
std::array<double, 2> testWholeSamples(const Design& design, const AmovaDesign& amova,
                                       const Engine& engine, const AmovaSums& observed,
                                       int32_t nperm, Random& random, int threads);

}  // namespace tevrol

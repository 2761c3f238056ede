#pragma once

#include <cstdint>
#include <vector>

#include "analysis/amova.h"
#include "permutation/pass_block.h"
#include "permutation/pvalues.h"

namespace tevrol {

class Random;

// The analysis of molecular variance in every pass: the passes of type 1
// (individuals exchanged among the populations of each group) test Phi_SC,
// those of type 2 (among all populations) Phi_ST. Each keeps the count of
// passes whose statistic the observed one beat.
class NestedBlock : public PassBlock {
 public:
  explicit NestedBlock(const AmovaDesign& amova)
      : amova_(amova), coefficients_(amovaCoefficients(amova, amova.groupOf)) {}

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

}  // namespace tevrol

#include "analysis/amova.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/distances.h"
#include "data/levels.h"
#include "engine/engine.h"
#include "engine/engine_modes.h"
#include "permutation/nested_block.h"
#include "permutation/random.h"
#include "test_support.h"

namespace tevrol {
namespace {

using Built = test::DesignedTable;

Built build(const std::string& text) {
  return test::designedTable(text);
}

AmovaSums observedSums(const Built& b) {
  const auto engine = makeEngine(b.design, b.loci, 100, findEngineMode("reference"), 1);
  return amovaSums(b.design, engine->observedSums());
}

// Populations within groups with a population name in both groups and a
// negative component among groups: the numbers of ade4's amova() on the
// square roots of the distances.
TEST(Amova, MatchesAde4OnAEuclideanCase) {
  const Built b = build(test::kPopulationsData);
  const AmovaDesign amova = makeAmovaDesign(b.design);
  ASSERT_EQ(amova.populations, 5);
  const AmovaStats s = computeAmova(amova, amovaCoefficients(amova, amova.groupOf), observedSums(b));
  const double ss[] = {2.959090909, 13.3, 22.15, 38.409090909};
  const double sigma2[] = {-0.1705175513, 0.7433648921, 1.3029411765, 1.8757885173};
  const double df[] = {1, 3, 17, 21};
  for (size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(s.df[r], df[r]) << r;
    EXPECT_NEAR(s.ss[r], ss[r], 1e-8) << r;
    EXPECT_NEAR(s.sigma2[r], sigma2[r], 1e-9) << r;
  }
  EXPECT_NEAR(s.phiST, 0.30539015220, 1e-10);
  EXPECT_NEAR(s.phiSC, 0.36327160611, 1e-10);
  EXPECT_NEAR(s.phiCT, -0.09090446486, 1e-10);
}

// Random unbalanced designs, with missing values, one group, groups of one
// population and populations of one individual: the sums of the table are
// those of the pairs of individuals, and regrouping whole populations gives
// those of the new groups.
TEST(Amova, SumsAreThoseOfThePairsOfIndividuals) {
  std::mt19937 rng(3);
  const int shapes[][3] = {{60, 3, 4}, {30, 1, 5}, {25, 4, 1}, {12, 3, 6}};  // N, groups, sites
  for (const auto& shape : shapes) {
    std::string text = "g\tp\tL1\tL2\tL3\tL4\n";
    for (int i = 0; i < shape[0]; ++i) {
      const int g = static_cast<int>(rng() % static_cast<unsigned>(shape[1]));
      const int p = static_cast<int>(rng() % static_cast<unsigned>(shape[2]));
      text += "g" + std::to_string(g) + "\tp" + std::to_string(p);
      for (int l = 0; l < 4; ++l) text += rng() % 7 == 0 ? "\t?" : "\t" + std::to_string(rng() % 3);
      text += "\n";
    }
    const Built b = build(text);
    const AmovaDesign amova = makeAmovaDesign(b.design);
    const DistanceTable d = buildDistanceTable(b.loci);
    const int n = b.design.individuals;
    // The population (index into amova) of each position.
    std::vector<int32_t> populationAt(static_cast<size_t>(n));
    for (size_t p = 0; p < amova.cellOf.size(); ++p) {
      const size_t cell = static_cast<size_t>(amova.cellOf[p]);
      for (int32_t i = b.design.cellStart[cell]; i < b.design.cellStart[cell + 1]; ++i) {
        populationAt[static_cast<size_t>(i)] = static_cast<int32_t>(p);
      }
    }
    // Sum over the sets of a grouping of their pairs' distances over their size.
    const auto withinSets = [&](const std::vector<int32_t>& setOf, int sets) {
      std::vector<double> pairs(static_cast<size_t>(sets), 0);
      std::vector<double> size(static_cast<size_t>(sets), 0);
      for (int i = 0; i < n; ++i) {
        size[static_cast<size_t>(setOf[static_cast<size_t>(i)])] += 1;
        for (int j = i + 1; j < n; ++j) {
          if (setOf[static_cast<size_t>(i)] == setOf[static_cast<size_t>(j)]) {
            pairs[static_cast<size_t>(setOf[static_cast<size_t>(i)])] += d.at(i, j);
          }
        }
      }
      double out = 0;
      for (int s = 0; s < sets; ++s) {
        if (size[static_cast<size_t>(s)] > 0) out += pairs[static_cast<size_t>(s)] / size[static_cast<size_t>(s)];
      }
      return out;
    };
    const auto groupsOf = [&](const std::vector<int32_t>& groupOfPopulation) {
      std::vector<int32_t> out(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        out[static_cast<size_t>(i)] = groupOfPopulation[static_cast<size_t>(populationAt[static_cast<size_t>(i)])];
      }
      return out;
    };
    const AmovaSums sums = observedSums(b);
    const std::string what = std::to_string(shape[0]) + " x " + std::to_string(shape[1]);
    EXPECT_NEAR(sums.total, withinSets(std::vector<int32_t>(static_cast<size_t>(n), 0), 1), 1e-9) << what;
    EXPECT_NEAR(sums.withinPopulations, withinSets(populationAt, amova.populations), 1e-9) << what;
    EXPECT_NEAR(sums.withinGroups, withinSets(groupsOf(amova.groupOf), amova.groups), 1e-9) << what;

    const PopulationSums populations = countPopulationSums(b.design, amova, b.loci);
    Random random;
    random.setSeed(-9);
    std::vector<int32_t> pool;
    std::vector<int32_t> groupOf;
    for (int k = 0; k < 5; ++k) {
      drawPopulationGroups(amova, random, pool, groupOf);
      EXPECT_NEAR(withinGroups(amova, populations, groupOf),
                  withinSets(groupsOf(groupOf), amova.groups), 1e-9) << what;
    }
    const AmovaStats s = computeAmova(amova, amovaCoefficients(amova, amova.groupOf), sums);
    EXPECT_EQ(s.df[AmovaTotal], n - 1) << what;
    EXPECT_EQ(s.df[AmongGroups] + s.df[AmongPopulations] + s.df[WithinPopulations], n - 1) << what;
    // With one group, no component among groups: Phi_ST is Phi_SC.
    if (amova.groups == 1) {
      EXPECT_DOUBLE_EQ(s.phiST, s.phiSC) << what;
    }
  }
}

// An arrangement of whole populations keeps each group's number of
// populations, and over many every population visits every group.
TEST(Amova, PopulationArrangementsKeepTheGroupsNumbers) {
  AmovaDesign amova;
  amova.groups = 3;
  amova.populations = 7;
  amova.groupOf = {0, 0, 0, 1, 1, 2, 2};
  amova.sizeOf = {5, 1, 2, 3, 3, 4, 1};
  Random random;
  random.setSeed(-1);
  std::vector<int32_t> pool;
  std::vector<int32_t> groupOf;
  std::vector<std::vector<int>> visits(7, std::vector<int>(3, 0));
  for (int k = 0; k < 300; ++k) {
    drawPopulationGroups(amova, random, pool, groupOf);
    std::vector<int> count(3, 0);
    for (size_t p = 0; p < 7; ++p) {
      ++count[static_cast<size_t>(groupOf[p])];
      ++visits[p][static_cast<size_t>(groupOf[p])];
    }
    ASSERT_EQ(count, (std::vector<int>{3, 2, 2}));
  }
  for (size_t p = 0; p < 7; ++p) {
    for (size_t g = 0; g < 3; ++g) EXPECT_GT(visits[p][g], 40) << p << " in " << g;
  }
}

}  // namespace
}  // namespace tevrol

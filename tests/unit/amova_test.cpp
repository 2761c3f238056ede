#include "analysis/amova.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Haplotypes in individuals of 1, 2 and 3 haplotypes, in unbalanced
// populations within groups: the numbers of ade4's amova() given the
// individuals as its samples, their populations and groups as its
// structures, and the square roots of the distances. The distances read
// from the held tables and from the codes give the same sums, under the
// observed rows and under arrangements, which keep every row in its
// population; arrangements of whole individuals move each onto one of the
// same size, in its group when asked, and onto every such place in time.
TEST(Amova, IndividualsAsALevel) {
  const Built b = build(
      "g\tp\tL1\tL2\tL3\tL4\n"
      "g1\tp1\t1\t0\t1\t2\ng1\tp1\t1\t0\t1\t2\ng1\tp1\t0\t2\t0\t0\ng1\tp1\t1\t0\t0\t0\n"
      "g1\tp1\t1\t0\t0\t0\ng1\tp1\t1\t0\t2\t0\ng1\tp2\t0\t1\t2\t2\ng1\tp2\t0\t2\t0\t2\n"
      "g1\tp2\t2\t0\t1\t2\ng1\tp2\t0\t1\t1\t2\ng2\tp3\t2\t1\t0\t1\ng2\tp3\t2\t2\t2\t1\n"
      "g2\tp3\t2\t2\t0\t1\ng2\tp3\t2\t0\t1\t1\ng2\tp3\t0\t2\t0\t1\ng2\tp3\t1\t1\t0\t1\n"
      "g2\tp3\t2\t0\t2\t1\ng2\tp3\t2\t1\t2\t1\ng2\tp4\t2\t2\t0\t2\ng2\tp4\t1\t1\t0\t2\n"
      "g2\tp4\t1\t0\t0\t0\n");
  const std::vector<int32_t> sampleOfRow{0, 0, 1, 2, 2, 2, 3, 3, 4, 4, 5,
                                         6, 6, 7, 7, 8, 8, 8, 9, 9, 10};
  const CellMembers members = buildCellMembers(*b.table, b.design);
  std::vector<int32_t> sampleAt;
  for (const int32_t row : members.rowAt) sampleAt.push_back(sampleOfRow[static_cast<size_t>(row)]);
  const AmovaDesign amova = makeAmovaDesign(b.design, sampleAt);
  ASSERT_EQ(amova.samples(), 11);
  const PopulationDistances held(amova, b.loci);
  const PopulationDistances counted(amova, b.loci, 0);
  AmovaSums sums = observedSums(b);
  for (int32_t p = 0; p < amova.populations; ++p) {
    sums.withinSamples += held.withinSamples(p, nullptr);
    EXPECT_EQ(held.withinSamples(p, nullptr), counted.withinSamples(p, nullptr)) << p;
  }
  const AmovaStats s = computeAmova(amova, amovaCoefficients(amova, amova.groupOf), sums);
  const int rows[] = {AmongGroups, AmongPopulations, AmongSamples, WithinSamples, AmovaTotal};
  const double df[] = {1, 2, 7, 10, 20};
  const double ss[] = {4.06363636364, 5.89469696970, 9.375, 7.66666666667, 27};
  const double sigma2[] = {0.0592223589773, 0.3401169727150, 0.3143790849673, 0.7666666666667,
                           1.4803850833263};
  for (size_t k = 0; k < 5; ++k) {
    const auto r = static_cast<size_t>(rows[k]);
    EXPECT_EQ(s.df[r], df[k]) << k;
    EXPECT_NEAR(s.ss[r], ss[k], 1e-10) << k;
    EXPECT_NEAR(s.sigma2[r], sigma2[k], 1e-12) << k;
  }
  EXPECT_NEAR(s.phiCT, 0.0400046985371, 1e-12);
  EXPECT_NEAR(s.phiSC, 0.2393230323929, 1e-12);
  EXPECT_NEAR(s.phiIS, 0.2908101571947, 1e-12);
  EXPECT_NEAR(s.phiST, (sigma2[0] + sigma2[1]) / sigma2[4], 1e-12);

  Random random;
  random.setSeed(-5);
  std::vector<int32_t> pool;
  std::vector<int32_t> localAt;
  for (int k = 0; k < 20; ++k) {
    drawSampleRows(amova, random, pool, localAt);
    for (int32_t p = 0; p < amova.populations; ++p) {
      const auto start = static_cast<size_t>(b.design.cellStart[static_cast<size_t>(amova.cellOf[static_cast<size_t>(p)])]);
      std::vector<int32_t> rowsOfP(localAt.begin() + static_cast<ptrdiff_t>(start),
                                   localAt.begin() + static_cast<ptrdiff_t>(start) + amova.sizeOf[static_cast<size_t>(p)]);
      EXPECT_EQ(held.withinSamples(p, rowsOfP.data()), counted.withinSamples(p, rowsOfP.data()));
      std::sort(rowsOfP.begin(), rowsOfP.end());
      for (size_t x = 0; x < rowsOfP.size(); ++x) ASSERT_EQ(rowsOfP[x], static_cast<int32_t>(x));
    }
  }
  // Whole individuals: the population (and group) of every sample's place.
  std::vector<int32_t> populationOfSample;
  for (int32_t p = 0; p < amova.populations; ++p) {
    for (int32_t i = amova.firstSample[static_cast<size_t>(p)]; i < amova.firstSample[static_cast<size_t>(p) + 1]; ++i) {
      populationOfSample.push_back(p);
    }
  }
  std::vector<int32_t> arrangement(static_cast<size_t>(amova.individuals));
  for (const bool withinGroups : {true, false}) {
    std::vector<std::vector<int>> visits(11, std::vector<int>(11, 0));
    for (int k = 0; k < 400; ++k) {
      drawWholeSamples(amova, withinGroups, random, pool, arrangement.data());
      for (int32_t t = 0; t < 11; ++t) {
        const int32_t at = amova.sampleStart[static_cast<size_t>(t)];
        const auto from = std::upper_bound(amova.sampleStart.begin(), amova.sampleStart.end(),
                                           arrangement[static_cast<size_t>(at)]) - amova.sampleStart.begin() - 1;
        ASSERT_EQ(amova.sampleSize(static_cast<int32_t>(from)), amova.sampleSize(t));
        for (int32_t h = 0; h < amova.sampleSize(t); ++h) {
          ASSERT_EQ(arrangement[static_cast<size_t>(at + h)], amova.sampleStart[static_cast<size_t>(from)] + h);
        }
        if (withinGroups) {
          ASSERT_EQ(amova.groupOf[static_cast<size_t>(populationOfSample[static_cast<size_t>(from)])],
                    amova.groupOf[static_cast<size_t>(populationOfSample[static_cast<size_t>(t)])]);
        }
        ++visits[static_cast<size_t>(from)][static_cast<size_t>(t)];
      }
    }
    // Sample 7 (two haplotypes, group g2) reaches every place of two
    // haplotypes in its group, and outside it only among all populations.
    EXPECT_GT(visits[7][6], 40);
    EXPECT_GT(visits[7][9], 40);
    EXPECT_EQ(visits[7][0] > 0, !withinGroups);
  }
}

}  // namespace
}  // namespace tevrol

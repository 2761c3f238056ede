#include "analysis/dispersion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/distances.h"
#include "data/levels.h"
#include "test_support.h"

namespace tevrol {
namespace {

using Built = test::DesignedTable;

Built build(const std::string& text) {
  return test::designedTable(text);
}

// The groupings by XA's levels and by the cells with individuals.
std::vector<Grouping> groupings(const Design& design) {
  return designGroupings(design, true).groupings;
}

// vegan's betadisper(type = "centroid") and its anova() on the square roots
// of the distances: group means, F, and some individuals' distances.
TEST(Dispersion, MatchesBetadisperOnAKeptCase) {
  const Built b = build(test::kPopulationsData);
  const std::vector<Grouping> by = groupings(b.design);
  const std::vector<Dispersion> d = computeDispersions(b.design, b.loci, by, 2);
  const std::vector<double> means[2] = {
      {1.375509042653, 1.109103833899},
      {0.912280531426, 0.989198919740, 0.797948950039, 1.248997993252, 0.944774954021}};
  const double F[2] = {17.414814288302, 3.134331139477};
  // Rows 1, 6, 13 and 22 of the file are at these positions (cells in
  // order, members in file order).
  const int positions[4] = {0, 5, 12, 21};
  const double distances[2][4] = {{1.330726618556, 1.391941090708, 1.276714533480, 1.109053650641},
                                  {0.848528137424, 0.866025403784, 1.198957880828, 1.118033988750}};
  for (size_t k = 0; k < 2; ++k) {
    for (size_t g = 0; g < means[k].size(); ++g) EXPECT_NEAR(d[k].mean[g], means[k][g], 1e-11);
    EXPECT_NEAR(d[k].F, F[k], 1e-9);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(d[k].distance[static_cast<size_t>(positions[i])], distances[k][i], 1e-11);
    }
  }
}

// Random designs with missing values, empty cells and groups of one: each
// distance from the formula on the explicit distances, with any number of
// threads; the permuted F of an arrangement is that of the permuted residuals.
TEST(Dispersion, DistancesAreThoseOfTheExplicitFormula) {
  std::mt19937 rng(11);
  for (int k = 0; k < 4; ++k) {
    std::string text = "a\tb\tL1\tL2\tL3\tL4\tL5\n";
    const int n = 10 + 15 * k;
    for (int i = 0; i < n; ++i) {
      const unsigned a = rng() % 4;
      const unsigned b = a == 3 ? 0 : rng() % 3;  // level 3 of XA: one cell only
      text += "a" + std::to_string(a) + "\tb" + std::to_string(b);
      for (int l = 0; l < 5; ++l) text += rng() % 6 == 0 ? "\t?" : "\t" + std::to_string(rng() % 3);
      text += "\n";
    }
    text += "lone\tb9\t1\t2\t0\t1\t2\n";  // a group of one
    const Built b = build(text);
    const std::vector<Grouping> by = groupings(b.design);
    const std::vector<Dispersion> one = computeDispersions(b.design, b.loci, by, 1);
    const std::vector<Dispersion> two = computeDispersions(b.design, b.loci, by, 3);
    const DistanceTable dist = buildDistanceTable(b.loci);
    const int32_t N = b.design.individuals;
    for (size_t g = 0; g < by.size(); ++g) {
      EXPECT_EQ(one[g].distance, two[g].distance);
      for (int32_t x = 0; x < N; ++x) {
        double toGroup = 0;
        double within = 0;
        double size = 0;
        for (int32_t y = 0; y < N; ++y) {
          if (by[g].group[static_cast<size_t>(y)] != by[g].group[static_cast<size_t>(x)]) continue;
          size += 1;
          toGroup += dist.at(x, y);
          for (int32_t z = 0; z < N; ++z) {
            if (by[g].group[static_cast<size_t>(z)] == by[g].group[static_cast<size_t>(x)]) {
              within += dist.at(y, z);
            }
          }
        }
        const double squared = toGroup / size - within / (2 * size * size);
        EXPECT_NEAR(one[g].distance[static_cast<size_t>(x)], std::sqrt(std::fabs(squared)), 1e-12)
            << "data set " << k << ", grouping " << g << ", position " << x;
      }
    }
    // The F of permuted residuals: that of the residuals moved by hand.
    std::vector<int32_t> arrangement(static_cast<size_t>(N));
    for (int32_t x = 0; x < N; ++x) arrangement[static_cast<size_t>(x)] = N - 1 - x;
    std::vector<double> F(by.size());
    PermutedDispersions(by, one).F(arrangement.data(), F.data());
    for (size_t g = 0; g < by.size(); ++g) {
      Dispersion moved = one[g];
      for (int32_t x = 0; x < N; ++x) {
        moved.distance[static_cast<size_t>(x)] = one[g].residual[static_cast<size_t>(arrangement[static_cast<size_t>(x)])];
      }
      EXPECT_NEAR(F[g], dispersionF(moved, by[g]), 1e-9 * (1 + std::fabs(F[g]))) << g;
    }
  }
}

}  // namespace
}  // namespace tevrol

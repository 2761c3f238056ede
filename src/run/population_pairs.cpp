#include "run/population_pairs.h"

#include <algorithm>
#include <vector>

#include "base/fatal.h"
#include "permutation/pvalues.h"
#include "permutation/random.h"
#include "run/run.h"

namespace tevrol {

namespace {

size_t sz(int64_t value) {
  return static_cast<size_t>(value);
}

// Phi_ST of two sets analysed alone, from the sums of distances over the
// ordered pairs within each (wA, wB) and within both together (wAll).
double pairPhi(double wA, double nA, double wB, double nB, double wAll) {
  const double n = nA + nB;
  const double within = (wA / 2) / nA + (wB / 2) / nB;
  const double among = (wAll / 2) / n - within;
  const double msWithin = within / (n - 2);
  const double n0 = n - (nA * nA + nB * nB) / n;
  const double sigma2 = (among - msWithin) / n0;
  return sigma2 / (sigma2 + msWithin);
}

// The individuals' codes by position, a row each, L codes a row; a missing
// value is its locus's missing code.
template <typename Code>
class PairAnalysis {
 public:
  explicit PairAnalysis(const LocusCodes& loci)
      : width_(sz(loci.loci)), rows_(loci.positionRows<Code>()), missing_(width_) {
    for (size_t l = 0; l < width_; ++l) {
      missing_[l] = static_cast<Code>(loci.missingCode(static_cast<int32_t>(l)));
    }
  }

  // The distances of every pair of the members (positions) of the two
  // populations, first's members first: an m x m matrix.
  void distances(const std::vector<int32_t>& members, std::vector<int32_t>& out) const {
    const size_t m = members.size();
    out.assign(m * m, 0);
    for (size_t x = 0; x < m; ++x) {
      const Code* cx = rows_.data() + sz(members[x]) * width_;
      for (size_t y = x + 1; y < m; ++y) {
        const Code* cy = rows_.data() + sz(members[y]) * width_;
        int32_t d = 0;
        for (size_t l = 0; l < width_; ++l) {
          d += int{cx[l] != cy[l]} & int{cx[l] != missing_[l]} & int{cy[l] != missing_[l]};
        }
        out[x * m + y] = out[y * m + x] = d;
      }
    }
  }

 private:
  size_t width_;
  std::vector<Code> rows_;
  std::vector<Code> missing_;
};

// Sum of the distances over the ordered pairs of the chosen members.
int64_t withinChosen(const std::vector<int32_t>& d, size_t m, const std::vector<int32_t>& chosen) {
  int64_t sum = 0;
  for (size_t x = 0; x < chosen.size(); ++x) {
    const int32_t* row = d.data() + sz(chosen[x]) * m;
    for (size_t y = x + 1; y < chosen.size(); ++y) sum += row[chosen[y]];
  }
  return 2 * sum;
}

template <typename Code>
std::vector<PopulationPair> compareWith(const Design& design, const AmovaDesign& amova,
                                        const LocusCodes& loci, int32_t nperm, Random& random,
                                        const std::atomic<bool>* cancel) {
  const PairAnalysis<Code> analysis(loci);
  std::vector<PopulationPair> pairs;
  std::vector<int32_t> members;
  std::vector<int32_t> d;
  std::vector<int32_t> pool;
  std::vector<int32_t> chosen;
  std::vector<int64_t> rowSums;
  for (int32_t p = 0; p < amova.populations; ++p) {
    for (int32_t q = p + 1; q < amova.populations; ++q) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) fatalError("Interrupted");
      members.clear();
      for (const int32_t population : {p, q}) {
        const size_t cell = sz(amova.cellOf[sz(population)]);
        for (int32_t i = design.cellStart[cell]; i < design.cellStart[cell + 1]; ++i) {
          members.push_back(i);
        }
      }
      const auto nP = static_cast<int32_t>(amova.sizeOf[sz(p)]);
      const auto m = static_cast<int32_t>(members.size());
      analysis.distances(members, d);
      // Row sums over the pair: the sums of any split follow from the
      // smaller side's own pairs and its rows (W(rest) = W + W(S) - 2 R(S)).
      rowSums.assign(sz(m), 0);
      int64_t all = 0;
      for (int32_t x = 0; x < m; ++x) {
        for (int32_t y = 0; y < m; ++y) rowSums[sz(x)] += d[sz(x) * sz(m) + sz(y)];
        all += rowSums[sz(x)];
      }
      const bool firstSmaller = nP <= m - nP;
      const int32_t small = firstSmaller ? nP : m - nP;
      const auto split = [&](const std::vector<int32_t>& side) {
        const int64_t wSide = withinChosen(d, sz(m), side);
        int64_t r = 0;
        for (const int32_t x : side) r += rowSums[sz(x)];
        const int64_t wRest = all + wSide - 2 * r;
        const double nSide = small;
        const double nRest = m - small;
        return pairPhi(static_cast<double>(wSide), nSide, static_cast<double>(wRest), nRest,
                       static_cast<double>(all));
      };
      chosen.clear();
      for (int32_t x = 0; x < small; ++x) chosen.push_back(firstSmaller ? x : nP + x);
      PopulationPair pair;
      pair.first = p;
      pair.second = q;
      pair.individuals = m;
      pair.phiST = split(chosen);
      double above = 0;
      for (int32_t k = 0; k < nperm; ++k) {
        pool.resize(sz(m));
        for (int32_t x = 0; x < m; ++x) pool[sz(x)] = x;
        chosen.clear();
        random.drawWithoutReplacement(small, [&](int32_t i, int32_t j) {
          const int32_t drawn = pool[sz(j)];
          pool[sz(j)] = pool[sz(m - 1 - i)];
          chosen.push_back(drawn);
        });
        // A strict greater-than, as for F: ties count toward P.
        if (pair.phiST > split(chosen)) above += 1;
      }
      pair.test = factorTest(above, nperm);
      pairs.push_back(pair);
    }
  }
  std::vector<double> pValues;
  for (const PopulationPair& pair : pairs) pValues.push_back(pair.test.value.p);
  const std::vector<double> holm = holmAdjusted(pValues);
  const std::vector<double> bh = benjaminiHochbergAdjusted(pValues);
  for (size_t k = 0; k < pairs.size(); ++k) {
    pairs[k].holm = holm[k];
    pairs[k].bh = bh[k];
  }
  return pairs;
}

}  // namespace

std::vector<PopulationPair> comparePopulations(const Design& design, const AmovaDesign& amova,
                                               const LocusCodes& loci, int32_t nperm,
                                               Random& random, const std::atomic<bool>* cancel) {
  int32_t most = 0;
  for (const int32_t values : loci.valueCount) most = std::max(most, values);
  if (most <= 256) return compareWith<uint8_t>(design, amova, loci, nperm, random, cancel);
  return compareWith<uint32_t>(design, amova, loci, nperm, random, cancel);
}

}  // namespace tevrol

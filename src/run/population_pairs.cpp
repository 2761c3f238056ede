#include "run/population_pairs.h"

#include <algorithm>
#include <vector>

#include "base/fatal.h"
#include "base/threads.h"
#include "permutation/pvalues.h"
#include "permutation/random.h"
#include "run/run.h"

namespace tevrol {

namespace {

size_t sz(int64_t value) {
  return static_cast<size_t>(value);
}

// Divisions of a pair's individuals held at once.
constexpr int32_t kDivisionsAtOnce = 1 << 16;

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
int64_t withinChosen(const std::vector<int32_t>& d, size_t m, const int32_t* chosen,
                     int32_t count) {
  int64_t sum = 0;
  for (int32_t x = 0; x < count; ++x) {
    const int32_t* row = d.data() + sz(chosen[x]) * m;
    for (int32_t y = x + 1; y < count; ++y) sum += row[chosen[y]];
  }
  return 2 * sum;
}

// The pairs of populations in population order, grouped by their two sizes:
// one set of divisions serves every pair of a group.
struct SizeGroup {
  int32_t first = 0;   // sizes of the pair's first and second population
  int32_t second = 0;
  std::vector<size_t> pairs;  // indices into the pairs in population order
};

std::vector<SizeGroup> sizeGroups(const AmovaDesign& amova) {
  std::vector<SizeGroup> groups;
  size_t k = 0;
  for (int32_t p = 0; p < amova.populations; ++p) {
    for (int32_t q = p + 1; q < amova.populations; ++q, ++k) {
      const int32_t a = amova.sizeOf[sz(p)];
      const int32_t b = amova.sizeOf[sz(q)];
      auto at = std::find_if(groups.begin(), groups.end(),
                             [&](const SizeGroup& g) { return g.first == a && g.second == b; });
      if (at == groups.end()) at = groups.insert(groups.end(), SizeGroup{a, b, {}});
      at->pairs.push_back(k);
    }
  }
  return groups;
}

template <typename Code>
std::vector<PopulationPair> compareWith(const Design& design, const AmovaDesign& amova,
                                        const LocusCodes& loci, int32_t nperm, Random& random,
                                        int threads, const std::atomic<bool>* cancel) {
  const PairAnalysis<Code> analysis(loci);
  std::vector<PopulationPair> pairs;
  for (int32_t p = 0; p < amova.populations; ++p) {
    for (int32_t q = p + 1; q < amova.populations; ++q) {
      PopulationPair pair;
      pair.first = p;
      pair.second = q;
      pair.individuals = amova.sizeOf[sz(p)] + amova.sizeOf[sz(q)];
      pairs.push_back(pair);
    }
  }
  // What each thread works with: a pair's members, distances and row sums,
  // sized for the largest pair before any thread starts.
  struct Scratch {
    std::vector<int32_t> members;
    std::vector<int32_t> d;
    std::vector<int64_t> rowSums;
    std::vector<int32_t> side;
  };
  size_t largest = 0;
  for (const PopulationPair& pair : pairs) largest = std::max(largest, sz(pair.individuals));
  WorkerPool workers(std::max(1, threads));
  std::vector<Scratch> scratch(sz(workers.size()));
  for (Scratch& s : scratch) {
    s.members.reserve(largest);
    s.d.reserve(largest * largest);
    s.rowSums.reserve(largest);
    s.side.reserve(largest);
  }
  std::vector<int32_t> pool;
  std::vector<int32_t> divisions;
  std::atomic<bool> stopped{false};
  for (const SizeGroup& group : sizeGroups(amova)) {
    const int32_t m = group.first + group.second;
    // The members of the smaller side, first's members numbered first.
    const bool firstSmaller = group.first <= group.second;
    const int32_t small = firstSmaller ? group.first : group.second;
    // nperm divisions of the pair's m members, drawn once for the group: the
    // members of the smaller side in each. The pool stays a permutation of
    // 0 ... m - 1 from one division to the next. They are drawn a chunk at a
    // time, each chunk serving every pair of the group before the next is
    // drawn, so memory does not grow with nperm.
    pool.resize(sz(m));
    for (int32_t x = 0; x < m; ++x) pool[sz(x)] = x;
    std::vector<double> above(group.pairs.size(), 0);
    for (int32_t start = 0; start < nperm; start += kDivisionsAtOnce) {
      const int32_t count = std::min(kDivisionsAtOnce, nperm - start);
      divisions.clear();
      for (int32_t k = 0; k < count; ++k) {
        random.drawWithoutReplacement(small, [&](int32_t i, int32_t j) {
          const int32_t drawn = pool[sz(j)];
          pool[sz(j)] = pool[sz(m - 1 - i)];
          pool[sz(m - 1 - i)] = drawn;
          divisions.push_back(drawn);
        });
      }
      // The group's pairs on every thread; each pair's numbers are its own.
      std::atomic<size_t> next{0};
      workers.run([&](int t) {
        Scratch& s = scratch[sz(t)];
        for (size_t at = next++; at < group.pairs.size(); at = next++) {
          if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            stopped = true;
            return;
          }
          PopulationPair& pair = pairs[group.pairs[at]];
          s.members.clear();
          for (const int32_t population : {pair.first, pair.second}) {
            const size_t cell = sz(amova.cellOf[sz(population)]);
            for (int32_t i = design.cellStart[cell]; i < design.cellStart[cell + 1]; ++i) {
              s.members.push_back(i);
            }
          }
          analysis.distances(s.members, s.d);
          // The sums of any division follow from the smaller side's own pairs
          // and its rows' sums: W(rest) = W + W(side) - 2 R(side).
          s.rowSums.assign(sz(m), 0);
          int64_t all = 0;
          for (int32_t x = 0; x < m; ++x) {
            for (int32_t y = 0; y < m; ++y) s.rowSums[sz(x)] += s.d[sz(x) * sz(m) + sz(y)];
            all += s.rowSums[sz(x)];
          }
          const auto phiOf = [&](const int32_t* chosen) {
            const int64_t wSide = withinChosen(s.d, sz(m), chosen, small);
            int64_t r = 0;
            for (int32_t x = 0; x < small; ++x) r += s.rowSums[sz(chosen[x])];
            return pairPhi(static_cast<double>(wSide), small,
                           static_cast<double>(all + wSide - 2 * r), m - small,
                           static_cast<double>(all));
          };
          s.side.clear();
          for (int32_t x = 0; x < small; ++x) s.side.push_back(firstSmaller ? x : group.first + x);
          pair.phiST = phiOf(s.side.data());
          for (int32_t k = 0; k < count; ++k) {
            // A strict greater-than, as for F: ties count toward P.
            if (pair.phiST > phiOf(divisions.data() + sz(k) * sz(small))) above[at] += 1;
          }
        }
      });
      if (stopped) fatalError("Interrupted");
    }
    for (size_t at = 0; at < group.pairs.size(); ++at) {
      pairs[group.pairs[at]].test = factorTest(above[at], nperm);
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
                                               Random& random, int threads,
                                               const std::atomic<bool>* cancel) {
  int32_t most = 0;
  for (const int32_t values : loci.valueCount) most = std::max(most, values);
  if (most <= 256) return compareWith<uint8_t>(design, amova, loci, nperm, random, threads, cancel);
  return compareWith<uint32_t>(design, amova, loci, nperm, random, threads, cancel);
}

}  // namespace tevrol

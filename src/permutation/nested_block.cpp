/*
 * Counts how often the observed AMOVA statistics beat permuted ones. NestedBlock does this on the
 * engine's individual passes; free functions cover whole populations among groups (Phi_CT), rows
 * within samples (Phi_IS) and whole samples (Phi_SC, Phi_ST). Each draw removes entries from a
 * shrinking pool, and the entry at the pool's current last slot fills the taken slot. observe must
 * run before record, since record compares against observed_. The tests compare with a strict
 * greater-than, and each recomputes the observed statistic through the same steps as its
 * arrangements.
 */
#include "permutation/nested_block.h"

#include <algorithm>
#include <memory>

#include "base/threads.h"
#include "engine/engine.h"
#include "permutation/random.h"

namespace tevrol {

void NestedBlock::observe(const Design& design, const GroupSums& sums) {
  sums_ = amovaSums(design, sums);
  // The within-samples sum is not taken from the group sums; the value given at construction
  // replaces it.
  sums_.withinSamples = withinSamples_;
  observed_ = computeAmova(amova_, coefficients_, sums_);
}

void NestedBlock::evaluate(const Design& design, const GroupSums& sums, int type,
                           const int32_t*, double* values) const {
  // No value is written for type 0 passes or when samples are a level.
  if (type == 0 || amova_.hasSamples()) return;
  const AmovaStats stats = computeAmova(amova_, coefficients_, amovaSums(design, sums));
  // Type 1 passes yield Phi_SC and type 2 passes yield Phi_ST; record reads them by the same type.
  values[0] = type == 1 ? stats.phiSC : stats.phiST;
}

void NestedBlock::record(int32_t, int type, const double* values) {
  if (amova_.hasSamples()) return;
  // A strict greater-than, as for F: ties and not-a-numbers count toward P.
  if (type == 1 && observed_.phiSC > values[0]) aboveSC_ += 1;
  if (type == 2 && observed_.phiST > values[0]) aboveST_ += 1;
}

void drawPopulationGroups(const AmovaDesign& amova, Random& random, std::vector<int32_t>& pool,
                          std::vector<int32_t>& groupOf) {
  const auto P = static_cast<int32_t>(amova.populations);
  pool.resize(static_cast<size_t>(P));
  groupOf.resize(static_cast<size_t>(P));
  // The pool starts as the identity, so each draw yields a population index.
  for (int32_t p = 0; p < P; ++p) pool[static_cast<size_t>(p)] = p;
  random.drawWithoutReplacement(P, [&](int32_t i, int32_t j) {
    const int32_t drawn = pool[static_cast<size_t>(j)];
    // The pool's last live entry (at P - 1 - i after i draws) fills the taken slot, so later draws
    // see only populations not yet drawn.
    pool[static_cast<size_t>(j)] = pool[static_cast<size_t>(P - 1 - i)];
    // The i-th drawn population takes population i's design group, so every group keeps its number
    // of populations.
    groupOf[static_cast<size_t>(drawn)] = amova.groupOf[static_cast<size_t>(i)];
  });
}

double testPhiCT(const AmovaDesign& amova, const PopulationSums& populations,
                 const AmovaSums& observed, int32_t nperm, Random& random) {
  AmovaSums sums = observed;
  // The observed grouping's sums through the same steps as every arrangement's.
  sums.withinGroups = withinGroups(amova, populations, amova.groupOf);
  const AmovaStats stats = computeAmova(amova, amovaCoefficients(amova, amova.groupOf), sums);
  std::vector<int32_t> pool;
  std::vector<int32_t> groupOf;
  double above = 0;
  for (int32_t k = 0; k < nperm; ++k) {
    drawPopulationGroups(amova, random, pool, groupOf);
    sums.withinGroups = withinGroups(amova, populations, groupOf);
    const AmovaStats permuted = computeAmova(amova, amovaCoefficients(amova, groupOf), sums);
    // Ties and not-a-numbers are not counted here.
    if (stats.phiCT > permuted.phiCT) above += 1;
  }
  return above;
}

namespace {

size_t sz(int64_t value) {
  return static_cast<size_t>(value);
}

// Arrangements of whole samples drawn, then evaluated, this many a thread at
// once.
constexpr int32_t kSampleBatch = 64;

}  // namespace

void drawSampleRows(const AmovaDesign& amova, Random& random, std::vector<int32_t>& pool,
                    std::vector<int32_t>& localAt) {
  localAt.resize(sz(amova.individuals));
  for (size_t p = 0; p < sz(amova.populations); ++p) {
    const int32_t n = amova.sizeOf[p];
    // at points at the first position of population p's first sample, so entries are local row
    // numbers from 0 to n - 1.
    int32_t* at = localAt.data() + amova.sampleStart[sz(amova.firstSample[p])];
    pool.resize(sz(n));
    for (int32_t k = 0; k < n; ++k) pool[sz(k)] = k;
    random.drawWithoutReplacement(n, [&](int32_t i, int32_t j) {
      at[i] = pool[sz(j)];
      pool[sz(j)] = pool[sz(n - 1 - i)];
    });
  }
}

double testPhiIS(const AmovaDesign& amova, const PopulationDistances& distances,
                 const AmovaSums& observed, int32_t nperm, Random& random) {
  const AmovaCoefficients k = amovaCoefficients(amova, amova.groupOf);
  // Only the sum within samples changes; the observed one through the same
  // steps as every arrangement's.
  const auto withinSamples = [&](const std::vector<int32_t>* localAt) {
    double out = 0;
    for (int32_t p = 0; p < amova.populations; ++p) {
      // A null pointer is passed for the observed layout, with no rearrangement.
      const int32_t* at = localAt == nullptr
                              ? nullptr
                              : localAt->data() + amova.sampleStart[sz(amova.firstSample[sz(p)])];
      out += distances.withinSamples(p, at);
    }
    return out;
  };
  AmovaSums sums = observed;
  sums.withinSamples = withinSamples(nullptr);
  const double phi = computeAmova(amova, k, sums).phiIS;
  std::vector<int32_t> pool;
  std::vector<int32_t> localAt;
  double above = 0;
  for (int32_t pass = 0; pass < nperm; ++pass) {
    drawSampleRows(amova, random, pool, localAt);
    sums.withinSamples = withinSamples(&localAt);
    // Only withinSamples changes between passes; the coefficients and other sums stay observed.
    if (phi > computeAmova(amova, k, sums).phiIS) above += 1;
  }
  return above;
}

void drawWholeSamples(const AmovaDesign& amova, bool withinGroups, Random& random,
                      std::vector<int32_t>& pool, int32_t* cellAssignment) {
  // The pools: samples by group (one pool of groups when among all), then
  // by size.
  std::vector<std::vector<int32_t>> places;  // each pool's samples, in position order
  std::vector<std::pair<int64_t, int32_t>> keyed;
  for (int32_t p = 0; p < amova.populations; ++p) {
    const int64_t group = withinGroups ? amova.groupOf[sz(p)] : 0;
    for (int32_t s = amova.firstSample[sz(p)]; s < amova.firstSample[sz(p) + 1]; ++s) {
      // The key is group × (individuals + 1) + size. With individuals 10, group 1 size 4 gives 15
      // and group 2 size 1 gives 23. As long as no sample exceeds individuals rows, keys order
      // first by group, then by size.
      keyed.emplace_back(group * (int64_t{amova.individuals} + 1) + amova.sampleSize(s), s);
    }
  }
  // A stable sort keeps samples of equal key in ascending sample order, which is position order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (size_t k = 0; k < keyed.size(); ++k) {
    // A new pool starts whenever the key changes, so a pool holds samples of one group and one
    // size.
    if (k == 0 || keyed[k].first != keyed[k - 1].first) places.emplace_back();
    places.back().push_back(keyed[k].second);
  }
  for (const std::vector<int32_t>& place : places) {
    const auto n = static_cast<int32_t>(place.size());
    pool.assign(place.begin(), place.end());
    random.drawWithoutReplacement(n, [&](int32_t i, int32_t j) {
      const int32_t drawn = pool[sz(j)];
      pool[sz(j)] = pool[sz(n - 1 - i)];
      const int32_t to = amova.sampleStart[sz(place[sz(i)])];
      const int32_t from = amova.sampleStart[sz(drawn)];
      // Equal sizes within a pool let the whole drawn sample be copied into the place sample's
      // positions one to one.
      for (int32_t h = 0; h < amova.sampleSize(drawn); ++h) cellAssignment[to + h] = from + h;
    });
  }
}

std::array<double, 2> testWholeSamples(const Design& design, const AmovaDesign& amova,
                                       const Engine& engine, const AmovaSums& observed,
                                       int32_t nperm, Random& random, int threads) {
  const AmovaCoefficients k = amovaCoefficients(amova, amova.groupOf);
  AmovaSums sums = observed;
  const AmovaStats stats = computeAmova(amova, k, sums);
  // At least one worker is used even when threads is 0 or the engine's limit is lower.
  const int workers = std::max(1, std::min(threads, engine.threadLimit()));
  std::vector<std::unique_ptr<EngineScratch>> scratch;
  for (int t = 0; t < workers; ++t) scratch.push_back(engine.makeScratch());
  const size_t N = sz(design.individuals);
  const int32_t batch = kSampleBatch * workers;
  std::vector<int32_t> arrangements(sz(batch) * N);
  std::vector<int32_t> pool;
  std::array<double, 2> above{0, 0};
  for (int test = 0; test < 2; ++test) {
    const bool withinGroups = test == 0;
    // With one population per group Phi_SC is skipped and its count stays 0.
    if (withinGroups && amova.populations == amova.groups) continue;
    const int type = withinGroups ? 1 : 2;
    for (int32_t done = 0; done < nperm; done += batch) {
      const int32_t count = std::min(batch, nperm - done);
      for (int32_t a = 0; a < count; ++a) {
        // All arrangements of a batch are drawn serially from the one generator before evaluation,
        // so the draws do not depend on the thread count.
        drawWholeSamples(amova, withinGroups, random, pool, arrangements.data() + sz(a) * N);
      }
      // Whole counts of passes: the same sum in any order.
      std::vector<double> counted(sz(workers), 0);
      runOnThreads(workers, [&](int t) {
        // Worker t takes arrangements t, t + workers, and so on, each with its own scratch.
        for (int32_t a = t; a < count; a += workers) {
          const GroupSums& passSums =
              engine.sums(arrangements.data() + sz(a) * N, type, *scratch[sz(t)]);
          AmovaSums permuted = amovaSums(design, passSums);
          // Whole samples move with their rows, so the within-samples sum stays the observed one.
          permuted.withinSamples = observed.withinSamples;
          const AmovaStats s = computeAmova(amova, k, permuted);
          const double phi = withinGroups ? s.phiSC : s.phiST;
          if ((withinGroups ? stats.phiSC : stats.phiST) > phi) counted[sz(t)] += 1;
        }
      });
      // Per-thread counts are summed after the threads finish, so no count is shared while they
      // run.
      for (const double c : counted) above[sz(test)] += c;
    }
  }
  return above;
}

}  // namespace tevrol

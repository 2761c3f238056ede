/*
 * Turns each tested window of loci (one with at least two loci) into its own ANOVA and,
 * optionally, AMOVA statistics, both on the observed layout and in every permuted pass. A window's
 * sums come either from the run's own sums split by part, or from a separate engine built for that
 * window. observe() must run first: it fills the observed statistics that evaluate() copies and
 * compares against. evaluate() may run on several threads at once, so per-window counts are atomic
 * and engine scratch sets are lent from a mutex-guarded pool. record() appends each pass's
 * per-statistic maxima across windows in pass order, by type.
 */
#include "permutation/windows_block.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "permutation/arrangement.h"

namespace tevrol {

// One thread's working memory of every window's engine.
struct WindowsBlock::Scratches {
  // One scratch per entry of engines_, in the same order; it stays empty when sums come from
  // parts.
  std::vector<std::unique_ptr<EngineScratch>> of;
};

WindowsBlock::WindowsBlock(const Design& design, const LocusCodes& loci,
                           const std::vector<std::vector<int32_t>>& lociOf, bool fromParts,
                           int32_t nperm, const EngineModeRow* mode, const AmovaDesign* amova)
    : amova_(amova), fromParts_(fromParts), windows_(lociOf.size()) {
  if (amova_ != nullptr) coefficients_ = amovaCoefficients(*amova_, amova_->groupOf);
  int32_t part = 0;
  // Parts count only non-empty windows. For window sizes {3, 0, 1, 2}, tested_ is {0, 3} and
  // partOf_ is {0, 2}.
  for (size_t w = 0; w < lociOf.size(); ++w) {
    if (lociOf[w].size() >= 2) {
      tested_.push_back(static_cast<int32_t>(w));
      partOf_.push_back(part);
      // The window's loci exist only while its engine copies what it needs.
      if (!fromParts_)
        engines_.push_back(makeEngine(design, subsetLoci(loci, lociOf[w]), nperm, mode, 1));
    }
    if (!lociOf[w].empty()) ++part;
  }
  observed_.resize(tested_.size());
  // One counter for each tested window, permutation type and scan statistic.
  const size_t counts = tested_.size() * kPermutationTypes * kScanStatistics;
  above_ = std::make_unique<std::atomic<int32_t>[]>(counts);
  for (size_t k = 0; k < counts; ++k) above_[k].store(0, std::memory_order_relaxed);
  for (auto& type : maxima_) {
    for (std::vector<double>& m : type) m.reserve(static_cast<size_t>(nperm));
  }
}

WindowsBlock::~WindowsBlock() = default;

double WindowsBlock::statistic(const AnovaStats& anova, const AmovaStats& amova, int type,
                               ScanStatistic which) const {
  if (which == ScanFA) return anova.F[XA];
  if (which == ScanFB) return anova.F[XB];
  // Type 0 has no AMOVA statistic, so those scans stay not-a-number.
  if (amova_ == nullptr || type == 0) return std::nan("");
  return type == 1 ? amova.phiSC : amova.phiST;
}

const GroupSums& WindowsBlock::windowSums(size_t k, const GroupSums& sums,
                                          const int32_t* arrangement, int type,
                                          Scratches* scratches) const {
  if (fromParts_) return sums.parts[static_cast<size_t>(partOf_[k])];
  if (type == kAllSums) return engines_[k]->observedSums();
  return engines_[k]->sums(arrangement, type, *scratches->of[k]);
}

size_t WindowsBlock::testedIndex(size_t window) const {
  // tested_ is ascending because windows are pushed in index order, which lets a binary search
  // find a window's slot.
  const auto at = std::lower_bound(tested_.begin(), tested_.end(), static_cast<int32_t>(window));
  if (at == tested_.end() || *at != static_cast<int32_t>(window)) return SIZE_MAX;
  return static_cast<size_t>(at - tested_.begin());
}

const WindowObserved& WindowsBlock::observed(size_t window) const {
  static const WindowObserved untested;
  const size_t k = testedIndex(window);
  return k == SIZE_MAX ? untested : observed_[k];
}

void WindowsBlock::observe(const Design& design, const GroupSums& sums) {
  // The largest part index must have sums; otherwise sums.parts[partOf_[k]] would read past the
  // end.
  if (fromParts_ && !partOf_.empty() && sums.parts.size() <= static_cast<size_t>(partOf_.back())) {
    throw std::logic_error("the windows' sums are not the run's parts");
  }
  for (size_t k = 0; k < tested_.size(); ++k) {
    WindowObserved& o = observed_[k];
    o.tested = true;
    const GroupSums& own = windowSums(k, sums, nullptr, kAllSums, nullptr);
    // Fixed statistics are computed once here; evaluate() copies o.anova so each pass only
    // recomputes the parts that depend on the pass.
    computeFixedStats(o.anova, design);
    computePassStats(o.anova, design, own);
    if (amova_ != nullptr) o.amova = computeAmova(*amova_, coefficients_, amovaSums(design, own));
  }
}

std::unique_ptr<WindowsBlock::Scratches> WindowsBlock::takeScratches() const {
  {
    // The lock guards only the free list, so a new scratch set is built outside it.
    std::lock_guard<std::mutex> hold(scratchLock_);
    if (!freeScratches_.empty()) {
      std::unique_ptr<Scratches> taken = std::move(freeScratches_.back());
      freeScratches_.pop_back();
      return taken;
    }
  }
  auto made = std::make_unique<Scratches>();
  for (const auto& engine : engines_) made->of.push_back(engine->makeScratch());
  return made;
}

void WindowsBlock::giveBack(std::unique_ptr<Scratches> scratches) const {
  std::lock_guard<std::mutex> hold(scratchLock_);
  freeScratches_.push_back(std::move(scratches));
}

void WindowsBlock::evaluate(const Design& design, const GroupSums& sums, int type,
                            const int32_t* arrangement, double* values) const {
  // Engine scratch is written during sums(), so each concurrent call borrows its own set and
  // returns it at the end.
  std::unique_ptr<Scratches> scratches = fromParts_ ? nullptr : takeScratches();
  // With no tested window, or only not-a-number values, the pass's maximum stays minus infinity.
  for (size_t s = 0; s < kScanStatistics; ++s) values[s] = -std::numeric_limits<double>::infinity();
  AnovaStats anova;
  AmovaStats amova;
  for (size_t k = 0; k < tested_.size(); ++k) {
    const WindowObserved& o = observed_[k];
    const GroupSums& own = windowSums(k, sums, arrangement, type, scratches.get());
    anova = o.anova;
    computePassStats(anova, design, own);
    // For type 0, amova keeps an older value, but statistic() never reads it for that type.
    if (amova_ != nullptr && type != 0) {
      amova = computeAmova(*amova_, coefficients_, amovaSums(design, own));
    }
    for (size_t s = 0; s < kScanStatistics; ++s) {
      const auto which = static_cast<ScanStatistic>(s);
      const double permuted = statistic(anova, amova, type, which);
      // A strict greater-than, as in the main tests: ties and not-a-numbers
      // count toward P. The largest leaves out what is not a number.
      if (statistic(o.anova, o.amova, type, which) > permuted) {
        // With 3 types, window k = 1, type 2 and statistic s, the slot is (1·3 +
        // 2)·kScanStatistics + s.
        above_[(k * kPermutationTypes + static_cast<size_t>(type)) * kScanStatistics + s].fetch_add(
            1, std::memory_order_relaxed);
      }
      // A comparison with not-a-number is false, so such a value never becomes the maximum.
      if (permuted > values[s]) values[s] = permuted;
    }
  }
  if (scratches) giveBack(std::move(scratches));
}

// The loop calls this in pass order on one thread, so each list follows pass order within its
// type.
void WindowsBlock::record(int32_t, int type, const double* values) {
  for (size_t s = 0; s < kScanStatistics; ++s) {
    maxima_[static_cast<size_t>(type)][s].push_back(values[s]);
  }
}

double WindowsBlock::above(size_t window, int type, ScanStatistic statistic) const {
  const size_t k = testedIndex(window);
  // An untested window reports zero counts.
  if (k == SIZE_MAX) return 0;
  return above_[(k * kPermutationTypes + static_cast<size_t>(type)) * kScanStatistics +
                static_cast<size_t>(statistic)]
      .load(std::memory_order_relaxed);
}

}  // namespace tevrol

#include "permutation/windows_block.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "permutation/arrangement.h"

namespace tevrol {

// One thread's working memory of every window's engine.
struct WindowsBlock::Scratches {
  std::vector<std::unique_ptr<EngineScratch>> of;
};

WindowsBlock::WindowsBlock(const Design& design, const LocusCodes& loci,
                           const std::vector<std::vector<int32_t>>& lociOf, bool fromParts,
                           int32_t nperm, const EngineModeRow* mode, const AmovaDesign* amova)
    : amova_(amova), fromParts_(fromParts), observed_(lociOf.size()) {
  if (amova_ != nullptr) coefficients_ = amovaCoefficients(*amova_, amova_->groupOf);
  for (size_t w = 0; w < lociOf.size(); ++w) observed_[w].tested = lociOf[w].size() >= 2;
  if (!fromParts_) {
    engines_.resize(lociOf.size());
    for (size_t w = 0; w < lociOf.size(); ++w) {
      if (!observed_[w].tested) continue;
      // The window's loci exist only while its engine copies what it needs.
      engines_[w] = makeEngine(design, subsetLoci(loci, lociOf[w]), nperm, mode, 1);
    }
  }
  const size_t counts = lociOf.size() * kPermutationTypes * kScanStatistics;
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
  if (amova_ == nullptr || type == 0) return std::nan("");
  return type == 1 ? amova.phiSC : amova.phiST;
}

const GroupSums& WindowsBlock::windowSums(size_t w, const GroupSums& sums,
                                          const int32_t* arrangement, int type,
                                          Scratches* scratches) const {
  if (fromParts_) return sums.parts[w];
  if (type == kAllSums) return engines_[w]->observedSums();
  return engines_[w]->sums(arrangement, type, *scratches->of[w]);
}

void WindowsBlock::observe(const Design& design, const GroupSums& sums) {
  if (fromParts_ && sums.parts.size() != observed_.size()) {
    throw std::logic_error("the windows' sums are not the run's parts");
  }
  for (size_t w = 0; w < observed_.size(); ++w) {
    WindowObserved& o = observed_[w];
    if (!o.tested) continue;
    const GroupSums& own = windowSums(w, sums, nullptr, kAllSums, nullptr);
    computeFixedStats(o.anova, design);
    computePassStats(o.anova, design, own);
    if (amova_ != nullptr) o.amova = computeAmova(*amova_, coefficients_, amovaSums(design, own));
  }
}

std::unique_ptr<WindowsBlock::Scratches> WindowsBlock::takeScratches() const {
  {
    std::lock_guard<std::mutex> hold(scratchLock_);
    if (!freeScratches_.empty()) {
      std::unique_ptr<Scratches> taken = std::move(freeScratches_.back());
      freeScratches_.pop_back();
      return taken;
    }
  }
  auto made = std::make_unique<Scratches>();
  made->of.resize(engines_.size());
  for (size_t w = 0; w < engines_.size(); ++w) {
    if (engines_[w]) made->of[w] = engines_[w]->makeScratch();
  }
  return made;
}

void WindowsBlock::giveBack(std::unique_ptr<Scratches> scratches) const {
  std::lock_guard<std::mutex> hold(scratchLock_);
  freeScratches_.push_back(std::move(scratches));
}

void WindowsBlock::evaluate(const Design& design, const GroupSums& sums, int type,
                            const int32_t* arrangement, double* values) const {
  std::unique_ptr<Scratches> scratches = fromParts_ ? nullptr : takeScratches();
  for (size_t s = 0; s < kScanStatistics; ++s) values[s] = -std::numeric_limits<double>::infinity();
  AnovaStats anova;
  AmovaStats amova;
  for (size_t w = 0; w < observed_.size(); ++w) {
    const WindowObserved& o = observed_[w];
    if (!o.tested) continue;
    const GroupSums& own = windowSums(w, sums, arrangement, type, scratches.get());
    anova = o.anova;
    computePassStats(anova, design, own);
    if (amova_ != nullptr && type != 0) {
      amova = computeAmova(*amova_, coefficients_, amovaSums(design, own));
    }
    for (size_t s = 0; s < kScanStatistics; ++s) {
      const auto which = static_cast<ScanStatistic>(s);
      const double permuted = statistic(anova, amova, type, which);
      // A strict greater-than, as in the main tests: ties and not-a-numbers
      // count toward P. The largest leaves out what is not a number.
      if (statistic(o.anova, o.amova, type, which) > permuted) {
        above_[(w * kPermutationTypes + static_cast<size_t>(type)) * kScanStatistics + s]
            .fetch_add(1, std::memory_order_relaxed);
      }
      if (permuted > values[s]) values[s] = permuted;
    }
  }
  if (scratches) giveBack(std::move(scratches));
}

void WindowsBlock::record(int32_t, int type, const double* values) {
  for (size_t s = 0; s < kScanStatistics; ++s) {
    maxima_[static_cast<size_t>(type)][s].push_back(values[s]);
  }
}

double WindowsBlock::above(size_t window, int type, ScanStatistic statistic) const {
  return above_[(window * kPermutationTypes + static_cast<size_t>(type)) * kScanStatistics +
                static_cast<size_t>(statistic)]
      .load(std::memory_order_relaxed);
}

}  // namespace tevrol

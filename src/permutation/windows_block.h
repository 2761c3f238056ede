#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/amova.h"
#include "analysis/design.h"
#include "engine/engine.h"
#include "permutation/pass_block.h"

namespace tevrol {

struct EngineModeRow;

// The statistics a scan tests in each window: F of XA and F of XB in every
// type of pass, and with populations within groups Phi_SC (type 1) and
// Phi_ST (type 2) in the third place.
constexpr size_t kScanStatistics = 3;
enum ScanStatistic { ScanFA = 0, ScanFB = 1, ScanPhi = 2 };

// A window's numbers of the observed layout.
struct WindowObserved {
  bool tested = false;  // two loci or more
  AnovaStats anova;
  AmovaStats amova;  // with populations within groups
};

// Every window of a scan tested in the run's own passes: each window has an
// engine of its loci, so a pass finds the sums of every window from the same
// arrangement as the whole table's, and a window's numbers are those of a run
// on its loci alone with the same seed. Besides each window's count of
// passes its observed statistic beat, a pass yields the largest statistic
// of any window, from which the P values adjusted over all windows follow.
class WindowsBlock : public PassBlock {
 public:
  // lociOf: the loci of each window (indices of `loci`); a window of fewer
  // than two is not tested. fromParts: the run's engine is the parts engine
  // of the windows that hold a locus (makePartsEngine, in window order),
  // whose sums hold every such window's;
  // otherwise each window gets an engine here, of the run's mode (nullptr:
  // each window's cheapest). amova: the populations within groups, or nullptr.
  WindowsBlock(const Design& design, const LocusCodes& loci,
               const std::vector<std::vector<int32_t>>& lociOf, bool fromParts, int32_t nperm,
               const EngineModeRow* mode, const AmovaDesign* amova);
  ~WindowsBlock() override;

  bool needsCrossSums() const override { return false; }
  size_t valuesPerPass() const override { return kScanStatistics; }
  void observe(const Design& design, const GroupSums& sums) override;
  void evaluate(const Design& design, const GroupSums& sums, int type, const int32_t* arrangement,
                double* values) const override;
  void record(int32_t pass, int type, const double* values) override;

  size_t windows() const { return windows_; }
  // A window's observed numbers (tested false for a window of fewer than two loci).
  const WindowObserved& observed(size_t window) const;
  // Passes of `type` in which the window's observed statistic was greater.
  double above(size_t window, int type, ScanStatistic statistic) const;
  // The largest statistic over the tested windows in each pass of `type`, in
  // pass order; -infinity where no window had one.
  const std::vector<double>& maxima(int type, ScanStatistic statistic) const {
    return maxima_[static_cast<size_t>(type)][statistic];
  }

 private:
  struct Scratches;
  std::unique_ptr<Scratches> takeScratches() const;
  void giveBack(std::unique_ptr<Scratches> scratches) const;
  double statistic(const AnovaStats& anova, const AmovaStats& amova, int type,
                   ScanStatistic which) const;
  // The sums of the k-th tested window in this pass: the parts engine's, or
  // its own engine's.
  const GroupSums& windowSums(size_t k, const GroupSums& sums, const int32_t* arrangement, int type,
                              Scratches* scratches) const;
  // Where the tested window `window` is among the tested ones; npos: not tested.
  size_t testedIndex(size_t window) const;

  const AmovaDesign* amova_;
  AmovaCoefficients coefficients_;
  bool fromParts_;
  size_t windows_ = 0;
  // The tested windows alone (two loci or more), in window order: their
  // numbers, their parts among the parts engine's (windows with a locus),
  // or their own engines.
  std::vector<int32_t> tested_;
  std::vector<int32_t> partOf_;
  std::vector<std::unique_ptr<Engine>> engines_;
  std::vector<WindowObserved> observed_;
  // Counts updated by the evaluating threads: whole numbers, so their order
  // does not matter. [tested window][type][statistic].
  std::unique_ptr<std::atomic<int32_t>[]> above_;
  std::array<std::array<std::vector<double>, kScanStatistics>, 3> maxima_;
  mutable std::mutex scratchLock_;
  mutable std::vector<std::unique_ptr<Scratches>> freeScratches_;
};

}  // namespace tevrol

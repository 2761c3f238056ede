/*
 * Splits the loci into parts, builds one engine for each non-empty part over only that part's
 * loci, and adds the parts' group sums into one result. The constructor keeps the smallest thread
 * limit any part engine allows and the sum of their pass times. It takes its mode from the first
 * part engine, then from the given mode, then from the first entry of engineModes(). Each scratch
 * holds one scratch per part engine, and computeSums fills both the totals and a kept copy of
 * every part's sums.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace tevrol {

using engine_detail::sz;

// Each thread's working memory of every part's engine.
class PartsScratch : public EngineScratch {
 public:
  std::vector<std::unique_ptr<EngineScratch>> of;
};

class PartsEngine : public Engine {
 public:
  PartsEngine(const Design& design, const LocusCodes& loci,
              const std::vector<std::vector<int32_t>>& parts, int32_t nperm,
              const EngineModeRow* mode, int threads)
      : Engine(design, loci) {
    // The limit starts at the requested thread count, never below 1, and can only fall to what
    // each part engine allows.
    threadLimit_ = std::max(threads, 1);
    for (const std::vector<int32_t>& part : parts) {
      if (part.empty()) {
        // A null entry keeps engine index w equal to part index w, so own.of[w] and sums.parts[w]
        // line up with the parts.
        engines_.push_back(nullptr);
        continue;
      }
      // The part's loci are needed only while its engine copies them.
      engines_.push_back(makeEngine(design, subsetLoci(loci, part), nperm, mode, threads));
      const Engine& made = *engines_.back();
      threadLimit_ = std::min(threadLimit_, made.threadLimit());
      passNanoseconds_ += made.passNanoseconds();
      if (mode_ == nullptr) mode_ = &made.mode();
    }
    if (mode_ == nullptr) mode_ = mode != nullptr ? mode : &engineModes().front();
    observe();
  }

 protected:
  std::unique_ptr<EngineScratch> createScratch() const override {
    auto scratch = std::make_unique<PartsScratch>();
    GroupSums empty;
    // Each part's kept sums are sized here, once; computeSums copies into them without resizing,
    // so each part engine must return vectors of these sizes.
    empty.cell.assign(design_.cellSize.size(), 0);
    empty.levelA.assign(sz(design_.levelsA), 0);
    empty.levelB.assign(sz(design_.levelsB), 0);
    scratch->sums.parts.assign(engines_.size(), empty);
    for (const auto& engine : engines_) {
      scratch->of.push_back(engine ? engine->makeScratch() : nullptr);
    }
    return scratch;
  }

  void computeSums(const int32_t* cellAssignment, bool wantA, bool wantB,
                   EngineScratch& scratch) const override {
    auto& own = static_cast<PartsScratch&>(scratch);
    GroupSums& out = own.sums;
    // The type whose sums are wanted (every one for the observed layout).
    const int type = wantA && wantB ? 2 : wantA ? 0 : 1;
    std::fill(out.cell.begin(), out.cell.end(), 0);
    // Cell totals are always rebuilt, but an unwanted level vector keeps whatever it held from an
    // earlier call.
    if (wantA) std::fill(out.levelA.begin(), out.levelA.end(), 0);
    if (wantB) std::fill(out.levelB.begin(), out.levelB.end(), 0);
    const auto add = [](std::vector<double>& to, const std::vector<double>& from) {
      for (size_t k = 0; k < to.size(); ++k) to[k] += from[k];
    };
    for (size_t w = 0; w < engines_.size(); ++w) {
      if (!engines_[w]) continue;
      const GroupSums& part = engines_[w]->sums(cellAssignment, type, *own.of[w]);
      GroupSums& kept = out.parts[w];
      kept.total = part.total;
      std::copy(part.cell.begin(), part.cell.end(), kept.cell.begin());
      std::copy(part.levelA.begin(), part.levelA.end(), kept.levelA.begin());
      std::copy(part.levelB.begin(), part.levelB.end(), kept.levelB.begin());
      add(out.cell, part.cell);
      if (wantA) add(out.levelA, part.levelA);
      if (wantB) add(out.levelB, part.levelB);
    }
  }

 private:
  std::vector<std::unique_ptr<Engine>> engines_;  // nullptr: an empty part
};

std::unique_ptr<Engine> makePartsEngine(const Design& design, const LocusCodes& loci,
                                        const std::vector<std::vector<int32_t>>& parts,
                                        int32_t nperm, const EngineModeRow* mode, int threads) {
  return std::make_unique<PartsEngine>(design, loci, parts, nperm, mode, threads);
}

}  // namespace tevrol

#include "permutation/pass_loop.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "base/fatal.h"
#include "base/threads.h"
#include "engine/engine.h"
#include "permutation/arrangement.h"
#include "permutation/random.h"

namespace tevrol {

namespace {

// Memory for the arrangements of one batch, and the most passes in one.
constexpr size_t kBatchBytes = size_t{32} << 20;
constexpr int32_t kMaxBatch = 256;
// Passes shorter than this (estimated) run on one thread: handing a batch of
// them to others costs more than it saves.
constexpr double kSharedPassNanoseconds = 2000;

int threadsFor(const Engine& engine, int threads, bool shareShortPasses) {
  if (!shareShortPasses && engine.passNanoseconds() < kSharedPassNanoseconds) return 1;
  return std::max(1, std::min(threads, engine.threadLimit()));
}

size_t sz(int32_t value) {
  return static_cast<size_t>(value);
}

bool cancelled(const PassLoop& loop) {
  return loop.cancel != nullptr && loop.cancel->load(std::memory_order_relaxed);
}

struct Batch {
  int32_t firstPass = 0;
  int32_t count = 0;
  std::vector<int32_t> indices;  // count x N: the pool indices drawn for each pass
  std::vector<AnovaStats> stats;
  // The blocks' numbers of pass firstPass + i at i * blockValues + the
  // block's offset.
  std::vector<double> blockValues;
};

// What each evaluating thread owns: room for the arrangements the engine
// takes at once.
struct Worker {
  std::unique_ptr<EngineScratch> scratch;
  std::vector<int32_t> pool;
  std::vector<std::vector<int32_t>> cellAssignments;
  std::vector<const int32_t*> assignmentOf;
  std::vector<int> types;
};

class BatchRunner {
 public:
  BatchRunner(const PassLoop& loop, const Engine& engine, int threads)
      : loop_(loop),
        engine_(engine),
        arrangements_(loop.design),
        n_(static_cast<size_t>(loop.design.individuals)),
        pool_(threadsFor(engine, threads, loop.shareShortPasses)) {
    const size_t fit = kBatchBytes / (n_ * sizeof(int32_t) + 1);
    perBatch_ = static_cast<int32_t>(std::clamp<size_t>(fit, 1, kMaxBatch));
    for (const PassBlock* block : loop.blocks) {
      blockOffsets_.push_back(valuesPerPass_);
      valuesPerPass_ += block->valuesPerPass();
    }
    for (Batch& batch : batches_) {
      batch.indices.resize(static_cast<size_t>(perBatch_) * n_);
      batch.stats.assign(static_cast<size_t>(perBatch_), loop.stats);
      batch.blockValues.resize(static_cast<size_t>(perBatch_) * valuesPerPass_);
    }
    const auto k = static_cast<size_t>(engine.batchLimit());
    for (int t = 0; t < pool_.size(); ++t) {
      Worker worker{engine.makeScratch(), std::vector<int32_t>(n_),
                    std::vector<std::vector<int32_t>>(k, std::vector<int32_t>(n_)),
                    std::vector<const int32_t*>(k), std::vector<int>(k)};
      for (size_t j = 0; j < k; ++j) worker.assignmentOf[j] = worker.cellAssignments[j].data();
      workers_.push_back(std::move(worker));
    }
  }

  // The type of a pass and the number of passes.
  int typeOf(int32_t pass) const {
    return loop_.onlyType >= 0 ? loop_.onlyType : pass % kPermutationTypes;
  }
  int32_t passes() const {
    return loop_.onlyType >= 0 ? loop_.nperm : kPermutationTypes * loop_.nperm;
  }

  void run() {
    const int32_t passes = this->passes();
    int which = 0;
    draw(batches_[which], 0);
    while (batches_[which].count > 0) {
      Batch& current = batches_[which];
      Batch& next = batches_[1 - which];
      next.count = 0;
      std::atomic<int32_t> nextSlot{0};
      const int32_t following = current.firstPass + current.count;
      // This thread draws the next batch, then joins in evaluating this one.
      pool_.run([&](int t) {
        if (t == 0 && following < passes) draw(next, following);
        evaluateBatch(current, nextSlot, workers_[static_cast<size_t>(t)]);
      });
      if (cancelled(loop_)) fatalError("Interrupted");
      record(current);
      which = 1 - which;
    }
  }

 private:
  void draw(Batch& batch, int32_t firstPass) {
    const int32_t passes = this->passes();
    batch.firstPass = firstPass;
    batch.count = std::min(perBatch_, passes - firstPass);
    for (int32_t i = 0; i < batch.count; ++i) {
      arrangements_.drawIndices(typeOf(firstPass + i), loop_.random,
                                batch.indices.data() + static_cast<size_t>(i) * n_);
    }
  }

  // Threads take the engine's batchLimit() passes at a time.
  void evaluateBatch(Batch& batch, std::atomic<int32_t>& nextSlot, Worker& worker) const {
    const int32_t k = engine_.batchLimit();
    for (int32_t first = nextSlot.fetch_add(k); first < batch.count && !cancelled(loop_);
         first = nextSlot.fetch_add(k)) {
      const int32_t count = std::min(k, batch.count - first);
      for (int32_t j = 0; j < count; ++j) {
        const int32_t i = first + j;
        worker.types[sz(j)] = typeOf(batch.firstPass + i);
        arrangements_.applyIndices(worker.types[sz(j)], batch.indices.data() + sz(i) * n_,
                                   worker.pool.data(), worker.cellAssignments[sz(j)].data());
      }
      const GroupSums* sums =
          k == 1 ? &engine_.sums(worker.assignmentOf[0], worker.types[0], *worker.scratch)
                 : engine_.sums(worker.assignmentOf.data(), worker.types.data(), count,
                                *worker.scratch);
      for (int32_t j = 0; j < count; ++j) {
        const int32_t i = first + j;
        computePassStats(batch.stats[sz(i)], loop_.design, sums[j]);
        double* values = batch.blockValues.data() + sz(i) * valuesPerPass_;
        for (size_t b = 0; b < loop_.blocks.size(); ++b) {
          loop_.blocks[b]->evaluate(loop_.design, sums[j], worker.types[sz(j)],
                                    worker.assignmentOf[sz(j)], values + blockOffsets_[b]);
        }
      }
    }
  }

  void record(const Batch& batch) const {
    for (int32_t i = 0; i < batch.count; ++i) {
      const int32_t pass = batch.firstPass + i;
      const AnovaStats& stats = batch.stats[static_cast<size_t>(i)];
      if (loop_.onPass) loop_.onPass(pass, stats);
      recordPassOfType(loop_.counts, typeOf(pass), stats);
      const double* values = batch.blockValues.data() + static_cast<size_t>(i) * valuesPerPass_;
      for (size_t b = 0; b < loop_.blocks.size(); ++b) {
        loop_.blocks[b]->record(pass, typeOf(pass), values + blockOffsets_[b]);
      }
    }
  }

  const PassLoop& loop_;
  const Engine& engine_;
  Arrangements arrangements_;
  size_t n_;
  int32_t perBatch_ = 1;
  std::vector<size_t> blockOffsets_;  // of each block's numbers within a pass's
  size_t valuesPerPass_ = 0;
  Batch batches_[2];
  std::vector<Worker> workers_;
  WorkerPool pool_;  // last: its threads stop before what they work on goes
};

}  // namespace

bool needsCrossSums(const std::vector<PassBlock*>& blocks) {
  for (const PassBlock* block : blocks) {
    if (block->needsCrossSums()) return true;
  }
  return false;
}

void runEngineLoop(const PassLoop& loop, const Engine& engine, int threads) {
  if (needsCrossSums(loop.blocks) && !engine.crossSums()) {
    throw std::logic_error("a block needs an engine of sums between levels");
  }
  computePassStats(loop.stats, loop.design, engine.observedSums());
  for (PassBlock* block : loop.blocks) block->observe(loop.design, engine.observedSums());
  if (loop.onPass) loop.onPass(-1, loop.stats);
  if (loop.onObserved) loop.onObserved(loop.stats);
  recordObserved(loop.counts, loop.stats);
  BatchRunner(loop, engine, threads).run();
}

}  // namespace tevrol

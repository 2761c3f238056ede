#include "permutation/pass_loop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "base/fatal.h"
#include "base/threads.h"
#include "engine/engine.h"
#include "permutation/arrangement.h"
#include "permutation/random.h"

namespace tevrol {

namespace {

// Memory for the draws of the batches at hand, and the most passes in one.
constexpr double kBatchBytes = 64 << 20;
constexpr int32_t kMaxBatch = 256;
constexpr double kSmallBatchBytes = 8 << 20;
// Passes shorter than this (estimated) run on one thread: handing a batch of
// them to others costs more than it saves.
constexpr double kSharedPassNanoseconds = 2000;
// Draws whose generator states one thread fills at a time.
constexpr int64_t kFillChunk = int64_t{1} << 16;

int threadsFor(const Engine& engine, int threads, bool shareShortPasses) {
  if (!shareShortPasses && engine.passNanoseconds() < kSharedPassNanoseconds) return 1;
  return std::max(1, std::min(threads, engine.threadLimit()));
}

// How the passes are laid out in batches: whether drawing is split, the
// passes of a batch, and how many of them a thread takes at a time.
struct BatchLayout {
  bool split = false;
  int32_t perBatch = 1;
  int32_t perGroup = 1;
};

// The passes of a batch of `bytesPerDraw` bytes a draw, `batches` of them
// at a time: within kBatchBytes; where N is small, no more memory than
// kMaxBatch passes drawn one after the other hold (two batches of one
// number a draw), or than a few megabytes, as fewer passes a batch would
// cost more rounds.
int32_t passesPerBatch(double bytesPerDraw, double batches, double n) {
  const double perPass = batches * bytesPerDraw * n + 1;
  const double fit = std::floor(kBatchBytes / perPass);
  const double most = std::max(std::floor(kMaxBatch * 2.0 * 4.0 / (batches * bytesPerDraw)),
                               std::min(double{kMaxBatch}, std::floor(kSmallBatchBytes / perPass)));
  return static_cast<int32_t>(std::clamp(fit, 1.0, most));
}

// Drawing a pass one draw after the other takes about this long a draw.
// Split over threads, the draws cost more in all (the states are written
// out and read again) but less on the drawing thread: worth it where that
// thread's drawing would take at least half as long as evaluating a pass,
// and where a batch still gives each thread two passes (otherwise the
// drawing thread waits on its share of the evaluations).
constexpr double kDrawNanoseconds = 5.5;
constexpr double kSplitDrawShare = 0.5;

BatchLayout layOutBatches(const Engine& engine, size_t individuals, int threads) {
  const auto n = static_cast<double>(individuals);
  BatchLayout layout;
  const int32_t split = passesPerBatch(8, 3, n);
  layout.split = threads > 1 &&
                 kDrawNanoseconds * n >= kSplitDrawShare * engine.passNanoseconds() &&
                 split >= 2 * threads;
  layout.perBatch = layout.split ? split : passesPerBatch(4, 2, n);
  // Each thread takes up to the engine's batch of passes at a time, fewer
  // where a batch would not give every thread one.
  layout.perGroup = std::clamp(layout.perBatch / threads, 1, engine.batchLimit());
  return layout;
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
  // count x N: the generator's outputs for each pass; while drawing is
  // split over threads, first the states1 of those draws.
  std::vector<int32_t> outputs;
  std::vector<int32_t> states2;  // split drawing: the draws' states2
  std::atomic<int64_t> nextChunk{0};  // split drawing: the next chunk of states to fill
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

// Runs the passes in batches. With one thread, a batch is drawn and then
// evaluated. With more, drawing is split (Random::fillStates, shuffle): in
// each round, this thread runs the generator's serial chain for the next
// batch while every thread fills the generator states of the batch after
// it and then evaluates this one.
class BatchRunner {
 public:
  BatchRunner(const PassLoop& loop, const Engine& engine, int threads)
      : loop_(loop),
        engine_(engine),
        arrangements_(loop.design),
        n_(static_cast<size_t>(loop.design.individuals)),
        pool_(threadsFor(engine, threads, loop.shareShortPasses)),
        layout_(layOutBatches(engine, n_, pool_.size())) {
    const size_t batches = layout_.split ? 3 : 2;
    for (const PassBlock* block : loop.blocks) {
      blockOffsets_.push_back(valuesPerPass_);
      valuesPerPass_ += block->valuesPerPass();
    }
    for (size_t i = 0; i < batches; ++i) {
      Batch& batch = batches_[i];
      batch.outputs.resize(sz(layout_.perBatch) * n_);
      if (layout_.split) batch.states2.resize(sz(layout_.perBatch) * n_);
      batch.stats.assign(sz(layout_.perBatch), loop.stats);
      batch.blockValues.resize(sz(layout_.perBatch) * valuesPerPass_);
    }
    const auto k = static_cast<size_t>(layout_.perGroup);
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
    // Split drawing starts from the generators' states, which the first
    // draw of one seed does not have (Random::prepare).
    if (layout_.split && loop_.random.prepare()) {
      runSplit();
    } else {
      runSerial();
    }
  }

 private:
  void runSerial() {
    int which = 0;
    layOut(batches_[which], 0);
    drawSerially(batches_[which]);
    while (batches_[which].count > 0) {
      Batch& current = batches_[which];
      Batch& next = batches_[1 - which];
      std::atomic<int32_t> nextSlot{0};
      layOut(next, current.firstPass + current.count);
      pool_.run([&](int t) {
        if (t == 0) drawSerially(next);
        evaluateBatch(current, nextSlot, workers_[sz(t)]);
      });
      if (cancelled(loop_)) fatalError("Interrupted");
      record(current);
      which = 1 - which;
    }
  }

  void runSplit() {
    start_ = loop_.random.generatorStates();
    Batch* ring[3] = {&batches_[0], &batches_[1], &batches_[2]};
    layOut(*ring[0], 0);
    layOut(*ring[1], ring[0]->count);
    pool_.run([&](int) {
      fillStates(*ring[0]);
      fillStates(*ring[1]);
    });
    shuffle(*ring[0]);
    while (ring[0]->count > 0) {
      Batch& current = *ring[0];
      Batch& next = *ring[1];
      Batch& after = *ring[2];
      std::atomic<int32_t> nextSlot{0};
      layOut(after, next.firstPass + next.count);
      pool_.run([&](int t) {
        if (t == 0) shuffle(next);
        fillStates(after);
        evaluateBatch(current, nextSlot, workers_[sz(t)]);
      });
      if (cancelled(loop_)) fatalError("Interrupted");
      record(current);
      ring[0] = &next;
      ring[1] = &after;
      ring[2] = &current;
    }
  }

  // The passes of a batch from firstPass on (none past the last).
  void layOut(Batch& batch, int32_t firstPass) const {
    batch.firstPass = firstPass;
    batch.count = std::max(0, std::min(layout_.perBatch, passes() - firstPass));
    batch.nextChunk.store(0, std::memory_order_relaxed);
  }

  int64_t draws(const Batch& batch) const {
    return static_cast<int64_t>(batch.count) * static_cast<int64_t>(n_);
  }

  void drawSerially(Batch& batch) const { loop_.random.outputs(draws(batch), batch.outputs.data()); }

  // Every pass draws N deviates, so the batch's draws are those from
  // firstPass x N on after the loop's first.
  void fillStates(Batch& batch) const {
    const int64_t total = draws(batch);
    const int64_t first = static_cast<int64_t>(batch.firstPass) * static_cast<int64_t>(n_);
    for (int64_t from = batch.nextChunk.fetch_add(1) * kFillChunk; from < total;
         from = batch.nextChunk.fetch_add(1) * kFillChunk) {
      const int64_t count = std::min(kFillChunk, total - from);
      Random::fillStates(Random::jump(start_, first + from), count, batch.outputs.data() + from,
                         batch.states2.data() + from);
    }
  }

  void shuffle(Batch& batch) const {
    loop_.random.shuffle(batch.outputs.data(), batch.states2.data(), draws(batch),
                         batch.outputs.data());
  }

  // Threads take the engine's batchLimit() passes at a time.
  void evaluateBatch(Batch& batch, std::atomic<int32_t>& nextSlot, Worker& worker) const {
    const int32_t k = layout_.perGroup;
    for (int32_t first = nextSlot.fetch_add(k); first < batch.count && !cancelled(loop_);
         first = nextSlot.fetch_add(k)) {
      const int32_t count = std::min(k, batch.count - first);
      for (int32_t j = 0; j < count; ++j) {
        const int32_t i = first + j;
        worker.types[sz(j)] = typeOf(batch.firstPass + i);
        arrangements_.applyOutputs(worker.types[sz(j)], batch.outputs.data() + sz(i) * n_,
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
  std::vector<size_t> blockOffsets_;  // of each block's numbers within a pass's
  size_t valuesPerPass_ = 0;
  Batch batches_[3];
  std::vector<Worker> workers_;
  Random::GeneratorStates start_;  // split drawing: the generators' states at the loop's start
  WorkerPool pool_;  // its threads stop before what they work on goes
  BatchLayout layout_;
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

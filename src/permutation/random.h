#pragma once

#include <cstdint>
#include <memory>

namespace tevrol {

// L'Ecuyer's combined multiplicative congruential generator (moduli
// 2147483563 and 2147483399, combined by subtraction) with a 32-entry
// Bays-Durham shuffle table. Its output depends on the seed alone, so a seed
// reproduces a run exactly. One instance serves a whole run.
class Random {
 public:
  // Seeds from the clock: the negated seconds since 1970, taken modulo 2^31 so
  // that the seed is never positive (also after 2038).
  Random();
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;

  // Stores the seed; the next draw rebuilds the shuffle table from it. A
  // positive seed is a fatal run-time error.
  void setSeed(int32_t seed);
  int32_t getSeed() const { return seed_; }

  // Next deviate in [1/2147483563, 0.9999999999999997]: never 0, never 1.
  double uniform() {
    if (state1_ <= 0) initializeTable();
    return step(state1_, state2_, shuffleOut_, table_.get());
  }

  // Uniform integer in lo ... hi, both included; always draws one deviate.
  int32_t uniformInt(int32_t lo, int32_t hi) {
    const int32_t range = hi - lo + 1;
    const double x = static_cast<double>(range) * uniform();
    return lo + static_cast<int32_t>(x);
  }

  // The draws of a pool emptied without replacement: for i = 0 ... count - 1,
  // take(i, j) with j = uniformInt(0, count - i - 1). The same deviates as
  // that many calls of uniformInt (forEachOutput).
  template <typename Take>
  void drawWithoutReplacement(int32_t count, Take&& take) {
    forEachOutput(count, [&](int64_t i, int32_t output) {
      const double x = static_cast<double>(count - i) * deviateOf(output);
      take(static_cast<int32_t>(i), static_cast<int32_t>(x));
    });
  }

  // Drawing in three steps, so that only the middle one runs one draw after
  // the other. The two congruential generators advance by themselves, so
  // their states for any stretch of draws can be had at once and on any
  // thread (fillStates); the shuffle table alone links a draw to the one
  // before (shuffle); and a draw's deviate follows from its output alone
  // (deviateOf).
  struct GeneratorStates {
    int32_t state1 = 0;
    int32_t state2 = 0;
  };
  // Builds the shuffle table if the next draw would (the first after
  // seeding), so that every draw from here on is a plain step: true. False,
  // and nothing done, before the first draw of the seed -2147483563: its
  // first generator starts at its modulus, so at 0, and so does the table;
  // that draw is made from them, and the next rebuilds the table as the
  // seed 0 would. uniform() and outputs() draw it so; fillStates cannot.
  bool prepare() {
    if (state1_ == -kM1) return false;
    if (state1_ <= 0) initializeTable();
    return true;
  }
  // The outputs of the next `count` draws, one after the other.
  void outputs(int64_t count, int32_t* output) {
    forEachOutput(count, [output](int64_t i, int32_t out) { output[i] = out; });
  }
  // The generators' states now (after prepare() returned true).
  GeneratorStates generatorStates() const { return {state1_, state2_}; }
  // The states `steps` draws after `from`.
  static GeneratorStates jump(GeneratorStates from, int64_t steps);
  // The states of the `count` draws after `from`: draw i leaves state1[i]
  // and state2[i]. Independent stretches of the stream may be filled by
  // several threads at once.
  static void fillStates(GeneratorStates from, int64_t count, int32_t* state1, int32_t* state2);
  // Makes `count` draws whose generator states fillStates gave, in order,
  // after prepare() returned true: output[i] is draw i's output (output may be state1).
  // The generator is left as if uniform() had drawn them.
  void shuffle(const int32_t* state1, const int32_t* state2, int64_t count, int32_t* output);
  // The deviate of a draw's output, as uniform() returns it.
  static double deviateOf(int32_t output) {
    const double t = output * kScale;
    return t > kTop ? kTop : t;
  }

  // out / kSlotWidth for outputs below 2^31 (kSlotWidth is 2^26 - 2, and
  // no output is negative): the quotient is out / 2^26 or one more, and
  // a shift, an add and a shift find which, in fewer cycles than a
  // division by a constant. Public for the tests.
  static uint32_t slotOf(int32_t out) {
    static_assert(kSlotWidth == (1 << 26) - 2, "slot width");
    const auto o = static_cast<uint32_t>(out);
    return (o + 2 * (o >> 26) + 2) >> 26;
  }

  // Raw state, for tests that check the generator step by step.
  int32_t state1() const { return state1_; }
  int32_t state2() const { return state2_; }
  int32_t shuffleOut() const { return shuffleOut_; }

 private:
  static constexpr int32_t kM1 = 2147483563;
  static constexpr int32_t kA1 = 40014;
  static constexpr int32_t kQ1 = 53668;  // kM1 / kA1
  static constexpr int32_t kR1 = 12211;  // kM1 % kA1
  static constexpr int32_t kM2 = 2147483399;
  static constexpr int32_t kA2 = 40692;
  static constexpr int32_t kQ2 = 52774;  // kM2 / kA2
  static constexpr int32_t kR2 = 3791;   // kM2 % kA2
  static constexpr int32_t kTableSize = 32;
  static constexpr int32_t kSlotWidth = (kM1 - 1) / kTableSize + 1;
  static constexpr double kScale = 1.0 / kM1;
  static constexpr double kTop = 1.0 - 3e-16;  // largest deviate returned
  static constexpr int32_t kInitialState2 = 123456789;

  // state := (a * state) mod m by Schrage's method, without 32-bit overflow.
  static int32_t schrageStep(int32_t state, int32_t a, int32_t q, int32_t r, int32_t m) {
    const int32_t k = state / q;
    int32_t next = a * (state - k * q) - k * r;
    if (next < 0) next += m;
    return next;
  }

  // One step of the shuffle: the previous output picks a table entry, which
  // gives the next output and takes the new state1. This chain links every
  // draw to the one before, so its latency is the floor of drawing.
  static int32_t shuffleStep(int32_t s1, int32_t s2, int32_t out, int32_t* table) {
    const uint32_t j = slotOf(out);
    const int32_t next = table[j] - s2;
    table[j] = s1;
    return next < 1 ? next + (kM1 - 1) : next;
  }

  // One draw: advances both generators, swaps a table entry, and returns the deviate.
  static double step(int32_t& s1, int32_t& s2, int32_t& out, int32_t* table) {
    s1 = schrageStep(s1, kA1, kQ1, kR1, kM1);
    s2 = schrageStep(s2, kA2, kQ2, kR2, kM2);
    out = shuffleStep(s1, s2, out, table);
    return deviateOf(out);
  }

  void initializeTable();

  // The next `count` draws, one after the other: take(i, output of draw i),
  // with the state kept in locals so that the caller's stores cannot force
  // it back to memory between draws. As uniform(), the table is (re)built
  // where the first generator is at 0 or below: before the first draw, and
  // after the first draw of the seed -2147483563.
  template <typename Take>
  void forEachOutput(int64_t count, Take&& take) {
    int32_t s1 = state1_;
    int32_t s2 = state2_;
    int32_t out = shuffleOut_;
    int32_t* table = table_.get();
    for (int64_t i = 0; i < count; ++i) {
      if (s1 <= 0) {
        state1_ = s1;
        initializeTable();
        s1 = state1_;
        s2 = state2_;
        out = shuffleOut_;
      }
      s1 = schrageStep(s1, kA1, kQ1, kR1, kM1);
      s2 = schrageStep(s2, kA2, kQ2, kR2, kM2);
      out = shuffleStep(s1, s2, out, table);
      take(i, out);
    }
    state1_ = s1;
    state2_ = s2;
    shuffleOut_ = out;
  }

  int32_t state1_ = 0;
  int32_t state2_ = 0;
  int32_t shuffleOut_ = 0;
  std::unique_ptr<int32_t[]> table_;
  int32_t tableSize_ = 0;
  int32_t seed_ = 0;
};

// Seed used when the command line gives none, from the seconds since 1970.
int32_t clockSeed(int64_t secondsSinceEpoch);

// The generator's own fatal error, a RunError whose report is three lines.
[[noreturn]] void runtimeError(const char* message);

}  // namespace tevrol

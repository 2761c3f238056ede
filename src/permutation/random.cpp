#include "permutation/random.h"

#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/fatal.h"

namespace tevrol {

int32_t clockSeed(int64_t secondsSinceEpoch) {
  const int64_t low31 = secondsSinceEpoch & 0x7FFFFFFF;
  return static_cast<int32_t>(-low31);
}

Random::Random() : table_(new int32_t[kTableSize]()), tableSize_(kTableSize) {
  setSeed(clockSeed(static_cast<int64_t>(std::time(nullptr))));
}

void Random::setSeed(int32_t seed) {
  if (seed > 0) runtimeError("Random must be seeded with a negative integer");
  seed_ = seed;
  state1_ = seed;
  state2_ = kInitialState2;
  shuffleOut_ = 0;
}

void Random::initializeTable() {
  if (state1_ == 0) {
    state1_ = 1;
  } else if (state1_ == std::numeric_limits<int32_t>::min()) {
    // Its negation does not fit: start as the seed -2147483647 would.
    state1_ = std::numeric_limits<int32_t>::max();
  } else {
    state1_ = -state1_;
  }
  state2_ = state1_;
  for (int32_t j = tableSize_ + 7; j >= 0; --j) {
    state1_ = schrageStep(state1_, kA1, kQ1, kR1, kM1);
    if (j < tableSize_) table_[j] = state1_;
  }
  shuffleOut_ = table_[0];
}

namespace {

// (a * s) mod (2^31 - c) for s below the modulus and a below 2^31: a
// product's bits from 31 up count c times each, so two folds and one
// subtraction reduce it. The same number as a Schrage step, by other means.
template <uint64_t C>
inline uint64_t mulMod(uint64_t a, uint64_t s) {
  constexpr uint64_t kModulus = (uint64_t{1} << 31) - C;
  constexpr uint64_t kLow = (uint64_t{1} << 31) - 1;
  uint64_t x = a * s;
  x = (x & kLow) + (x >> 31) * C;
  x = (x & kLow) + (x >> 31) * C;
  return x >= kModulus ? x - kModulus : x;
}

template <uint64_t C>
uint64_t powMod(uint64_t a, int64_t e) {
  uint64_t result = 1;
  for (; e > 0; e >>= 1, a = mulMod<C>(a, a)) {
    if (e & 1) result = mulMod<C>(result, a);
  }
  return result;
}

constexpr uint64_t kFold1 = 85;   // 2^31 - 2147483563
constexpr uint64_t kFold2 = 249;  // 2^31 - 2147483399

// Draws filled side by side: lane l makes draws l, l + kLanes, ... The
// lanes' products are vector multiplies where the processor has them
// (compiled for AVX-512 and AVX2 beside the portable code, chosen at run
// time): 1.35 ns a draw with AVX-512, 1.9 with AVX2, against 5.4 for a
// whole draw one after the other.
constexpr int kLanes = 16;

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TEVROL_LANE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define TEVROL_LANE_CLONES
#endif

// Rounds of kLanes draws from the lanes' states, which then advance by the
// multipliers' kLanes-th powers to the next round's.
TEVROL_LANE_CLONES void fillRounds(uint64_t* s1, uint64_t* s2, uint64_t a1, uint64_t a2,
                                   int64_t rounds, int32_t* state1, int32_t* state2) {
  for (int64_t r = 0; r < rounds; ++r) {
    for (int l = 0; l < kLanes; ++l) {
      state1[r * kLanes + l] = static_cast<int32_t>(s1[l]);
      state2[r * kLanes + l] = static_cast<int32_t>(s2[l]);
      s1[l] = mulMod<kFold1>(a1, s1[l]);
      s2[l] = mulMod<kFold2>(a2, s2[l]);
    }
  }
}

}  // namespace

Random::GeneratorStates Random::jump(GeneratorStates from, int64_t steps) {
  const uint64_t s1 = mulMod<kFold1>(powMod<kFold1>(kA1, steps), static_cast<uint64_t>(from.state1));
  const uint64_t s2 = mulMod<kFold2>(powMod<kFold2>(kA2, steps), static_cast<uint64_t>(from.state2));
  return {static_cast<int32_t>(s1), static_cast<int32_t>(s2)};
}

void Random::fillStates(GeneratorStates from, int64_t count, int32_t* state1, int32_t* state2) {
  uint64_t s1[kLanes];
  uint64_t s2[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const GeneratorStates lane = jump(from, l + 1);
    s1[l] = static_cast<uint64_t>(lane.state1);
    s2[l] = static_cast<uint64_t>(lane.state2);
  }
  const int64_t rounds = count / kLanes;
  fillRounds(s1, s2, powMod<kFold1>(kA1, kLanes), powMod<kFold2>(kA2, kLanes), rounds, state1,
             state2);
  // The lanes now hold the states of the draws left over.
  for (int64_t i = rounds * kLanes, l = 0; i < count; ++i, ++l) {
    state1[i] = static_cast<int32_t>(s1[l]);
    state2[i] = static_cast<int32_t>(s2[l]);
  }
}

void Random::shuffle(const int32_t* state1, const int32_t* state2, int64_t count,
                     int32_t* output) {
  if (state1_ <= 0) throw std::logic_error("the shuffle table is not built");
  if (count <= 0) return;
  const int32_t last1 = state1[count - 1];
  const int32_t last2 = state2[count - 1];
  int32_t* table = table_.get();
  int32_t out = shuffleOut_;
  for (int64_t i = 0; i < count; ++i) {
    out = shuffleStep(state1[i], state2[i], out, table);
    output[i] = out;
  }
  shuffleOut_ = out;
  state1_ = last1;
  state2_ = last2;
}

void runtimeError(const char* message) {
  throw RunError(message, std::string("Random Package run-time error...\n") + message +
                              "\n...now exiting to system...\n");
}

}  // namespace tevrol

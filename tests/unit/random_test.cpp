#include "permutation/random.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

#include "test_support.h"

namespace tevrol {
namespace {

std::vector<double> draws(Random& random, int count) {
  std::vector<double> values;
  for (int i = 0; i < count; ++i) values.push_back(random.uniform());
  return values;
}

std::vector<int32_t> intDraws(Random& random, int count, int32_t lo, int32_t hi) {
  std::vector<int32_t> values;
  for (int i = 0; i < count; ++i) values.push_back(random.uniformInt(lo, hi));
  return values;
}

// The worked values of the generator: five deviates after seed -1, compared
// bit for bit, and the raw state they leave behind.
TEST(Random, SeedMinusOneGivesTheWorkedDeviatesAndState) {
  Random random;
  random.setSeed(-1);
  EXPECT_EQ(draws(random, 5),
            (std::vector<double>{0.28538089909468611, 0.25335818926591708, 0.093468531009194042,
                                 0.60849689073964752, 0.90342026007860998}));
  EXPECT_EQ(random.state1(), 1776642162);
  EXPECT_EQ(random.state2(), 652912057);
  EXPECT_EQ(random.shuffleOut(), 1940080159);
  EXPECT_EQ(random.getSeed(), -1);
}

TEST(Random, SeedZeroDrawsLikeMinusOneButKeepsItsSeed) {
  Random minusOne;
  minusOne.setSeed(-1);
  Random zero;
  zero.setSeed(0);
  EXPECT_EQ(zero.getSeed(), 0);
  EXPECT_EQ(draws(zero, 20), draws(minusOne, 20));
}

TEST(Random, SeedMinus12345) {
  Random random;
  random.setSeed(-12345);
  EXPECT_EQ(draws(random, 3),
            (std::vector<double>{0.027199323900017204, 0.058952776254613877, 0.2391678683130391}));
}

TEST(Random, UniformIntSequences) {
  Random random;
  random.setSeed(-1);
  EXPECT_EQ(intDraws(random, 10, 0, 9), (std::vector<int32_t>{2, 2, 0, 6, 9, 1, 4, 9, 1, 4}));
  random.setSeed(-1);
  EXPECT_EQ(intDraws(random, 10, 0, 99),
            (std::vector<int32_t>{28, 25, 9, 60, 90, 19, 46, 93, 12, 41}));
  // A range that does not start at 0 is shifted, not redrawn.
  random.setSeed(-1);
  EXPECT_EQ(intDraws(random, 3, -5, 4), (std::vector<int32_t>{-3, -3, -5}));
}

TEST(Random, ReseedingReproducesTheSequenceWhateverWasDrawn) {
  Random random;
  random.setSeed(-777);
  const std::vector<double> first = draws(random, 50);
  draws(random, 13);
  random.setSeed(-777);
  EXPECT_EQ(draws(random, 50), first);
  EXPECT_EQ(random.getSeed(), -777);
}

TEST(Random, SingleValueRangeStillConsumesOneDeviate) {
  Random random;
  random.setSeed(-1);
  EXPECT_EQ(random.uniformInt(7, 7), 7);
  // The remaining draws are those of the 0 ... 9 sequence from its second value on.
  EXPECT_EQ(intDraws(random, 4, 0, 9), (std::vector<int32_t>{2, 0, 6, 9}));
}

TEST(Random, PositiveSeedIsFatal) {
  Random random;
  EXPECT_EQ(test::errorReport([&] { random.setSeed(5); }),
            "Random Package run-time error...\n"
            "Random must be seeded with a negative integer\n"
            "...now exiting to system...\n");
  EXPECT_EQ(test::errorReport([] { runtimeError("some message"); }),
            "Random Package run-time error...\nsome message\n...now exiting to system...\n");
}

TEST(Random, MostNegativeSeedStartsLikeItsNeighbour) {
  Random lowest;
  lowest.setSeed(INT32_MIN);
  EXPECT_EQ(lowest.getSeed(), INT32_MIN);
  Random neighbour;
  neighbour.setSeed(-2147483647);
  EXPECT_EQ(draws(lowest, 20), draws(neighbour, 20));
}

// Drawing split into the generators' states (filled in stretches that jump
// ahead, as threads fill them), the shuffle chain and the deviates: the same
// bits as drawing one after the other, over seeds and lengths around the
// fill's lanes, and the generator left where plain draws would leave it.
TEST(Random, SplitDrawingGivesTheSameStream) {
  std::mt19937 pick(5);
  for (const int32_t seed : {0, -1, -12345, INT32_MIN, -2147483647, -987654321}) {
    for (const int64_t count : {0, 1, 15, 16, 17, 100, 4099, 100003}) {
      Random serial;
      serial.setSeed(seed);
      Random split;
      split.setSeed(seed);
      const int before = static_cast<int>(pick() % 40);
      ASSERT_EQ(draws(serial, before), draws(split, before));
      split.prepare();
      const Random::GeneratorStates start = split.generatorStates();
      std::vector<int32_t> state1(static_cast<size_t>(count)), state2(state1.size());
      const int64_t cut = count / 3;
      Random::fillStates(start, cut, state1.data(), state2.data());
      Random::fillStates(Random::jump(start, cut), count - cut, state1.data() + cut,
                         state2.data() + cut);
      split.shuffle(state1.data(), state2.data(), count, state1.data());
      for (int64_t i = 0; i < count; ++i) {
        ASSERT_EQ(serial.uniform(), Random::deviateOf(state1[static_cast<size_t>(i)]))
            << "seed " << seed << ", draw " << i << " of " << count;
      }
      EXPECT_EQ(serial.state1(), split.state1());
      EXPECT_EQ(serial.state2(), split.state2());
      EXPECT_EQ(serial.shuffleOut(), split.shuffleOut());
      EXPECT_EQ(draws(serial, 50), draws(split, 50));
    }
  }
  // The table slot of an output, found without a division: right at every
  // edge where the quotient by the slot width steps.
  constexpr int64_t kWidth = 67108862;
  for (int64_t k = 0; k <= 32; ++k) {
    for (const int64_t edge : {k * kWidth, k << 26}) {
      for (int64_t out = std::max<int64_t>(1, edge - 70);
           out <= std::min<int64_t>(edge + 70, INT32_MAX); ++out) {
        ASSERT_EQ(Random::slotOf(static_cast<int32_t>(out)), out / kWidth) << out;
      }
    }
  }
  EXPECT_EQ(Random::slotOf(INT32_MAX), INT32_MAX / kWidth);
  // A jump over a long stretch lands where the steps do.
  Random::GeneratorStates steps{1, 1};
  std::vector<int32_t> s1(1 << 20), s2(1 << 20);
  Random::fillStates(steps, 1 << 20, s1.data(), s2.data());
  const Random::GeneratorStates far = Random::jump(steps, 1 << 20);
  EXPECT_EQ(far.state1, s1.back());
  EXPECT_EQ(far.state2, s2.back());
}

// The seed -2147483563 starts the first generator at its modulus: its first
// draw comes from a table of zeros and the second rebuilds the table. Drawn
// in a stretch, or split once prepare() takes over after that draw, the same
// deviates as one uniform() after the other.
TEST(Random, SeedAtTheFirstModulusDrawsAsUniformDoes) {
  constexpr int32_t kSeed = -2147483563;
  constexpr int64_t kCount = 100;
  Random plain;
  plain.setSeed(kSeed);
  Random stretch;
  stretch.setSeed(kSeed);
  std::vector<int32_t> out(kCount);
  stretch.outputs(kCount, out.data());
  for (int64_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(plain.uniform(), Random::deviateOf(out[static_cast<size_t>(i)])) << "draw " << i;
  }
  Random split;
  split.setSeed(kSeed);
  EXPECT_FALSE(split.prepare());
  int32_t first = 0;
  split.outputs(1, &first);
  EXPECT_EQ(first, out[0]);
  ASSERT_TRUE(split.prepare());
  std::vector<int32_t> state1(kCount - 1), state2(kCount - 1);
  Random::fillStates(split.generatorStates(), kCount - 1, state1.data(), state2.data());
  split.shuffle(state1.data(), state2.data(), kCount - 1, state1.data());
  EXPECT_EQ(state1, std::vector<int32_t>(out.begin() + 1, out.end()));
}

TEST(Random, ClockSeedIsNeverPositive) {
  EXPECT_EQ(clockSeed(0), 0);
  EXPECT_EQ(clockSeed(1767225600), -1767225600);  // 2026-01-01
  EXPECT_EQ(clockSeed(2147483647), -2147483647);
  EXPECT_EQ(clockSeed(int64_t{1} << 31), 0);
  EXPECT_EQ(clockSeed((int64_t{1} << 31) + 5), -5);
  EXPECT_EQ(clockSeed((int64_t{1} << 32) + 1767225600), -1767225600);
}

TEST(Random, DefaultSeedComesFromTheClock) {
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  Random random;
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(random.getSeed(), 0);
  EXPECT_TRUE(random.getSeed() == clockSeed(before) || random.getSeed() == clockSeed(after))
      << random.getSeed();
}

}  // namespace
}  // namespace tevrol

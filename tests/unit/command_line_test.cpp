/*
 * Tests the command-line parser and the atoi-like integer reader it relies on. parse builds an
 * argv-style array and hands it to parseCommandLine, and expectFatal captures the reported error
 * through test::errorReport and compares it with "ERROR: " plus the message and a newline. The
 * cases cover the integer grammar and its saturation, the positional file name, nperm and seed,
 * options that stop at the file name or at "--", and the messages for bad options. Permutation
 * bounds are checked apart from parsing by checkPermutationCount, because parsing accepts any
 * count.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "base/parse_int.h"
#include "run/settings.h"
#include "test_support.h"

namespace tevrol {
namespace {

CommandLine parse(std::vector<const char*> arguments) {
  // The program name fills argv[0], so the test's words start at index 1 as in a real argv.
  arguments.insert(arguments.begin(), "tevrol");
  return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

void expectFatal(const std::vector<const char*>& arguments, const char* message) {
  // The streamed argument count tells which call failed when several share one message.
  EXPECT_EQ(test::errorReport([&] { parse(arguments); }), std::string("ERROR: ") + message + "\n")
      << arguments.size() << " arguments";
}

TEST(ParseInt, AtoiGrammar) {
  EXPECT_EQ(parseInt("150"), 150);
  // Reading stops at the first non-digit, so "150x" gives 150 and "12 34" gives 12.
  EXPECT_EQ(parseInt("150x"), 150);
  EXPECT_EQ(parseInt("12 34"), 12);
  EXPECT_EQ(parseInt(" +100"), 100);
  EXPECT_EQ(parseInt("\t\n\v\f\r -42"), -42);
  EXPECT_EQ(parseInt("-0"), 0);
  EXPECT_EQ(parseInt("007"), 7);
  // Text with no digits after the optional sign yields 0 rather than an error.
  EXPECT_EQ(parseInt(""), 0);
  EXPECT_EQ(parseInt("-"), 0);
  EXPECT_EQ(parseInt("+"), 0);
  EXPECT_EQ(parseInt("abc"), 0);
  EXPECT_EQ(parseInt("+-5"), 0);
  EXPECT_EQ(parseInt("x5"), 0);
}

TEST(ParseInt, SaturatesAtThe32BitLimits) {
  EXPECT_EQ(parseInt("2147483647"), INT32_MAX);
  // One past INT32_MAX clamps to it instead of wrapping to a negative value.
  EXPECT_EQ(parseInt("2147483648"), INT32_MAX);
  EXPECT_EQ(parseInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(parseInt("-2147483647"), -2147483647);
  EXPECT_EQ(parseInt("-2147483649"), INT32_MIN);
  EXPECT_EQ(parseInt("0000000000002147483647"), INT32_MAX);
  EXPECT_EQ(parseInt("99999999999999999999999999999999"), INT32_MAX);
  EXPECT_EQ(parseInt("-99999999999999999999999999999999"), INT32_MIN);
  // 2^32 + 5 must not wrap around to 5.
  EXPECT_EQ(parseInt("4294967301"), INT32_MAX);
  EXPECT_EQ(parseInt("-4294967301"), INT32_MIN);
}

TEST(CommandLine, Defaults) {
  const CommandLine line = parse({"data.txt"});
  EXPECT_EQ(line.filename, "data.txt");
  // With only a file name, nperm defaults to 1000 and no seed is recorded.
  EXPECT_EQ(line.nperm, 1000);
  EXPECT_FALSE(line.hasSeed);
}

TEST(CommandLine, AllArguments) {
  const CommandLine line = parse({"my data.txt", "250", "-7"});
  EXPECT_EQ(line.filename, "my data.txt");
  EXPECT_EQ(line.nperm, 250);
  EXPECT_TRUE(line.hasSeed);
  EXPECT_EQ(line.seed, -7);
  // A zero seed is still a seed given; positive seeds are the generator's business.
  EXPECT_TRUE(parse({"f", "100", "0"}).hasSeed);
  EXPECT_EQ(parse({"f", "100", "0"}).seed, 0);
  EXPECT_EQ(parse({"f", "100", "5"}).seed, 5);
}

// The command line reads nperm like atoi; the run holds it to its bounds.
TEST(CommandLine, PermutationBounds) {
  EXPECT_EQ(parse({"f", "100"}).nperm, 100);
  EXPECT_EQ(parse({"f", "150x"}).nperm, 150);
  EXPECT_EQ(parse({"f", "715827882"}).nperm, 715827882);
  EXPECT_EQ(parse({"f", "abc"}).nperm, 0);
  const auto expectBound = [](int64_t nperm, const char* message) {
    EXPECT_EQ(test::errorReport([&] { checkPermutationCount(nperm); }),
              std::string("ERROR: ") + message + "\n")
        << nperm;
  };
  // "abc" reads as 0 and "-1000" as a negative count, so both fall below 100 and give the
  // low-bound message.
  for (const char* low : {"99", "abc", "-1000"}) {
    expectBound(parse({"f", low}).nperm, "Must have at least 100 permutations");
  }
  // "99999999999" saturates to INT32_MAX, which still exceeds 715827882.
  for (const char* high : {"715827883", "99999999999"}) {
    expectBound(parse({"f", high}).nperm, "Must have at most 715827882 permutations");
  }
  // errorReport returns "no error" when nothing is reported, and 100 is the lowest count accepted.
  EXPECT_EQ(test::errorReport([] { checkPermutationCount(100); }), "no error");
}

TEST(CommandLine, WrongArgumentCount) {
  // Zero positional words and four are both rejected, while one to three are accepted.
  expectFatal({}, "SYNTAX: tevrol filename [nperm [seed]]");
  expectFatal({"f", "100", "-1", "extra"}, "SYNTAX: tevrol filename [nperm [seed]]");
}

TEST(CommandLine, OptionsEndAtTheFileName) {
  const CommandLine line =
      parse({"-t", "4", "--json=r.json", "--null", "n.tsv", "--progress", "data.txt", "100", "-1"});
  EXPECT_EQ(line.options.request.threads, 4);
  EXPECT_EQ(line.options.jsonPath, "r.json");
  EXPECT_EQ(line.options.nullPath, "n.tsv");
  EXPECT_EQ(line.options.progress, ProgressMode::On);
  EXPECT_EQ(line.filename, "data.txt");
  EXPECT_EQ(line.seed, -1);
  // After the file name, and after "--", words that look like options are positional.
  EXPECT_EQ(parse({"-", "100", "-5"}).filename, "-");
  EXPECT_EQ(parse({"--", "-t", "100"}).filename, "-t");
  // After the file name "--json" is a fourth positional word, so the error is the syntax line, not
  // an option error.
  expectFatal({"f", "100", "-1", "--json"}, "SYNTAX: tevrol filename [nperm [seed]]");
  // A second parse starts afresh (getopt keeps state between calls).
  EXPECT_EQ(parse({"--no-progress", "-t2", "g"}).options.request.threads, 2);
  EXPECT_EQ(parse({"--no-progress", "-t2", "g"}).options.progress, ProgressMode::Off);
  // The version flag is set and the unknown --bogus that follows raises no error.
  EXPECT_TRUE(parse({"--version", "--bogus"}).options.version);
}

TEST(CommandLine, BadOptionsNameTheOption) {
  expectFatal({"-x", "f"}, "Unknown option -x (tevrol --help lists the options)");
  expectFatal({"--bogus", "f"}, "Unknown option --bogus (tevrol --help lists the options)");
  // "--n" is a prefix of both --null and --no-progress, so it matches no single option.
  expectFatal({"--n", "x", "f"}, "Option --n is ambiguous");
  expectFatal({"--help=1"}, "Option --help takes no value");
  expectFatal({"-t"}, "Option -t needs a value");
  EXPECT_EQ(parse({"f", "--null"}).nperm, 0);  // after the file name: positional
  expectFatal({"--null"}, "Option --null needs a value");
  expectFatal({"--json", "", "f"}, "Option --json needs a file name");
  // Unlike nperm, the thread count must be digits only, from 1 to 256, so a leading space,
  // trailing text, empty text or an overflowing value is refused.
  for (const char* bad : {"0", "257", "4x", " 4", "-1", "", "99999999999"}) {
    expectFatal({"--threads", bad, "f"}, "Option --threads must be a whole number from 1 to 256");
  }
  // The attached form -t0 is reported under the short name -t.
  expectFatal({"-t0", "f"}, "Option -t must be a whole number from 1 to 256");
}

}  // namespace
}  // namespace tevrol

#pragma once

#include <cstdint>
#include <string>

#include "run/run.h"
#include "run/settings.h"

namespace tevrol {

enum class ProgressMode { Automatic, On, Off };

// The options before the file name: the run's settings, and the command
// line's own.
struct Options {
  bool help = false;
  bool version = false;
  std::string jsonPath;  // empty: no JSON file
  std::string nullPath;  // empty: no null file
  std::string windowsPath;  // empty: no windows file
  ProgressMode progress = ProgressMode::Automatic;
  RunRequest request;  // every other setting, as given
};

struct CommandLine {
  Options options;
  std::string filename;
  int32_t nperm = kDefaultPermutations;
  bool hasSeed = false;
  int32_t seed = 0;
};

// Reads `[options] filename [nperm [seed]]`: options end at the first word
// that is not one (or at "--"); from there every word is positional, nperm
// and seed read like atoi (the run checks them). Fatal on a bad option or
// command line; with --help or --version the positional words are not
// looked at. argc and argv as main receives them.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The answers to --help and --version, on standard output. The options of
// --help are the rows of settingRows() the command line takes.
void printHelp();
void printVersion();

}  // namespace tevrol

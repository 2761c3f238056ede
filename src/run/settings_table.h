#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tevrol {

// Every setting of a run, once: the command line's parser and --help, and
// the R and Python packages' arguments and their checks, are made from
// these rows. A new setting is one row here and its use in the run.

enum class SettingType {
  Flag,     // on or off; off by default
  Integer,  // a whole number within [low, high]
  Number,   // a number within [low, high]
  Texts,    // a list of texts; on the command line separated by commas
  Repeated, // a list of texts; on the command line one a time, the option repeated
  Path,     // a file's name
};

// A setting's value as a front end hands it over: a flag, a whole number, a
// number, a text (a path), or texts.
using SettingValue = std::variant<bool, int64_t, double, std::string, std::vector<std::string>>;

// Who takes a setting.
enum SettingUse : unsigned {
  kCommandLine = 1,  // the command line
  kPackages = 2,     // the R and Python packages
  kEveryFrontEnd = kCommandLine | kPackages,
};

struct SettingRow {
  const char* key;  // the packages' argument name; the option is "--" and the key with dashes
  SettingType type;
  const char* defaultText;  // the default as help shows it; "" when there is none to show
  double low;               // limits of an Integer or Number
  double high;
  unsigned use;           // SettingUse
  char shortOption;       // '\0': none
  const char* valueName;  // the option's value in help ("N", "FILE"); "": a positional word
  const char* help;       // one sentence or a few, wrapped by whoever prints them
};

const std::vector<SettingRow>& settingRows();

// The row of `key`, or nullptr.
const SettingRow* findSetting(const std::string& key);

// The limits of the permutation count and threads, as the rows hold them.
constexpr int32_t kMaxPermutations = 715827882;
constexpr int32_t kMinPermutations = 100;
constexpr int32_t kDefaultPermutations = 1000;
constexpr int kMaxThreads = 256;

}  // namespace tevrol

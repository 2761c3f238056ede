#include "cli/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "base/fatal.h"
#include "base/parse_int.h"

namespace tevrol {

namespace {

// getopt's value of an option: kRowBase + its row in settingRows(), or the
// short option of --help and --version.
constexpr int kRowBase = 1024;

// The options: --help, --version, then a row each for the settings the
// command line takes (those with a value name, or flags), built once.
const std::vector<option>& longOptions() {
  static const std::vector<option> options = [] {
    std::vector<option> out{{"help", no_argument, nullptr, 'h'},
                            {"version", no_argument, nullptr, 'V'}};
    static std::vector<std::string> names;  // the options' spellings live here
    const std::vector<SettingRow>& rows = settingRows();
    names.reserve(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      const SettingRow& row = rows[r];
      const bool isFlag = row.type == SettingType::Flag;
      if ((row.use & kCommandLine) == 0 || (!isFlag && *row.valueName == '\0')) continue;
      names.push_back(optionSpelling(row.key).substr(2));
      out.push_back({names.back().c_str(), isFlag ? no_argument : required_argument, nullptr,
                     kRowBase + static_cast<int>(r)});
    }
    out.push_back({nullptr, 0, nullptr, 0});
    return out;
  }();
  return options;
}

// "+": stop at the first positional word; ":" return ':' for a missing
// argument instead of printing a message; then the settings' short options.
std::string shortOptions() {
  std::string out = "+:hV";
  for (const SettingRow& row : settingRows()) {
    if (row.shortOption != '\0' && (row.use & kCommandLine) != 0) {
      out += row.shortOption;
      out += ':';
    }
  }
  return out;
}

// The row of a short option's letter, or -1.
int rowOfShortOption(int letter) {
  const std::vector<SettingRow>& rows = settingRows();
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].shortOption == letter) return static_cast<int>(r);
  }
  return -1;
}

// The option as the user wrote it, for messages: a long option up to any
// '=', a short one as "-c". `word` is the argument word that holds it.
std::string optionName(const char* word, int shortOption) {
  if (std::strncmp(word, "--", 2) == 0) {
    const char* equals = std::strchr(word, '=');
    return equals == nullptr ? std::string(word) : std::string(word, equals);
  }
  return std::string("-") + static_cast<char>(shortOption);
}

// More than one long option starts with the name given ("--n").
bool isAmbiguous(const std::string& name) {
  if (name.compare(0, 2, "--") != 0) return false;
  int matches = 0;
  for (const option& o : longOptions()) {
    if (o.name != nullptr && std::strncmp(o.name, name.c_str() + 2, name.size() - 2) == 0) {
      ++matches;
    }
  }
  return matches > 1;
}

// " from 1 to 256": the limits of a row, as messages and help give them.
std::string range(const SettingRow& row) {
  const auto whole = [](double value) { return std::to_string(static_cast<int64_t>(value)); };
  return " from " + whole(row.low) + " to " + whole(row.high);
}

// A whole number within the row's limits, written as digits and nothing
// else: a count that is half read would silently run with another.
int64_t wholeNumber(const SettingRow& row, const std::string& word, const char* text) {
  int64_t value = 0;
  bool plain = *text != '\0';
  for (const char* p = text; plain && *p != '\0'; ++p) {
    plain = *p >= '0' && *p <= '9';
    value = value * 10 + (*p - '0');
    plain = plain && value <= row.high;
  }
  if (!plain || value < row.low) {
    fatalError("Option " + word + " must be a whole number" + range(row));
  }
  return value;
}

// A number within the row's limits, written as a plain decimal number and
// nothing else.
double plainNumber(const SettingRow& row, const std::string& word, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  const bool plain = *text != '\0' && *end == '\0' && errno == 0 &&
                     std::strspn(text, "0123456789.eE+-") == std::strlen(text);
  if (!plain || !(value >= row.low && value <= row.high)) {
    fatalError("Option " + word + " must be a number" + range(row));
  }
  return value;
}

// An option's value as the row's type reads it from the command line.
SettingValue optionValue(const SettingRow& row, const std::string& word, const char* text) {
  switch (row.type) {
    case SettingType::Flag:
      return true;
    case SettingType::Integer:
      return wholeNumber(row, word, text);
    case SettingType::Number:
      return plainNumber(row, word, text);
    case SettingType::Texts:
      return splitList(text);
    case SettingType::Repeated:
      return std::vector<std::string>{text};
    case SettingType::Path:
      if (*text == '\0') fatalError("Option " + word + " needs a file name");
      break;
  }
  return std::string(text);
}

// Keeps a setting: the command line's own in its fields, the others in the
// run's request.
void keepSetting(Options& options, const SettingRow& row, const SettingValue& value) {
  const std::string key = row.key;
  if (key == "json") {
    options.jsonPath = std::get<std::string>(value);
  } else if (key == "null") {
    options.nullPath = std::get<std::string>(value);
  } else if (key == "windows") {
    options.windowsPath = std::get<std::string>(value);
  } else if (key == "progress") {
    options.progress = ProgressMode::On;
  } else if (key == "no_progress") {
    options.progress = ProgressMode::Off;
  } else {
    applySetting(options.request, key, value);
  }
}

// Reads the options; returns the index of the first positional word.
int parseOptions(int argc, const char* const* argv, Options& options) {
  // getopt keeps its position in globals: 0 starts a fresh scan (and lets a
  // harness run the parser more than once).
  optind = 0;
  opterr = 0;
  auto* words = const_cast<char* const*>(argv);
  const std::string shortText = shortOptions();
  for (;;) {
    // getopt leaves optind on the word it is inside until it has read all of
    // it, so this is the word that holds the option returned next.
    const int index = optind < 1 ? 1 : optind;
    const char* word = index < argc ? argv[index] : "";
    const int c = getopt_long(argc, words, shortText.c_str(), longOptions().data(), nullptr);
    if (c == -1) break;
    const std::string name = optionName(word, c == ':' || c == '?' ? optopt : c);
    if (c == 'h' || c == 'V') {
      (c == 'h' ? options.help : options.version) = true;
      return optind;
    }
    const int row = c >= kRowBase ? c - kRowBase : c == ':' || c == '?' ? -1 : rowOfShortOption(c);
    if (row >= 0) {
      const SettingRow& setting = settingRows()[static_cast<size_t>(row)];
      keepSetting(options, setting, optionValue(setting, name, optarg));
      continue;
    }
    if (c == ':') fatalError("Option " + name + " needs a value");
    // A known long option given a value it does not take leaves optopt set.
    if (optopt != 0 && name.compare(0, 2, "--") == 0) {
      fatalError("Option " + name + " takes no value");
    }
    if (isAmbiguous(name)) fatalError("Option " + name + " is ambiguous");
    fatalError("Unknown option " + name + " (tevrol --help lists the options)");
  }
  return optind;
}

// Words of text after a label, in lines of at most 78 characters, each
// further line indented by `indent`.
std::string wrapped(const std::string& label, const std::string& text, size_t indent) {
  constexpr size_t kWidth = 78;
  std::string out = label;
  size_t lineStart = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t space = text.find(' ', at);
    const size_t end = space == std::string::npos ? text.size() : space;
    const std::string word = text.substr(at, end - at);
    const size_t column = out.size() - lineStart;
    if (at > 0 && column + 1 + word.size() > kWidth) {
      out += '\n';
      lineStart = out.size();
      out += std::string(indent, ' ');
    } else if (at > 0) {
      out += ' ';
    }
    out += word;
    at = end + 1;
  }
  return out + '\n';
}

// One entry of --help: the label, padded to the column of the texts, then
// the text.
constexpr size_t kHelpColumn = 18;
std::string helpEntry(std::string label, const std::string& text) {
  label += label.size() < kHelpColumn ? std::string(kHelpColumn - label.size(), ' ') : " ";
  return wrapped(label, text, kHelpColumn);
}

std::string settingHelp(const SettingRow& row) {
  std::string label = "  ";
  label += row.shortOption != '\0' ? std::string("-") + row.shortOption + ", " : "    ";
  label += optionSpelling(row.key);
  if (*row.valueName != '\0') label += std::string(" ") + row.valueName;
  return helpEntry(label + " ", row.help);
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  const int first = parseOptions(argc, argv, line.options);
  if (line.options.help || line.options.version) return line;
  const int arguments = argc - first;
  if (arguments < 1 || arguments > 3) fatalError("SYNTAX: tevrol filename [nperm [seed]]");
  line.filename = argv[first];
  if (arguments >= 2) {
    line.nperm = parseInt(argv[first + 1]);
  }
  if (arguments == 3) {
    line.hasSeed = true;
    line.seed = parseInt(argv[first + 2]);
  }
  return line;
}

void printHelp() {
  std::string text =
      "Usage: tevrol [options] filename [nperm [seed]]\n"
      "\n"
      "Distance-based two-way analysis of variance of haplotype data, with\n"
      "permutation tests of both factors. The report goes to standard output.\n"
      "\n"
      "Arguments:\n";
  text += helpEntry("  filename",
                    "tab-separated table: factor 1, factor 2, then one column per locus; or an "
                    "aligned FASTA file (first byte '>'), or a VCF or BCF file, whose factors come "
                    "from --samples. - reads standard input. gzip-compressed input (also "
                    "multi-member, bgzip) is recognised by its first bytes.");
  std::string options;
  for (const SettingRow& row : settingRows()) {
    if ((row.use & kCommandLine) == 0) continue;
    if (row.type != SettingType::Flag && *row.valueName == '\0') {
      text += helpEntry(std::string("  ") + row.key, row.help);
    } else {
      options += settingHelp(row);
    }
  }
  text += "\nOptions (before the file name; -- ends them):\n";
  text += helpEntry("  -h, --help", "show this help and exit");
  text += helpEntry("  -V, --version", "show the version and exit");
  text += options;
  text += "\nEnvironment:\n";
  text += helpEntry("  TEVROL_THREADS", "at most this many threads (1 to 256); -t wins over it");
  text += helpEntry("  TEVROL_ENGINE", engineChoices() + ": how permutations are computed");
  text +=
      "\n"
      "Exit status: 0 for a complete run, 13 for any error (one ERROR line on\n"
      "standard output, or the reason on standard error when an output cannot\n"
      "be written).\n";
  std::fputs(text.c_str(), stdout);
}

void printVersion() {
  std::puts("tevrol " TEVROL_VERSION);
}

}  // namespace tevrol

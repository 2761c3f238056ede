/*
 * Turns one key and value, set from a package front end, into fields of a RunRequest. applySetting
 * finds the key's row, which gives its type and limits, and refuses keys that are unknown or not
 * open to packages. It then converts the value with the helper that fits the key: flag, integer,
 * number, texts or path. Each helper reports a wrong kind or range through settingError, naming
 * the row's key. A value arrives as a variant that holds a bool, a whole number, a double, a text
 * or a list of texts.
 */
#include <charconv>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "base/fatal.h"
#include "run/run.h"

namespace tevrol {

namespace {

// Texts, Repeated and any value outside the switch all end in " must be texts".
const char* typeWords(SettingType type) {
  switch (type) {
    case SettingType::Flag:
      return " must be true or false";
    case SettingType::Integer:
      return " must be a whole number";
    case SettingType::Number:
      return " must be a number";
    case SettingType::Path:
      return " must be a file's name";
    case SettingType::Texts:
    case SettingType::Repeated:
      break;
  }
  return " must be texts";
}

// Only a bool counts. A number or a text given for a flag is refused, never read as true or false.
bool flag(const SettingRow& row, const SettingValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b;
  settingError(row.key, typeWords(row.type));
}

// A whole number within the row's limits; a real number counts when it is
// whole (R holds numbers as doubles).
int64_t integer(const SettingRow& row, const SettingValue& value, const std::string& range) {
  // An int64 and a double both become a double, so one range test covers both. For example 3.0
  // gives 3, while 2.5 and NaN are refused.
  double number = 0;
  if (const int64_t* i = std::get_if<int64_t>(&value)) {
    number = static_cast<double>(*i);
  } else if (const double* d = std::get_if<double>(&value)) {
    number = *d;
  } else {
    settingError(row.key, typeWords(row.type) + range);
  }
  // isfinite also rejects infinities and NaN before the cast, which would overflow on them.
  // row.low and row.high bound the value on both sides.
  if (!std::isfinite(number) || number != std::trunc(number) || number < row.low ||
      number > row.high) {
    settingError(row.key, typeWords(row.type) + range);
  }
  return static_cast<int64_t>(number);
}

double number(const SettingRow& row, const SettingValue& value) {
  double out = 0;
  if (const int64_t* i = std::get_if<int64_t>(&value)) {
    out = static_cast<double>(*i);
  } else if (const double* d = std::get_if<double>(&value)) {
    out = *d;
  } else {
    // Anything that is not a number becomes NaN. Every comparison with NaN is false, so the single
    // range test below refuses it too.
    out = std::nan("");
  }
  if (!(out >= row.low && out <= row.high)) settingError(row.key, " must be a number from 0 to 1");
  return out;
}

std::vector<std::string> texts(const SettingRow& row, const SettingValue& value) {
  // A single text becomes a list of one, so callers always get a list.
  if (const std::string* text = std::get_if<std::string>(&value)) return {*text};
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) return *list;
  settingError(row.key, typeWords(row.type));
}

std::string path(const SettingRow& row, const SettingValue& value) {
  const std::string* text = std::get_if<std::string>(&value);
  // A text that is empty, or a value that is not a text, is refused.
  if (text == nullptr || text->empty()) settingError(row.key, " needs a file name");
  return *text;
}

}  // namespace

void applySetting(RunRequest& request, const std::string& key, const SettingValue& value) {
  const SettingRow* found = findSetting(key);
  // A key that exists but is not open to packages is treated as unknown.
  if (found == nullptr || (found->use & kPackages) == 0) {
    fatalError("Unknown setting " + key);
  }
  const SettingRow& row = *found;
  InputOptions& input = request.input;
  if (key == "nperm") {
    // The count's own words, as for a count given on the command line.
    double count = 0;
    // The count is kept only when the value is an int64 or a double. A text or a flag falls
    // through to the error below.
    if (const int64_t* i = std::get_if<int64_t>(&value)) count = static_cast<double>(*i);
    if (const double* d = std::get_if<double>(&value)) count = *d;
    if (std::holds_alternative<int64_t>(value) || std::holds_alternative<double>(value)) {
      // A count beyond any double's whole numbers is as far out as the largest.
      if (std::isinf(count)) count = std::copysign(1e12, count);
      if (std::isfinite(count) && count == std::trunc(count)) {
        // Finite whole counts are clamped to ±1e12 before the cast, so 1e15 becomes 1e12.
        // checkPermutationCount then judges the clamped count.
        request.nperm = static_cast<int64_t>(std::fmax(-1e12, std::fmin(count, 1e12)));
        checkPermutationCount(request.nperm);
        return;
      }
    }
    settingError(key, typeWords(row.type));
  } else if (key == "seed") {
    // Clamped to 32 bits as the command line clamps it; the generator says
    // why a positive seed is refused.
    SettingValue clamped = value;
    if (const int64_t* i = std::get_if<int64_t>(&value)) {
      // Numbers are clamped to the row's limits first, so an out-of-range seed becomes the nearest
      // limit rather than an error. Non-finite doubles and non-numbers pass on unchanged, so
      // integer() refuses them.
      clamped = std::fmax(row.low, std::fmin(static_cast<double>(*i), row.high));
    } else if (const double* d = std::get_if<double>(&value)) {
      clamped = std::isfinite(*d) ? std::fmax(row.low, std::fmin(*d, row.high)) : *d;
    }
    request.hasSeed = true;
    request.seed = static_cast<int32_t>(integer(row, clamped, " (0 or negative)"));
  } else if (key == "threads") {
    request.threads = static_cast<int>(integer(row, value, " from 1 to 256"));
  } else if (key == "keep_null") {
    request.keepNull = flag(row, value);
  } else if (key == "samples") {
    input.samples = path(row, value);
  } else if (key == "factors") {
    input.factors = texts(row, value);
    // Exactly two non-empty column names are needed. Both one name and three names are refused.
    if (input.factors.size() != 2 || input.factors[0].empty() || input.factors[1].empty()) {
      settingError(key, " must name two columns of the sample sheet: NAME,NAME");
    }
  } else if (key == "missing") {
    // hasMissing records that the setting was given, even when the list it brings is empty.
    input.hasMissing = true;
    input.missing = texts(row, value);
  } else if (key == "max_missing") {
    input.maxMissing = number(row, value);
  } else if (key == "haplotypes") {
    input.haplotypes = flag(row, value);
  } else if (key == "region") {
    // Regions are appended, so repeated region settings add up across calls, and one empty entry
    // refuses the whole setting.
    for (const std::string& region : texts(row, value)) {
      if (region.empty()) settingError(key, " needs a region: CHR, CHR:POS or CHR:FROM-TO");
      input.regions.push_back(region);
    }
  } else if (key == "interaction") {
    request.interaction = flag(row, value);
  } else if (key == "effects") {
    request.effects = flag(row, value);
  } else if (key == "dispersion") {
    request.dispersion = flag(row, value);
  } else if (key == "nested") {
    request.nested = flag(row, value);
  } else if (key == "pairwise") {
    request.pairwise = flag(row, value);
  } else if (key == "window") {
    request.window = integer(row, value, " from 1 to 10^12");
  } else if (key == "step") {
    request.step = integer(row, value, " from 1 to 10^12");
  } else if (key == "window_starts") {
    // Both texts must be plain decimal numbers that from_chars reads to their last character, each
    // from 1 to 10^12. For example, "10","5" is refused because TO < FROM.
    const std::vector<std::string> bounds = texts(row, value);
    int64_t number[2] = {0, 0};
    bool good = bounds.size() == 2;
    for (size_t k = 0; good && k < 2; ++k) {
      const std::string& text = bounds[k];
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number[k]);
      good = !text.empty() && error == std::errc() && end == text.data() + text.size() &&
             number[k] >= 1 && number[k] <= int64_t{1000000000000};
    }
    if (!good || number[1] < number[0]) {
      settingError(key, " must be two positions FROM,TO with 1 <= FROM <= TO <= 10^12");
    }
    // A known key that matches no branch here leaves the request as it was.
    request.windowStarts = {number[0], number[1]};
  }
}

}  // namespace tevrol

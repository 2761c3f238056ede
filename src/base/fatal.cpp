/*
 * Turns fatal conditions into thrown RunErrors whose report is an "ERROR: " line, and spells a
 * setting's key as its command-line option so that setting errors name it and carry key and
 * detail.
 */
#include "base/fatal.h"

namespace tevrol {

void fatalError(const std::string& message) {
  throw RunError(message, "ERROR: " + message + "\n");
}

void fatalError(const std::string& message, const std::string& reason) {
  throw RunError(message, "ERROR: " + message + "\n", reason);
}

std::string optionSpelling(const std::string& key) {
  std::string out = "--" + key;
  // The leading dashes are untouched; "max_missing" becomes "--max-missing".
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

void settingError(const std::string& key, const std::string& detail) {
  const std::string message = "Option " + optionSpelling(key) + detail;
  RunError error(message, "ERROR: " + message + "\n");
  error.setSetting(key, detail);
  throw error;
}

}  // namespace tevrol

#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tevrol {

// A fatal error of the run: what() is the message alone, report() the lines
// the command line prints for it on standard output. The core throws it and
// never ends the process; each front end decides how to show it (the command
// line prints the report and exits with status 13, R raises an error).
class RunError : public std::runtime_error {
 public:
  RunError(const std::string& message, std::string report, std::string reason = {})
      : std::runtime_error(message), report_(std::move(report)), reason_(std::move(reason)) {}
  const std::string& report() const { return report_; }
  // What the system said, naming the file ("data.txt: No such file or
  // directory"), where the message alone does not; else empty.
  const std::string& reason() const { return reason_; }
  // For an error about one setting: its key ("max_missing") and what
  // follows the setting's name in the message ("must be a number from 0 to
  // 1"); the message names it as the command line spells it ("Option
  // --max-missing must be ..."), and the packages as "max_missing must be ...".
  const std::string& key() const { return key_; }
  const std::string& detail() const { return detail_; }
  void setSetting(std::string key, std::string detail) {
    key_ = std::move(key);
    detail_ = std::move(detail);
  }

 private:
  std::string report_;
  std::string reason_;
  std::string key_;
  std::string detail_;
};

// The one way out on an error: throws a RunError whose report is
// "ERROR: <message>".
[[noreturn]] void fatalError(const std::string& message);
// The same with the system's reason beside it.
[[noreturn]] void fatalError(const std::string& message, const std::string& reason);

// An error about the setting `key`: "Option --<key's option> <detail>" (the
// key's underscores become dashes), carrying key and detail for the packages.
[[noreturn]] void settingError(const std::string& key, const std::string& detail);

// The command line's name of a setting: "--max-missing" for "max_missing".
std::string optionSpelling(const std::string& key);

}  // namespace tevrol

#pragma once

// The core as the R and Python packages see it, and all they include of it:
// a run from named settings and a file or a table, its result as named
// tables, its errors naming the setting they are about. The packages convert
// values and tables to their own kinds and hold no step of the run, no
// setting's default or limit and no table's layout.

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data/data_table.h"
#include "run/result_tables.h"
#include "run/settings_table.h"

namespace tevrol::api {

// The text a package gives a missing cell (NA, None, NaN) of its data frame.
// It holds a NUL byte, which no text of a data file or of an R string holds.
extern const std::string kMissingCell;

// An error of the core, its message in the packages' words: a setting is
// named by its key ("max_missing must be a number from 0 to 1"), and the
// system's reason follows in parentheses where there is one.
class Error : public std::runtime_error {
 public:
  Error(const std::string& message, std::string key)
      : std::runtime_error(message), key_(std::move(key)) {}
  const std::string& key() const { return key_; }  // empty: about no setting

 private:
  std::string key_;
};

// Settings by key, as the user gave them; those not given take the defaults
// of settingRows().
using Settings = std::vector<std::pair<std::string, SettingValue>>;

struct Hooks {
  // Optional: set by another thread to stop the run soon.
  const std::atomic<bool>* cancel = nullptr;
  // Optional: called on the run's thread after every permuted pass (an R
  // package looks for an interrupt there); it may throw to stop the run.
  std::function<void(int32_t pass)> onPass;
};

struct Result {
  std::string report;              // the command line's report
  std::vector<std::string> notes;  // notes beside it (records left out)
  std::string json;                // the command line's JSON document
  std::string factorNames[2];      // XA's and XB's
  std::vector<std::string> levels[2];
  int64_t individuals = 0;
  int64_t loci = 0;
  int32_t nperm = 0;
  int32_t seed = 0;
  std::vector<ResultTable> tables;  // see resultTables(); "null" with keep_null
};

// The analysis of a file (a table, an alignment or a VCF or BCF with its
// sheet), as the command line runs it.
Result runFile(const std::string& path, const Settings& settings, const Hooks& hooks = {});

// The analysis of a table a package built: the two factors in its first
// columns, then the loci. A cell of kMissingCell is a missing value in a
// locus, and an error in a factor.
Result runTable(DataTable& table, const Settings& settings, const Hooks& hooks = {});

// An input read as the command line reads it, for a package's data frame.
struct ReadResult {
  DataTable table{kReadBlockBytes};
  std::vector<int32_t> columns;  // the table's columns to give: the factors, the loci kept
  // For each of `columns`: whether each of the column's texts is a missing value.
  std::vector<std::vector<uint8_t>> missing;
  std::vector<std::string> notes;
};

// Loci with a larger share of missing values than max_missing are left out.
// Takes the settings of the input (samples, factors, missing, max_missing,
// haplotypes, region).
void read(const std::string& path, const Settings& settings, ReadResult& out,
          const Hooks& hooks = {});

// The contigs of an indexed VCF or BCF file that hold records, in the
// index's order, with their lengths where the header gives them (0 where
// not) and the positions of their first and last records: what a scan split
// over workers splits.
struct Contig {
  std::string name;
  int64_t length = 0;
  int64_t first = 0;  // the positions of its first and last records
  int64_t last = 0;
};
std::vector<Contig> contigs(const std::string& path);

// Scans of parts of one genome (each part's JSON document, Result::json, in
// the genome's order) merged into the whole scan's tables: windows and
// window_maxima.
std::vector<ResultTable> mergeScans(const std::vector<std::string>& documents);

// The rows of settingRows() that the packages take, in order.
std::vector<const SettingRow*> packageSettings();

}  // namespace tevrol::api

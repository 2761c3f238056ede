/*
 * Lays out a genome scan's windows on the run's loci, builds the block that tests every window in
 * the run's passes, and sometimes an engine of parts. After the passes, it turns the block's
 * counts and per-pass largest statistics into the result's window rows. It also merges the JSON
 * documents of parts of one scan into a single windows table and a single window_maxima table.
 * startScan must come before the passes and finishScan after them, sharing one Scan. Both
 * finishScan and mergeScans get their adjusted P values from MaxStatistic, built over the largest
 * statistic of each pass.
 */
#include "run/scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "base/fatal.h"
#include "run/result_tables.h"
#include "run/run.h"
#include "run/settings_table.h"

namespace tevrol {

// A window of 0 means no scan, so a step or window starts given with it cannot be used and are
// fatal.
void checkScanSettings(int64_t window, int64_t step, const WindowStarts& starts) {
  if (step > 0 && window == 0) settingError("step", " needs --window");
  if (starts.from > 0 && window == 0) settingError("window_starts", " needs --window");
}

Scan startScan(const DataTable& table, InputFormat format, const Design& design,
               const LocusCodes& loci, int64_t size, int64_t step, WindowStarts starts,
               int32_t nperm, const EngineModeRow* mode, int threads, bool crossSums,
               const AmovaDesign* amova) {
  // Loci of a table are placed by column number and those of a FASTA alignment by site number;
  // every other format by contig and position.
  const SitePlaces places = format == InputFormat::Table   ? SitePlaces::ColumnNumber
                            : format == InputFormat::Fasta ? SitePlaces::Number
                                                           : SitePlaces::ContigNumber;
  Scan scan;
  // A step of 0 means a step of the window's size, so windows then tile without overlap.
  scan.windows = layoutWindows(table, loci, places, size, step > 0 ? step : size, starts);
  std::vector<std::vector<int32_t>> lociOf;
  lociOf.reserve(scan.windows.size());
  size_t placed = 0;
  // Each window's loci are moved out for the block and engine and moved back after them. placed
  // counts a locus once for each window holding it, so overlapping windows can push it past the
  // locus count.
  for (Window& w : scan.windows) {
    placed += w.loci.size();
    lociOf.push_back(std::move(w.loci));
  }
  // Every locus in one window: the whole genome, or a part of a scan that
  // read just its windows' records.
  const bool parts =
      (step == 0 || step == size) && !crossSums && placed == static_cast<size_t>(loci.loci);
  if (parts) {
    // The windows that hold a locus, in window order.
    std::vector<std::vector<int32_t>> held;
    for (const std::vector<int32_t>& window : lociOf) {
      if (!window.empty()) held.push_back(window);
    }
    scan.engine = makePartsEngine(design, loci, held, nperm, mode, threads);
  }
  scan.block = std::make_unique<WindowsBlock>(design, loci, lociOf, parts, nperm, mode, amova);
  // The loci go back to their windows so that finishScan can count each window's loci.
  for (size_t w = 0; w < lociOf.size(); ++w) scan.windows[w].loci = std::move(lociOf[w]);
  return scan;
}

// The maxima are copied and sorted ascending. Any NaN is first turned to -infinity, because NaN
// compares false with everything and would break the sort's ordering.
MaxStatistic::MaxStatistic(const std::vector<double>& maxima, int32_t nperm)
    : sorted_(maxima), nperm_(nperm) {
  // A pass without a windowed statistic is beaten by any observed one.
  for (double& m : sorted_) {
    if (std::isnan(m)) m = -INFINITY;
  }
  std::sort(sorted_.begin(), sorted_.end());
}

// lower_bound on the ascending maxima gives the number of passes strictly below the observed
// value, so ties are not counted as beaten. For example, maxima {1, 2, 2, 5} and an observed 2
// give 1. A NaN observed statistic beats no pass.
double MaxStatistic::adjustedP(double observed) const {
  // The passes whose largest statistic the observed one beat: those below it.
  const double above =
      std::isnan(observed)
          ? 0
          : static_cast<double>(std::lower_bound(sorted_.begin(), sorted_.end(), observed) -
                                sorted_.begin());
  return tableP(factorTest(above, nperm_), nperm_);
}

// Reads the finished block: maxima for each type and statistic, then one row per window with its
// tests and adjusted P values.
void finishScan(const Scan& scan, int64_t size, int64_t step, int32_t nperm, ScanResult& out) {
  const WindowsBlock& block = *scan.block;
  out.size = size;
  // The result records the effective step, so a step of 0 is stored as the window size.
  out.step = step > 0 ? step : size;
  for (size_t t = 0; t < kPermutationTypes; ++t) {
    for (size_t s = 0; s < kScanStatistics; ++s) {
      out.maxima[t][s] = block.maxima(static_cast<int>(t), static_cast<ScanStatistic>(s));
    }
  }
  // Each type's two F statistics get their own adjusted distribution, built from that type's
  // per-pass largest F of XA and of XB.
  std::array<std::array<MaxStatistic, 2>, kPermutationTypes> largestF{{
      {{{out.maxima[0][0], nperm}, {out.maxima[0][1], nperm}}},
      {{{out.maxima[1][0], nperm}, {out.maxima[1][1], nperm}}},
      {{{out.maxima[2][0], nperm}, {out.maxima[2][1], nperm}}},
  }};
  // Phi_SC is adjusted over the type 1 passes and Phi_ST over the type 2 passes. The Phi maxima of
  // type 0 are stored in out but not used here.
  const MaxStatistic largestSC(out.maxima[1][ScanPhi], nperm);
  const MaxStatistic largestST(out.maxima[2][ScanPhi], nperm);
  out.windows.resize(scan.windows.size());
  for (size_t w = 0; w < scan.windows.size(); ++w) {
    const Window& window = scan.windows[w];
    WindowRow& row = out.windows[w];
    row.contig = window.contig;
    row.start = window.start;
    row.end = window.end;
    row.sites = window.sites;
    row.loci = static_cast<int64_t>(window.loci.size());
    const WindowObserved& o = block.observed(w);
    row.tested = o.tested;
    // An untested window keeps its place, sites and loci, and its statistics stay at their zero
    // defaults.
    if (!o.tested) continue;
    for (size_t f = 0; f < 2; ++f) {
      row.F[f] = o.anova.F[f];
      // R2 is the factor's sequential sum of squares over the total; for example, 3 over 12 gives
      // 0.25.
      row.r2[f] = o.anova.seqSS[f] / o.anova.seqSS[Total];
      for (size_t t = 0; t < kPermutationTypes; ++t) {
        const auto type = static_cast<int>(t);
        const auto which = static_cast<ScanStatistic>(f);
        // Every factor's F is tested in all three types of pass. The unadjusted count comes from
        // the block, and the adjusted P value from the same type's largest F over all windows.
        row.tests[t][f] = factorTest(block.above(w, type, which), nperm);
        row.adjusted[t][f] = largestF[t][f].adjustedP(row.F[f]);
      }
    }
    // finishScan reads out.nested but never sets it, so the caller must set it before the call.
    if (out.nested) {
      row.phiSC = o.amova.phiSC;
      row.phiST = o.amova.phiST;
      row.phiSCTest = factorTest(block.above(w, 1, ScanPhi), nperm);
      row.phiSTTest = factorTest(block.above(w, 2, ScanPhi), nperm);
      row.phiSCAdjusted = largestSC.adjustedP(row.phiSC);
      row.phiSTAdjusted = largestST.adjustedP(row.phiST);
    }
  }
}

namespace {

using Json = nlohmann::ordered_json;

// Parts are numbered from 1 in the message, one more than their index in the list.
[[noreturn]] void notAScan(size_t part) {
  fatalError("Scan part " + std::to_string(part + 1) + " is not the JSON document of a scan");
}

// The kind of a column of the scan's tables, by its name.
ColumnType kindOf(const std::string& name) {
  // contig is the only text column. The listed place, count and pass columns are integers, and
  // every other name, such as F, Phi and P columns, is real.
  if (name == "contig") return ColumnType::Text;
  for (const char* whole :
       {"start", "end", "sites_read", "sites", "individuals", "type", "permutation"}) {
    if (name == whole) return ColumnType::Integer;
  }
  return ColumnType::Real;
}

// A table of a part's JSON document, column by column: texts, whole numbers
// from 0, or reals (numbers, "Inf", "-Inf", "NaN"); null cells absent (not
// in texts and whole numbers). Every column as long as the first, and every
// one of `required` there. Anything else is no scan's table.
ResultTable tableOf(size_t part, const std::string& name, const Json& columns,
                    const std::vector<std::string>& required) {
  // Column order follows the JSON object, which ordered_json keeps as written. Each column must be
  // an array.
  if (!columns.is_object()) notAScan(part);
  ResultTable table;
  table.name = name;
  for (const auto& [key, cells] : columns.items()) {
    if (!cells.is_array()) notAScan(part);
    TableColumn column;
    column.name = key;
    column.type = kindOf(key);
    bool anyAbsent = false;
    for (const Json& cell : cells) {
      uint8_t absent = 0;
      if (column.type == ColumnType::Text) {
        if (!cell.is_string()) notAScan(part);
        column.texts.push_back(cell.get<std::string>());
      } else if (column.type == ColumnType::Integer) {
        // Integer cells must be JSON integers and not negative; a null is not allowed here.
        if (!cell.is_number_integer() || cell.get<int64_t>() < 0) notAScan(part);
        column.integers.push_back(cell.get<int64_t>());
      } else if (cell.is_null()) {
        absent = 1;
        column.reals.push_back(std::nan(""));
      } else if (cell.is_number()) {
        column.reals.push_back(cell.get<double>());
      } else if (cell == "Inf" || cell == "-Inf" || cell == "NaN") {
        column.reals.push_back(cell == "NaN" ? std::nan("") : cell == "Inf" ? INFINITY : -INFINITY);
      } else {
        notAScan(part);
      }
      anyAbsent = anyAbsent || absent != 0;
      column.absent.push_back(absent);
    }
    // An empty absent vector stands for a column with no absent cell, so columns without nulls
    // carry no flags.
    if (!anyAbsent) column.absent.clear();
    // Every column must have as many cells as the first column.
    if (!table.columns.empty() && column.size() != table.columns.front().size()) notAScan(part);
    table.columns.push_back(std::move(column));
  }
  // Extra columns are accepted, but each required one must be present.
  for (const std::string& column : required) {
    if (table.column(column) == nullptr) notAScan(part);
  }
  return table;
}

// The columns every scan's tables have.
std::vector<std::string> windowColumns(bool phi) {
  // The place columns come first. Then, for each test, its statistic, its P and its adjusted P are
  // added; a statistic shared by several tests, such as one F tested in each type, is listed once.
  std::vector<std::string> out{"contig", "start", "end", "sites_read", "sites", "individuals"};
  for (const ScanTestColumns& test : scanTestColumns(phi)) {
    for (const std::string& name : {test.statistic, test.p, test.p + "_adj"}) {
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
  }
  return out;
}
// The Phi column is present only when the scan is nested.
std::vector<std::string> maximaColumns(bool phi) {
  std::vector<std::string> out{"type", "permutation", "F_XA", "F_XB"};
  if (phi) out.push_back("Phi");
  return out;
}

// Appends row `row` of `from` to `to`. When either column has flags, `to`'s flags are first padded
// with zeros up to its current length, so that flags stay aligned with cells when flags begin
// partway. An integer is widened to a real, and any other value put into an integer column becomes
// 0.
void appendRow(TableColumn& to, const TableColumn& from, size_t row) {
  if (!from.absent.empty() || !to.absent.empty()) {
    to.absent.resize(to.size(), 0);
    to.absent.push_back(from.isAbsent(row) ? 1 : 0);
  }
  if (to.type == ColumnType::Text) {
    to.texts.push_back(from.texts[row]);
  } else if (to.type == ColumnType::Real) {
    to.reals.push_back(from.type == ColumnType::Real ? from.reals[row]
                                                     : static_cast<double>(from.integers[row]));
  } else {
    to.integers.push_back(from.type == ColumnType::Integer ? from.integers[row] : 0);
  }
}

[[noreturn]] void notOneScan(size_t part, const std::string& why) {
  fatalError("Scan part " + std::to_string(part + 1) + " does not belong with the first: " + why);
}

// Looks up a column by name; a missing column is fatal and the message names the table and the
// column.
const TableColumn& columnOf(const ResultTable& table, const std::string& name, size_t part) {
  const TableColumn* column = table.column(name);
  if (column == nullptr) notOneScan(part, "its " + table.name + " have no column " + name);
  return *column;
}

}  // namespace

// Documents are parsed without exceptions, so text that is not JSON shows up as discarded and is
// reported as not a scan.
std::vector<ResultTable> mergeScans(const std::vector<std::string>& documents) {
  if (documents.empty()) fatalError("No scans to merge");
  std::vector<Json> parts;
  for (size_t k = 0; k < documents.size(); ++k) {
    Json doc = Json::parse(documents[k], nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("scan") ||
        !doc["scan"].is_object() || !doc["scan"].contains("windows") ||
        !doc["scan"].contains("window_maxima") || !doc.contains("nperm") ||
        !doc["nperm"].is_number_integer() || doc["nperm"].get<int64_t>() < 1 ||
        doc["nperm"].get<int64_t>() > kMaxPermutations) {
      notAScan(k);
    }
    // Window and step must be whole numbers of at least 1 in every part.
    for (const char* key : {"window", "step"}) {
      const Json& value = doc["scan"][key];
      if (!value.is_number_integer() || value.get<int64_t>() < 1) notAScan(k);
    }
    // Every later part must match the first in its permutation count, seed, individuals, window
    // and step.
    for (const char* key : {"nperm", "seed", "individuals"}) {
      if (k > 0 && doc[key] != parts[0][key]) notOneScan(k, std::string("another ") + key);
    }
    for (const char* key : {"window", "step"}) {
      if (k > 0 && doc["scan"][key] != parts[0]["scan"][key]) {
        notOneScan(k, std::string("another ") + key);
      }
    }
    parts.push_back(std::move(doc));
  }
  const auto nperm = parts[0]["nperm"].get<int32_t>();
  // Whether the scan is nested is decided from the first part's windows having a Phi_SC column.
  const bool phi =
      parts[0]["scan"]["windows"].is_object() && parts[0]["scan"]["windows"].contains("Phi_SC");
  // The first part fixes the column layout. Its windows' cells are then emptied and refilled from
  // every part, the first included, while its maxima are kept as the start of the merge.
  ResultTable windows = tableOf(0, "windows", parts[0]["scan"]["windows"], windowColumns(phi));
  ResultTable maxima =
      tableOf(0, "window_maxima", parts[0]["scan"]["window_maxima"], maximaColumns(phi));
  // The maxima table needs one row per pass: for 1000 permutations, three types give 3000 rows.
  const size_t passes = static_cast<size_t>(kPermutationTypes) * static_cast<size_t>(nperm);
  if (maxima.columns.front().size() != passes) notAScan(0);
  for (const int64_t t : maxima.column("type")->integers) {
    if (t >= kPermutationTypes) notAScan(0);
  }
  for (TableColumn& column : windows.columns) {
    column.texts.clear();
    column.reals.clear();
    column.integers.clear();
    column.absent.clear();
  }
  // Rows in order; a part's windows of one contig follow the last part's.
  std::map<std::string, int64_t> lastStart;
  // Parts are appended in the order given. Each part must have the same number of columns, and
  // each column is filled by name, so a renamed column is fatal.
  for (size_t k = 0; k < parts.size(); ++k) {
    const ResultTable part = tableOf(k, "windows", parts[k]["scan"]["windows"], windowColumns(phi));
    if (part.columns.size() != windows.columns.size()) notOneScan(k, "other columns");
    const TableColumn& contig = columnOf(part, "contig", k);
    const TableColumn& start = columnOf(part, "start", k);
    for (size_t r = 0; r < contig.size(); ++r) {
      // lastStart keeps the latest start seen on each contig across all parts. A window starting
      // at or before it is fatal; for example, a part repeating start 9001 of its contig after a
      // part that ended there.
      auto [at, added] = lastStart.emplace(contig.texts[r], start.integers[r]);
      if (!added && start.integers[r] <= at->second) {
        notOneScan(k, "its window at " + contig.texts[r] + ":" + std::to_string(start.integers[r]) +
                          " is not after the windows before");
      }
      at->second = start.integers[r];
      for (TableColumn& column : windows.columns)
        appendRow(column, columnOf(part, column.name, k), r);
    }
    // The largest statistic of each pass: the largest of the parts'.
    const ResultTable partMaxima =
        tableOf(k, "window_maxima", parts[k]["scan"]["window_maxima"], maximaColumns(phi));
    // Each pass's merged largest value is the largest present value over the parts: 2.1 and 3.4
    // give 3.4. An absent value in a later part leaves the current one. The integer type and
    // permutation columns are kept from the first part, but every part must have the same number
    // of rows.
    for (TableColumn& column : maxima.columns) {
      const TableColumn& other = columnOf(partMaxima, column.name, k);
      if (other.size() != column.size()) notOneScan(k, "another number of permutations");
      if (column.type != ColumnType::Real) continue;
      for (size_t r = 0; r < column.size(); ++r) {
        if (other.isAbsent(r)) continue;
        if (column.isAbsent(r) || other.reals[r] > column.reals[r]) {
          column.reals[r] = other.reals[r];
          if (!column.absent.empty()) column.absent[r] = 0;
        }
      }
    }
  }
  // Without the empty windows that begin or end a contig, and with those of
  // a part that read no record (which laid out none) between.
  const TableColumn& contig = *windows.column("contig");
  const TableColumn& start = *windows.column("start");
  const TableColumn& sitesRead = *windows.column("sites_read");
  const int64_t size = parts[0]["scan"]["window"].get<int64_t>();
  const int64_t step = parts[0]["scan"]["step"].get<int64_t>();
  struct Row {
    size_t from;    // the row of the parts' windows
    int64_t start;  // > 0: an empty window starting here, like row `from` otherwise
  };
  std::vector<Row> rows;
  // Rows of one contig are taken as a consecutive run. Windows with no sites read are trimmed from
  // both ends of the run, but kept where they fall between windows that read sites.
  for (size_t first = 0; first < contig.size();) {
    size_t end = first;
    while (end < contig.size() && contig.texts[end] == contig.texts[first]) ++end;
    size_t lo = first;
    size_t hi = end;
    while (lo < hi && sitesRead.integers[lo] == 0) ++lo;
    while (hi > lo && sitesRead.integers[hi - 1] == 0) --hi;
    for (size_t r = lo; r < hi; ++r) {
      if (r > lo) {
        // Between two kept windows, every start the step would have laid out becomes an empty
        // window. For example, with a step of 1000 and starts 1 and 4001, empty windows are added
        // at 1001, 2001 and 3001.
        for (int64_t at = start.integers[r - 1] + step; at < start.integers[r]; at += step) {
          // The cap counts every row so far, but is checked only when an empty window is added.
          if (rows.size() >= static_cast<size_t>(kMaxWindows)) {
            fatalError("Too many windows: more than " + std::to_string(kMaxWindows));
          }
          rows.push_back({r, at});
        }
      }
      rows.push_back({r, 0});
    }
    first = end;
  }
  // Each column is rebuilt row by row from the planned rows. An empty window copies its next kept
  // window's cells, including contig and individuals, and then overrides them.
  for (TableColumn& column : windows.columns) {
    TableColumn kept = column;
    kept.texts.clear();
    kept.reals.clear();
    kept.integers.clear();
    kept.absent.clear();
    for (const Row& row : rows) {
      appendRow(kept, column, row.from);
      if (row.start == 0) continue;
      // An empty window: its place, no sites, no statistics.
      if (column.name == "start") kept.integers.back() = row.start;
      // An empty window ends size minus 1 after its start; with a size of 1000, start 1001 ends at
      // 2000.
      if (column.name == "end") kept.integers.back() = row.start + size - 1;
      if (column.name == "sites_read" || column.name == "sites") kept.integers.back() = 0;
      // Every real cell of an empty window is absent, so it has no statistic and no P value.
      if (column.type == ColumnType::Real) {
        kept.absent.resize(kept.size(), 0);
        kept.absent.back() = 1;
        kept.reals.back() = std::nan("");
      }
    }
    column = std::move(kept);
  }
  // The adjusted P values from the merged largest statistics.
  const TableColumn& type = *maxima.column("type");
  // The tests are chosen by whether the merged windows have a Phi_SC column. For each test, that
  // type's per-pass largest values are collected in row order, with absent values taken as
  // -infinity.
  for (const ScanTestColumns& test : scanTestColumns(windows.column("Phi_SC") != nullptr)) {
    const TableColumn& largest = columnOf(maxima, test.maxima, 0);
    std::vector<double> ofType;
    for (size_t r = 0; r < type.size(); ++r) {
      if (type.integers[r] == test.type) {
        ofType.push_back(largest.isAbsent(r) ? -INFINITY : largest.reals[r]);
      }
    }
    const MaxStatistic largestOfType(ofType, nperm);
    const TableColumn& observed = columnOf(windows, test.statistic, 0);
    // columnOf returns a const reference, so its offset in the column array is used to reach the
    // same column for writing.
    TableColumn* adjusted =
        windows.columns.data() + (&columnOf(windows, test.p + "_adj", 0) - windows.columns.data());
    for (size_t r = 0; r < observed.size(); ++r) {
      // Only windows with an observed statistic get a new adjusted P value; the others keep their
      // absent cell.
      if (!observed.isAbsent(r)) adjusted->reals[r] = largestOfType.adjustedP(observed.reals[r]);
    }
  }
  // The windows table comes first and the window_maxima table second.
  return {std::move(windows), std::move(maxima)};
}

}  // namespace tevrol

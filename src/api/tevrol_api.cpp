/*
 * Wraps the core run for language packages. Settings become a RunRequest, the run's report and
 * notices are collected as text, and the RunResult is repackaged as a Result with JSON, tables and
 * factor levels. Every entry point goes through translated, so the core's RunError and allocation
 * failures reach the caller as Error. A data frame's missing cells hold kMissingCell; that text
 * joins the run's missing texts when present and is taken back out of the result.
 */
#include "api/tevrol_api.h"

#include <algorithm>
#include <new>

#include "base/fatal.h"
#include "data/variant_reader.h"
#include "run/result_writers.h"
#include "run/run.h"
#include "run/scan.h"

namespace tevrol::api {

// It is built with its length, 3, so the leading null character stays part of the text instead of
// ending it.
const std::string kMissingCell("\0NA", 3);

namespace {

// Runs body, turning the core's errors into an Error in the packages' words.
template <typename Body>
auto translated(const Body& body) -> decltype(body()) {
  try {
    // Exceptions other than these two pass through unchanged.
    return body();
  } catch (const RunError& error) {
    // With a key, the message is the key followed by the detail; without one, it is the core's own
    // text.
    std::string message = error.key().empty() ? error.what() : error.key() + error.detail();
    if (!error.reason().empty()) message += " (" + error.reason() + ")";
    throw Error(message, error.key());
  } catch (const std::bad_alloc&) {
    throw Error("Not enough memory for this data set", "");
  }
}

RunRequest requestOf(const Settings& settings) {
  RunRequest request;
  for (const auto& [key, value] : settings) applySetting(request, key, value);
  return request;
}

Result resultOf(RunResult run, std::string report, std::vector<std::string> notes) {
  // The text that stands for a package's missing cells is no text of the data.
  std::vector<std::string>& missingTexts = run.input.missing.texts;
  // The text is removed before renderJson and resultTables read the run, so neither lists it.
  missingTexts.erase(std::remove(missingTexts.begin(), missingTexts.end(), kMissingCell),
                     missingTexts.end());
  Result out;
  out.report = std::move(report);
  out.notes = std::move(notes);
  out.json = renderJson(run);
  out.tables = resultTables(run);
  for (size_t f = 0; f < 2; ++f) {
    out.factorNames[f] = run.factors[f].name;
    // The levels are moved out only after the JSON and tables are rendered from the same run.
    out.levels[f] = std::move(run.factors[f].levels);
  }
  out.individuals = run.individuals;
  out.loci = run.loci;
  out.nperm = run.nperm;
  out.seed = run.seed;
  return out;
}

Result execute(RunRequest request, const Hooks& hooks) {
  request.cancel = hooks.cancel;
  std::string report;
  std::vector<std::string> notes;
  RunSinks sinks;
  sinks.report = [&report](const std::string& text) { report += text; };
  sinks.notice = [&notes](const std::string& text) { notes.push_back(text); };
  // The package's callback gets the pass number alone; the pass's statistics are dropped.
  if (hooks.onPass) sinks.onPass = [&hooks](int32_t pass, const AnovaStats&) { hooks.onPass(pass); };
  RunResult run = Run(std::move(request)).execute(sinks);
  return resultOf(std::move(run), std::move(report), std::move(notes));
}

// The first row of a column whose cell is kMissingCell, or -1.
int32_t firstMissingRow(const DataTable& table, int32_t c) {
  const std::vector<std::string>& texts = table.distinctValues(c);
  const auto at = std::find(texts.begin(), texts.end(), kMissingCell);
  if (at == texts.end()) return -1;
  // Codes index distinctValues, so the text's position is the code its cells carry.
  const auto code = static_cast<int32_t>(at - texts.begin());
  for (int32_t r = 0; r < table.rowCount(); ++r) {
    if (table.code(r, c) == code) return r;
  }
  return -1;
}

}  // namespace

Result runFile(const std::string& path, const Settings& settings, const Hooks& hooks) {
  return translated([&] {
    RunRequest request = requestOf(settings);
    request.file = path;
    return execute(std::move(request), hooks);
  });
}

std::vector<Contig> contigs(const std::string& path) {
  return translated([&] {
    std::vector<Contig> out;
    for (const IndexedContig& contig : indexedContigs(path)) {
      out.push_back({contig.name, contig.length, contig.first, contig.last});
    }
    return out;
  });
}

std::vector<ResultTable> mergeScans(const std::vector<std::string>& documents) {
  return translated([&] { return tevrol::mergeScans(documents); });
}

Result runTable(DataTable& table, const Settings& settings, const Hooks& hooks) {
  return translated([&] {
    RunRequest request = requestOf(settings);
    if (!request.input.samples.empty() || !request.input.factors.empty() ||
        request.input.haplotypes || !request.input.regions.empty()) {
      fatalError("samples, factors, haplotypes and region are for a file, not a data frame");
    }
    if (table.columnCount() < 3) {
      fatalError("The data frame must have at least three columns: two factors and a locus");
    }
    bool anyMissing = false;
    for (int32_t c = 0; c < table.columnCount(); ++c) {
      const int32_t row = firstMissingRow(table, c);
      // Factor columns 0 and 1 may not have a missing cell; the row is reported 1-based.
      if (row >= 0 && c < 2) {
        fatalError("Column '" + table.fieldNames(c) + "' has a missing value (row " +
                   std::to_string(row + 1) + ")");
      }
      anyMissing = anyMissing || row >= 0;
    }
    // A missing cell is a missing value, with the texts named as missing.
    if (anyMissing) {
      request.input.hasMissing = true;
      // kMissingCell joins the missing texts only when some locus cell holds it.
      request.input.missing.push_back(kMissingCell);
    }
    // The caller's table is passed by pointer for the run.
    request.table = &table;
    Result out = execute(std::move(request), hooks);
    return out;
  });
}

void read(const std::string& path, const Settings& settings, ReadResult& out, const Hooks& hooks) {
  translated([&] {
    // Reading takes the input's settings alone; a run's would do nothing.
    for (const auto& setting : settings) {
      const std::string& key = setting.first;
      // Input keys go on to requestOf, and known run keys are an error; keys that findSetting does
      // not know pass on to applySetting.
      if (key != "samples" && key != "factors" && key != "missing" && key != "max_missing" &&
          key != "haplotypes" && key != "region" && findSetting(key) != nullptr) {
        settingError(key, " is a setting of a run, not of reading a file");
      }
    }
    const RunRequest request = requestOf(settings);
    InputSummary summary;
    (void)hooks;
    readInput(path, request.input, out.table, summary,
              [&out](const std::string& note) { out.notes.push_back(note); });
    checkTable(out.table, summary);
    const DataTable& table = out.table;
    const double rows = table.rowCount();
    for (int32_t c = 0; c < table.columnCount(); ++c) {
      const std::vector<std::string>& texts = table.distinctValues(c);
      std::vector<uint8_t> flags(texts.size(), 0);
      // Columns 0 and 1 are always kept, with all-zero flags.
      if (c >= 2) {
        for (size_t t = 0; t < texts.size(); ++t) flags[t] = summary.missing.isMissing(texts[t]);
        double count = 0;
        for (int32_t r = 0; r < table.rowCount(); ++r) count += flags[static_cast<size_t>(table.code(r, c))];
        // A locus column is dropped when its missing share exceeds maxMissing: 3 missing cells of
        // 10 rows is 0.3, which is dropped under 0.2. With no rows, the share is NaN, so the
        // column stays.
        if (count / rows > request.input.maxMissing) continue;
      }
      out.columns.push_back(c);
      // out.missing[i] flags which distinct values of column out.columns[i] are missing.
      out.missing.push_back(std::move(flags));
    }
    return 0;
  });
}

std::vector<const SettingRow*> packageSettings() {
  std::vector<const SettingRow*> rows;
  for (const SettingRow& row : settingRows()) {
    // Only rows whose use carries the kPackages bit are kept.
    if ((row.use & kPackages) != 0) rows.push_back(&row);
  }
  return rows;
}

}  // namespace tevrol::api

/*
 * Writes a run's result in three forms: one JSON document, tab-separated text for any ResultTable,
 * and a file of the permuted F values. renderJson builds the document key by key, with one builder
 * per block; optional blocks are added only when the run's matching show flag is set, and
 * ordered_json keeps that insertion order in the output. The scan block and writeTableTsv both
 * read tables from resultTables, so the JSON and the text files hold the same values. In the null
 * file, writeNullHeader must come before the writeNullLine calls, as writeNullFile does.
 */
#include "run/result_writers.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "run/result_tables.h"

namespace tevrol {

namespace {

using Json = nlohmann::ordered_json;

// Index 0 is XA and 1 is XB, for both the factor arrays and the pairwise code, where 1 - factor
// picks the other factor.
const char* const kFactorKeys[2] = {"XA", "XB"};

// What each permutation type exchanges; see doc/methods.md.
const char* const kPermuted[kPermutationTypes] = {"within levels of XB", "within levels of XA",
                                                  "freely"};

// Degrees of freedom are whole numbers held in doubles: written as integers.
Json wholeNumber(double value) {
  // The bound keeps the value below 2^53, so any whole number in range converts to int64 exactly:
  // 12.0 is written as 12, while 12.5, NaN or 1e16 stay doubles.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15) {
    return static_cast<int64_t>(value);
  }
  return value;
}

// One factor's ANOVA row; the Error and Total rows use their own smaller key sets below.
Json factorRow(const AnovaStats& s, AnovaRow row) {
  return Json{{"df", wholeNumber(s.df[row])},
              {"seq_ss", s.seqSS[row]},
              {"adj_ss", s.adjSS[row]},
              {"ms", s.MS[row]},
              {"F", s.F[row]},
              {"n", s.n[row]},
              {"var", s.var[row]}};
}

Json anovaJson(const AnovaStats& s) {
  Json anova;
  anova["XA"] = factorRow(s, XA);
  anova["XB"] = factorRow(s, XB);
  // The Error row's "ss" comes from the sequential sums, and it also keeps adj_ss; Total has only
  // df, ss and var.
  anova["Error"] = Json{{"df", wholeNumber(s.df[Error])},
                        {"ss", s.seqSS[Error]},
                        {"ms", s.MS[Error]},
                        {"adj_ss", s.adjSS[Error]},
                        {"var", s.var[Error]}};
  anova["Total"] =
      Json{{"df", wholeNumber(s.df[Total])}, {"ss", s.seqSS[Total]}, {"var", s.var[Total]}};
  return anova;
}

Json sampleSizesJson(const RunResult& result) {
  // sampleSizes is flat and row-major by XA level: cell (a, b) is at a * levelsB + b, so with 3 XB
  // levels, cell (1, 2) is at index 5. The output is one inner array per XA level.
  const size_t levelsB = result.levelCount(1);
  Json rows = Json::array();
  for (size_t a = 0; a < result.levelCount(0); ++a) {
    Json row = Json::array();
    for (size_t b = 0; b < levelsB; ++b) row.push_back(result.sampleSizes[a * levelsB + b]);
    rows.push_back(std::move(row));
  }
  return rows;
}

// P as the tables hold it: the quotient of the counts, correctly rounded.
Json testJson(const FactorTest& test, int32_t nperm) {
  // tableP turns the extreme count into the quotient with nperm; se, bound and extreme are copied
  // unchanged.
  return Json{{"p", tableP(test, nperm)},
              {"se", test.value.se},
              {"bound", test.value.bound},
              {"extreme", test.extreme}};
}

Json testsJson(const RunResult& result) {
  Json tests = Json::array();
  // One entry per permutation type, holding both factors' tests under XA and XB; kPermuted[t]
  // names what type t exchanges.
  for (int t = 0; t < kPermutationTypes; ++t) {
    Json test{{"type", t}, {"permuted", kPermuted[t]}};
    for (size_t f = 0; f < 2; ++f) {
      test[kFactorKeys[f]] = testJson(result.tests[static_cast<size_t>(t)].factor[f], result.nperm);
    }
    tests.push_back(std::move(test));
  }
  return tests;
}

// %.17g reads back to the same double; the words for the values that are
// not numbers are the ones R and pandas read.
void writeF(std::FILE* out, double f) {
  // NaN and infinity are handled first because printf would write them in the C library's own
  // spelling.
  if (std::isnan(f)) {
    std::fputs("NaN", out);
  } else if (std::isinf(f)) {
    std::fputs(f > 0 ? "Inf" : "-Inf", out);
  } else {
    std::fprintf(out, "%.17g", f);
  }
}

// None, and any value the switch does not list, falls through to "none".
const char* ruleName(MissingRule::Kind kind) {
  switch (kind) {
    case MissingRule::Kind::Listed:
      return "listed";
    case MissingRule::Kind::AllBut:
      return "all but";
    case MissingRule::Kind::None:
      break;
  }
  return "none";
}

Json inputJson(const InputSummary& input) {
  Json json;
  json["format"] = formatName(input.format);
  // VCF and BCF inputs also report haplotypes, regions and file samples. Their recordsWithoutRow
  // and rowsWithoutRecord counts are written under the sample-based keys, while other formats keep
  // the record-based keys and add them only when a sample list exists.
  if (input.format == InputFormat::Vcf || input.format == InputFormat::Bcf) {
    json["haplotypes"] = input.haplotypes;
    json["regions"] = input.regions;
    json["samples"] = input.samples;
    json["file_samples"] = input.fileSamples;
    json["samples_without_row"] = input.recordsWithoutRow;
    json["rows_without_sample"] = input.rowsWithoutRecord;
    json["records"] = input.records;
  } else if (!input.samples.empty()) {
    json["samples"] = input.samples;
    json["records"] = input.records;
    json["records_without_row"] = input.recordsWithoutRow;
    json["rows_without_record"] = input.rowsWithoutRecord;
  }
  json["sites"] = input.sites;
  json["loci"] = input.loci;
  json["missing"] = Json{{"rule", ruleName(input.missing.kind)}, {"texts", input.missing.texts}};
  json["max_missing"] = input.maxMissing;
  json["missing_values"] = input.missingValues;
  // The counts of loci left out, by reason.
  json["left_out"] = Json{{"single_state", input.singleState},
                          {"too_many_missing", input.tooManyMissing}};
  return json;
}

// Indexed by the interaction row constants, from IntXA through IntTotal.
const char* const kInteractionKeys[kInteractionRows] = {"XA", "XB", "XA:XB", "Residual", "Total"};

Json interactionJson(const InteractionResult& result, int32_t nperm) {
  const InteractionStats& s = result.table;
  Json table;
  for (const int r : {IntXA, IntXB, IntXAB}) {
    // A df of zero, below zero or NaN fails this test, so a row the design cannot separate is left
    // out.
    if (!(s.df[r] > 0)) continue;  // a row the design cannot separate
    table[kInteractionKeys[r]] = Json{{"df", wholeNumber(s.df[r])},
                                      {"seq_ss", s.seqSS[r]},
                                      {"adj_ss", s.adjSS[r]},
                                      {"ms", s.MS[r]},
                                      {"F", s.F[r]},
                                      {"r2", s.R2[r]}};
  }
  // Residual and Total are always written, even when all three effect rows were skipped.
  table["Residual"] = Json{{"df", wholeNumber(s.df[IntResidual])},
                           {"ss", s.seqSS[IntResidual]},
                           {"ms", s.MS[IntResidual]},
                           {"r2", s.R2[IntResidual]}};
  table["Total"] = Json{{"df", wholeNumber(s.df[IntTotal])}, {"ss", s.seqSS[IntTotal]}};
  Json tests = Json::object();
  for (const int r : {IntXA, IntXB, IntXAB}) {
    if (!(s.df[r] > 0)) continue;
    // The row index doubles as the permutation type and indexes kPermuted, so XA, XB and XA:XB are
    // tested by the passes of the type with the same number.
    Json test{{"type", r}, {"permuted", kPermuted[r]}};
    // update appends p, se, bound and extreme after type and permuted, keeping that key order.
    test.update(testJson(result.tests[static_cast<size_t>(r)], nperm));
    tests[kInteractionKeys[r]] = std::move(test);
  }
  table["tests"] = std::move(tests);
  return table;
}

// The rows of the table with interaction the design separates, and
// Residual; Phi_ST where the design has one factor.
Json effectsJson(const RunResult& result) {
  const Effects& e = result.effects;
  Json effects;
  // Residual is always written, without omega2; the other rows appear only when their effects are
  // defined.
  for (const int r : {IntXA, IntXB, IntXAB, IntResidual}) {
    const RowEffects& x = e.rows[static_cast<size_t>(r)];
    if (r == IntResidual) {
      effects[kInteractionKeys[r]] = Json{{"r2_seq", x.r2Seq}, {"r2_adj", x.r2Adj}};
    } else if (x.defined) {
      effects[kInteractionKeys[r]] =
          Json{{"r2_seq", x.r2Seq}, {"r2_adj", x.r2Adj}, {"omega2", x.omega2}};
    }
  }
  // A negative factor means there is no Phi_ST; otherwise 0 or 1 selects the factor key.
  if (e.phi.factor >= 0) {
    effects["phi_st"] = Json{{"factor", kFactorKeys[e.phi.factor]},
                             {"phi_st", e.phi.phiST},
                             {"n0", e.phi.n0},
                             {"sigma2_among", e.phi.sigma2Among},
                             {"sigma2_within", e.phi.sigma2Within}};
  }
  return effects;
}

Json designJson(const RunResult& result) {
  const int64_t filled = filledCells(result);
  Json nested;  // null for crossed factors
  // Left as JSON null for crossed factors, so the key is always present.
  if (result.nesting != Nesting::Crossed) nested = nestingText(result.nesting);
  return Json{{"individuals", result.individuals},
              {"levels_XA", result.levelCount(0)},
              {"levels_XB", result.levelCount(1)},
              {"filled_cells", filled},
              {"nested", nested}};
}

const char* const kAmovaKeys[kAmovaRows] = {"Among groups", "Among populations within groups",
                                            "Within populations", "Total"};

// The analysis of molecular variance: the row among groups and Phi_CT only
// with two groups or more.
Json nestedJson(const RunResult& result) {
  const NestedResult& r = result.nested;
  const AmovaStats& s = r.table;
  Json table;
  // With individuals as a level the row within populations parts in two.
  const std::pair<int, const char*> sampleRows[] = {
      {AmongGroups, "Among groups"},
      {AmongPopulations, "Among populations within groups"},
      {AmongSamples, "Among individuals within populations"},
      {WithinSamples, "Within individuals"},
      {AmovaTotal, "Total"}};
  std::vector<std::pair<int, const char*>> rows;
  // With individuals as a level, the five-row list is used; otherwise each AMOVA row uses its own
  // index as the row code.
  if (r.hasSamples) {
    rows.assign(std::begin(sampleRows), std::end(sampleRows));
  } else {
    for (int row = 0; row < kAmovaRows; ++row) rows.emplace_back(row, kAmovaKeys[row]);
  }
  for (const auto& [row, key] : rows) {
    const auto k = static_cast<size_t>(row);
    // Rows the structure lacks are dropped, so a single group gives no "Among groups" row.
    if (row == AmongGroups && !r.hasGroups) continue;
    if (row == AmongPopulations && !r.hasPopulations) continue;
    if (row == AmongSamples && !r.hasSampleRow) continue;
    table[key] = Json{{"df", wholeNumber(s.df[k])}, {"ss", s.ss[k]}, {"ms", s.ms[k]},
                      {"sigma2", s.sigma2[k]}, {"percent", s.percent[k]}};
  }
  // Each coefficient is written only with the row it belongs to; with none, an empty object is
  // written.
  Json coefficients = Json::object();
  if (r.hasPopulations) coefficients["n"] = s.n;
  if (r.hasGroups) {
    coefficients["n_prime"] = s.nPrime;
    coefficients["n_second"] = s.nSecond;
  }
  if (r.hasSampleRow) {
    coefficients["n_c"] = s.nSample;
    if (r.hasPopulations) coefficients["n_c_prime"] = s.nSamplePrime;
    if (r.hasGroups) coefficients["n_c_second"] = s.nSampleSecond;
  }
  const char* const units = r.hasSamples ? "whole individuals" : "individuals";
  // Only a tested statistic gets the P fields; Phi_CT can stay untested, while the others are
  // always passed true.
  const auto test = [&result](double phi, const char* permuted, const FactorTest& t,
                              bool tested) {
    Json json{{"phi", phi}, {"permuted", permuted}};
    if (tested) json.update(testJson(t, result.nperm));
    return json;
  };
  Json phi;
  if (r.hasGroups) {
    phi["Phi_CT"] = test(s.phiCT, "populations among groups", r.phiCT, r.phiCTTested);
  }
  if (r.hasPopulations) {
    // The temporary string lives until the end of the full expression, so c_str stays valid while
    // the lambda copies it into the JSON value.
    phi["Phi_SC"] = test(s.phiSC, (std::string(units) + " among the populations of each group").c_str(),
                         r.phiSC, true);
  }
  phi["Phi_ST"] = test(s.phiST, (std::string(units) + " among all populations").c_str(), r.phiST, true);
  if (r.hasSampleRow) {
    phi["Phi_IS"] = test(s.phiIS, "haplotypes among the individuals of each population", r.phiIS, true);
  }
  Json out{{"groups", r.groups},
           {"populations", r.populations},
           {"table", std::move(table)},
           {"coefficients", std::move(coefficients)},
           {"phi", std::move(phi)}};
  if (r.hasSamples) out["individuals"] = r.samples;
  if (r.showPairs) {
    // A population is written as its pair of level names: its group from XA's levels, its own
    // level from XB's.
    const auto population = [&](int32_t p) {
      return Json::array({result.factors[0].levels[static_cast<size_t>(r.groupOf[static_cast<size_t>(p)])],
                          result.factors[1].levels[static_cast<size_t>(r.levelOf[static_cast<size_t>(p)])]});
    };
    Json pairs = Json::array();
    for (const PopulationPair& pair : r.pairs) {
      Json json{{"first", population(pair.first)},
                {"second", population(pair.second)},
                {"individuals", pair.individuals},
                {"phi_st", pair.phiST}};
      json.update(testJson(pair.test, result.nperm));
      // The Holm and Benjamini–Hochberg adjusted P values follow the raw test fields.
      json["p_holm"] = pair.holm;
      json["p_bh"] = pair.bh;
      pairs.push_back(std::move(json));
    }
    out["pairs"] = std::move(pairs);
  }
  return out;
}

// Homogeneity of dispersion: each grouping's groups and test, and each
// individual's distances in the order of the data rows.
Json dispersionJson(const RunResult& result) {
  Json groupings = Json::array();
  Json distances;
  for (const DispersionGrouping& g : result.dispersion) {
    Json groups = Json::array();
    for (size_t k = 0; k < g.groups.size(); ++k) {
      groups.push_back(Json{{"group", g.groups[k]}, {"n", g.sizes[k]}, {"mean_distance", g.means[k]}});
    }
    Json json{{"grouping", g.name},
              {"groups", std::move(groups)},
              {"F", g.F},
              {"df", {wholeNumber(g.dfGroups), wholeNumber(g.dfResidual)}}};
    json.update(testJson(g.test, result.nperm));
    groupings.push_back(std::move(json));
    // The distances are keyed by grouping name; if a name repeats, the later grouping replaces the
    // earlier.
    distances[g.name] = g.distances;
  }
  return Json{{"permuted", "residuals, by the type 2 arrangements"},
              {"groupings", std::move(groupings)},
              {"distances", std::move(distances)}};
}

Json pairTestJson(const PairTest& t, int32_t nperm) {
  Json json{{"F", t.F}, {"r2", t.r2}};
  json.update(testJson(t.test, nperm));
  json["p_holm"] = t.holm;
  json["p_bh"] = t.bh;
  return json;
}

Json pairwiseJson(const RunResult& result) {
  Json pairs = Json::array();
  for (const PairComparison& pair : result.pairwise) {
    const std::vector<std::string>& levels =
        result.factors[static_cast<size_t>(pair.factor)].levels;
    // "type" repeats the factor index, the number of the permutation type used for this pair.
    Json json{{"factor", kFactorKeys[pair.factor]},
              {"levels",
               {levels[static_cast<size_t>(pair.first)], levels[static_cast<size_t>(pair.second)]}},
              {"type", pair.factor},
              {"individuals", pair.individuals}};
    json["tested"] = pair.tested;
    // An untested pair keeps only its identity and a reason, with no F or P fields.
    if (!pair.tested) {
      json["reason"] = std::string("no level of ") + kFactorKeys[1 - pair.factor] + " in common";
      pairs.push_back(std::move(json));
      continue;
    }
    json.update(pairTestJson(pair.main, result.nperm));
    // With interaction shown, each tested pair also carries the test fitted with the interaction
    // term.
    if (result.showInteraction) json["interaction"] = pairTestJson(pair.withInteraction, result.nperm);
    pairs.push_back(std::move(json));
  }
  return pairs;
}

// A table as columns: each column's cells in row order, absent ones null,
// and reals that are not finite as the texts "Inf", "-Inf" and "NaN" (a
// scan's parts merge through them: an infinite F beats every other).
Json columnsJson(const ResultTable& table) {
  Json out = Json::object();
  for (const TableColumn& column : table.columns) {
    Json cells = Json::array();
    // Each column is walked by its own size, so columns of different lengths give arrays of
    // different lengths.
    for (size_t r = 0; r < column.size(); ++r) {
      if (column.isAbsent(r)) {
        cells.push_back(nullptr);
      } else if (column.type == ColumnType::Real) {
        const double x = column.reals[r];
        if (std::isfinite(x)) {
          cells.push_back(x);
        } else {
          // Non-finite reals become texts, because nlohmann would otherwise write them as null and
          // they could not be told apart from absent cells.
          cells.push_back(std::isnan(x) ? "NaN" : x > 0 ? "Inf" : "-Inf");
        }
      } else if (column.type == ColumnType::Text) {
        cells.push_back(column.texts[r]);
      } else if (column.type == ColumnType::Logical) {
        // Logicals are held as 0 and 1 integers; any value other than zero is written as true.
        cells.push_back(column.integers[r] != 0);
      } else {
        cells.push_back(column.integers[r]);
      }
    }
    out[column.name] = std::move(cells);
  }
  return out;
}

// A genome scan: its windows and the largest statistics of every pass.
Json scanJson(const RunResult& result) {
  Json out{{"window", result.scan.size}, {"step", result.scan.step}};
  // All tables of the run are built, but only the two scan tables are kept here.
  for (const ResultTable& table : resultTables(result)) {
    if (table.name == "windows" || table.name == "window_maxima") {
      out[table.name] = columnsJson(table);
    }
  }
  return out;
}

void writeTableCell(std::string& line, const TableColumn& column, size_t row) {
  if (column.isAbsent(row)) {
    line += "NA";
  } else if (column.type == ColumnType::Text) {
    line += column.texts[row];
  } else if (column.type != ColumnType::Real) {
    line += std::to_string(column.integers[row]);
  } else {
    const double x = column.reals[row];
    if (std::isnan(x)) {
      line += "NaN";
    } else if (std::isinf(x)) {
      line += x > 0 ? "Inf" : "-Inf";
    } else {
      char text[32];
      // Without a format, to_chars writes the shortest text that reads back to the same double,
      // which fits well within 32 characters.
      const auto written = std::to_chars(text, text + sizeof text, x);
      line.append(text, written.ptr);
    }
  }
}

}  // namespace

void writeTableTsv(std::FILE* out, const ResultTable& table) {
  std::string line;
  for (size_t c = 0; c < table.columns.size(); ++c) {
    if (c > 0) line += '\t';
    line += table.columns[c].name;
  }
  line += '\n';
  // The row count comes from the first column, so every column must have at least that many cells;
  // a table with no columns writes just an empty header line.
  const size_t rows = table.columns.empty() ? 0 : table.columns.front().size();
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < table.columns.size(); ++c) {
      if (c > 0) line += '\t';
      writeTableCell(line, table.columns[c], r);
    }
    line += '\n';
    // The buffer is flushed once it passes 64 KiB, which bounds memory for long scans; the final
    // fwrite writes the rest, including the header when the table is small.
    if (line.size() > (size_t{1} << 16)) {
      std::fwrite(line.data(), 1, line.size(), out);
      line.clear();
    }
  }
  std::fwrite(line.data(), 1, line.size(), out);
}

std::string renderJson(const RunResult& result) {
  Json doc;
  doc["program"] = "tevrol";
  doc["version"] = TEVROL_VERSION;
  doc["file"] = result.file;
  doc["nperm"] = result.nperm;
  doc["seed"] = result.seed;
  doc["individuals"] = result.individuals;
  doc["loci"] = result.loci;
  doc["input"] = inputJson(result.input);
  Json factors;
  for (size_t f = 0; f < 2; ++f) {
    factors[kFactorKeys[f]] =
        Json{{"name", result.factors[f].name}, {"levels", result.factors[f].levels}};
  }
  doc["factors"] = std::move(factors);
  doc["sample_sizes"] = sampleSizesJson(result);
  doc["anova"] = anovaJson(result.anova);
  doc["tests"] = testsJson(result);
  if (result.showInteraction) doc["interaction"] = interactionJson(result.interaction, result.nperm);
  doc["design"] = designJson(result);
  if (result.hasEffects) doc["effects"] = effectsJson(result);
  if (result.showNested) doc["amova"] = nestedJson(result);
  if (result.showDispersion) doc["dispersion"] = dispersionJson(result);
  if (result.showPairwise) doc["pairwise"] = pairwiseJson(result);
  if (result.showScan) doc["scan"] = scanJson(result);
  // dump indents by 2 spaces, keeps non-ASCII text as is, and replaces invalid UTF-8 instead of
  // throwing; a newline ends the text.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

void writeNullHeader(std::FILE* out) {
  std::fputs("type\tpermutation\tF_XA\tF_XB\n", out);
}

void writeNullLine(std::FILE* out, int32_t pass, const PassF& f) {
  // Passes cycle through the types: pass i is type i % kPermutationTypes and permutation i /
  // kPermutationTypes + 1, so with three types, pass 7 is type 1, permutation 3.
  std::fprintf(out, "%d\t%d\t", pass % kPermutationTypes, pass / kPermutationTypes + 1);
  writeF(out, f[0]);
  std::fputc('\t', out);
  writeF(out, f[1]);
  std::fputc('\n', out);
}

// The header is written first, then one line per stored pass in pass order; an empty nullF gives a
// header-only file.
void writeNullFile(std::FILE* out, const RunResult& result) {
  writeNullHeader(out);
  for (size_t pass = 0; pass < result.nullF.size(); ++pass) {
    writeNullLine(out, static_cast<int32_t>(pass), result.nullF[pass]);
  }
}

}  // namespace tevrol

/*
 * Builds the named result tables that a front end returns from one RunResult, one table for each
 * block of the report. Every table is made by a TableBuilder, which appends typed columns (real,
 * integer, logical or text), each with an optional mask of absent cells. A real cell that is
 * absent holds NaN. resultTables calls the builders in a fixed order and adds each optional block
 * only when the result's show flags say so. Some builders drop rows afterwards with keepRows. The
 * null and window-maxima tables number their passes the same way: the type is p %
 * kPermutationTypes and the permutation is p / kPermutationTypes + 1.
 */
#include "run/result_tables.h"

#include <cmath>
#include <utility>

#include "permutation/windows_block.h"

namespace tevrol {

namespace {

// The names of factors 0 and 1. pairwiseTable also indexes them by pair.factor.
const char* const kFactorKeys[2] = {"XA", "XB"};
const char* const kInteractionKeys[kInteractionRows] = {"XA", "XB", "XA:XB", "Residual", "Total"};

// What each permutation type exchanges.
const char* const kPermuted[kPermutationTypes] = {"within levels of XB", "within levels of XA",
                                                  "freely"};

// Degrees of freedom are whole numbers held in doubles.
std::vector<int64_t> wholeNumbers(const double* values, size_t count, std::vector<uint8_t>& absent) {
  // A degree of freedom that is not finite and whole is flagged absent and keeps 0 in `out`. For
  // example 2.0 gives 2, while NaN gives an absent cell.
  std::vector<int64_t> out(count);
  absent.assign(count, 0);
  for (size_t k = 0; k < count; ++k) {
    if (std::isfinite(values[k]) && values[k] == std::trunc(values[k])) {
      out[k] = static_cast<int64_t>(values[k]);
    } else {
      absent[k] = 1;
    }
  }
  return out;
}

template <size_t Rows>
std::vector<double> reals(const std::array<double, Rows>& values, size_t count = Rows) {
  // Copies the first `count` entries of the array. The default copies all of them.
  return std::vector<double>(values.begin(), values.begin() + static_cast<ptrdiff_t>(count));
}

// The table with only the rows whose `keep` is 1.
ResultTable keepRows(ResultTable table, const std::vector<uint8_t>& keep) {
  // Compacts a vector in place and keeps the row order. `keep` is indexed by row, so each filled
  // vector must have exactly as many rows as `keep`. A column fills only the vector of its own
  // type, so its other vectors are empty and the loop skips them.
  const auto pick = [&keep](auto& cells) {
    size_t to = 0;
    for (size_t r = 0; r < cells.size(); ++r) {
      if (keep[r] != 0) cells[to++] = cells[r];
    }
    cells.resize(to);
  };
  pick(table.rowNames);
  for (TableColumn& column : table.columns) {
    pick(column.reals);
    pick(column.integers);
    pick(column.texts);
    // The mask is stored only when some cell was absent, so an empty mask stays empty.
    if (!column.absent.empty()) pick(column.absent);
  }
  return table;
}

// 1 for the rows from `first` on.
std::vector<uint8_t> absentFrom(size_t first, size_t rows) {
  // For example, absentFrom(3, 4) gives {0, 0, 0, 1}.
  std::vector<uint8_t> absent(rows, 0);
  for (size_t r = first; r < rows; ++r) absent[r] = 1;
  return absent;
}

ResultTable sampleSizesTable(const RunResult& result) {
  // The sample sizes are flat, with the level of B varying fastest: cell (a, b) sits at a *
  // levelsB + b. For example, with three levels of B, cell (1, 2) is entry 5. The table has one
  // row per level of XA and one integer column per level of XB.
  const size_t levelsB = result.levelCount(1);
  TableBuilder table("sample_sizes", result.factors[0].levels);
  table.rowsName(result.factors[0].name);
  for (size_t b = 0; b < levelsB; ++b) {
    std::vector<int64_t> counts(result.levelCount(0));
    for (size_t a = 0; a < counts.size(); ++a) counts[a] = result.sampleSizes[a * levelsB + b];
    table.integers(result.factors[1].levels[b], counts);
  }
  return table.done();
}

ResultTable anovaTable(const AnovaStats& s) {
  std::vector<uint8_t> dfAbsent;
  // The rows are XA, XB, Error and Total. adj_ss and ms are blank on Total, while F and n are
  // blank on Error and Total.
  const std::vector<int64_t> df = wholeNumbers(s.df.data(), 4, dfAbsent);
  // Blank where the report leaves a blank.
  return TableBuilder("anova", {"XA", "XB", "Error", "Total"})
      .integers("df", df, dfAbsent)
      .reals("seq_ss", reals(s.seqSS))
      .reals("adj_ss", reals(s.adjSS), absentFrom(3, 4))
      .reals("ms", reals(s.MS), absentFrom(3, 4))
      .reals("F", reals(s.F), absentFrom(2, 4))
      .reals("n", reals(s.n), absentFrom(2, 4))
      .reals("var", reals(s.var))
      .done();
}

// The columns of a list of tests: p, se, bound, extreme.
void addTests(TableBuilder& table, const std::vector<FactorTest>& tests, int32_t nperm,
              const std::vector<uint8_t>& absent = {}, const std::string& suffix = "") {
  // Gathers one row per test. The p value comes from tableP, and `suffix` keeps the names apart
  // when a table holds two sets of tests.
  std::vector<double> p;
  std::vector<double> se;
  std::vector<bool> bound;
  std::vector<int64_t> extreme;
  for (const FactorTest& test : tests) {
    p.push_back(tableP(test, nperm));
    se.push_back(test.value.se);
    bound.push_back(test.value.bound);
    extreme.push_back(test.extreme);
  }
  table.reals("p" + suffix, p, absent)
      .reals("se" + suffix, se, absent)
      .logicals("bound" + suffix, bound, absent)
      .integers("extreme" + suffix, extreme, absent);
}

ResultTable testsTable(const RunResult& result) {
  std::vector<int64_t> type;
  std::vector<std::string> permuted;
  std::vector<std::string> factor;
  std::vector<FactorTest> tests;
  // There are six rows, grouped by type: for each permutation type comes XA and then XB, so the
  // row for type t and factor f is 2t + f.
  for (size_t t = 0; t < kPermutationTypes; ++t) {
    for (size_t f = 0; f < 2; ++f) {
      type.push_back(static_cast<int64_t>(t));
      permuted.emplace_back(kPermuted[t]);
      factor.emplace_back(kFactorKeys[f]);
      tests.push_back(result.tests[t].factor[f]);
    }
  }
  TableBuilder table("tests");
  table.integers("type", type).texts("permuted", permuted).texts("factor", factor);
  addTests(table, tests, result.nperm);
  return table.done();
}

ResultTable interactionTable(const RunResult& result) {
  const InteractionStats& s = result.interaction.table;
  std::vector<uint8_t> dfAbsent;
  const std::vector<int64_t> df = wholeNumbers(s.df.data(), kInteractionRows, dfAbsent);
  // The tests of XA, XB and XA:XB are of types 0, 1 and 2.
  std::vector<FactorTest> tests(result.interaction.tests.begin(), result.interaction.tests.end());
  // The rows past the tests, Residual and Total, get default tests, and `untested` blanks their
  // test columns and their F.
  tests.resize(kInteractionRows);
  const std::vector<uint8_t> untested = absentFrom(kPermutationTypes, kInteractionRows);
  TableBuilder table("interaction", std::vector<std::string>(kInteractionKeys, kInteractionKeys + kInteractionRows));
  table.integers("df", df, dfAbsent)
      .reals("seq_ss", reals(s.seqSS))
      .reals("adj_ss", reals(s.adjSS), absentFrom(4, kInteractionRows))
      .reals("ms", reals(s.MS), absentFrom(4, kInteractionRows))
      .reals("F", reals(s.F), untested)
      .reals("r2_seq", reals(s.R2))
      .reals("r2_adj", reals(s.R2adj), absentFrom(4, kInteractionRows))
      .integers("type", {0, 1, 2, 0, 0}, untested);
  addTests(table, tests, result.nperm, untested);
  // The rows the design cannot separate (no degrees of freedom) are left out,
  // as the report leaves them out.
  std::vector<uint8_t> keep(kInteractionRows, 1);
  // The XA, XB and XA:XB rows go only when their df is 0 or less. Residual and Total are always
  // kept.
  for (const int r : {IntXA, IntXB, IntXAB}) keep[static_cast<size_t>(r)] = s.df[r] > 0 ? 1 : 0;
  return keepRows(table.done(), keep);
}

// The rows of the table with interaction that the effect sizes keep: those
// the design separates, and Residual.
ResultTable effectsTable(const RunResult& result) {
  const Effects& e = result.effects;
  std::vector<std::string> rows;
  std::vector<double> r2Seq;
  std::vector<double> r2Adj;
  std::vector<double> omega2;
  std::vector<double> phi;
  std::vector<uint8_t> noOmega;
  std::vector<uint8_t> noPhi;
  for (const int r : {IntXA, IntXB, IntXAB, IntResidual}) {
    const RowEffects& x = e.rows[static_cast<size_t>(r)];
    // An undefined effect row is skipped, but Residual is always listed.
    if (!x.defined && r != IntResidual) continue;
    rows.emplace_back(kInteractionKeys[r]);
    r2Seq.push_back(x.r2Seq);
    r2Adj.push_back(x.r2Adj);
    omega2.push_back(x.omega2);
    // Residual has no omega squared.
    noOmega.push_back(r == IntResidual ? 1 : 0);
    // Phi_ST of a one-way analysis, in the row of the design's one factor.
    phi.push_back(e.phi.phiST);
    // Phi_ST is shown only in the row of the factor that e.phi names. Every other row gets an
    // absent cell.
    noPhi.push_back(e.phi.factor == r ? 0 : 1);
  }
  return TableBuilder("effects", rows)
      .reals("r2_seq", r2Seq)
      .reals("r2_adj", r2Adj)
      .reals("omega2", omega2, noOmega)
      .reals("phi_st", phi, noPhi)
      .done();
}

// One row: the numbers of the design, and how its factors nest ("XB within
// XA", "XA within XB"; absent when they are crossed).
ResultTable designTable(const RunResult& result) {
  const int64_t filled = filledCells(result);
  // nestingText gives an empty text when the factors are crossed, so that cell is marked absent
  // instead.
  const bool nested = result.nesting != Nesting::Crossed;
  TableBuilder table("design");
  table.integers("individuals", {result.individuals})
      .integers("levels_XA", {static_cast<int64_t>(result.levelCount(0))})
      .integers("levels_XB", {static_cast<int64_t>(result.levelCount(1))})
      .integers("filled_cells", {filled})
      .texts("nested", {nestingText(result.nesting)}, {nested ? uint8_t{0} : uint8_t{1}});
  return table.done();
}

// The numbers of one part of every pair (the main table's, or the table with
// interaction's), their columns named with `suffix`.
void addPairTests(TableBuilder& table, const RunResult& result, bool withInteraction,
                  const std::string& suffix) {
  std::vector<double> F;
  std::vector<double> r2;
  std::vector<double> holm;
  std::vector<double> bh;
  std::vector<FactorTest> tests;
  std::vector<uint8_t> untested;
  for (const PairComparison& pair : result.pairwise) {
    const PairTest& t = withInteraction ? pair.withInteraction : pair.main;
    F.push_back(t.F);
    r2.push_back(t.r2);
    holm.push_back(t.holm);
    bh.push_back(t.bh);
    tests.push_back(t.test);
    // An untested pair gets blank numbers in every column of this part.
    untested.push_back(pair.tested ? 0 : 1);
  }
  table.reals("F" + suffix, F, untested).reals("r2" + suffix, r2, untested);
  addTests(table, tests, result.nperm, untested, suffix);
  table.reals("p_holm" + suffix, holm, untested).reals("p_bh" + suffix, bh, untested);
}

ResultTable pairwiseTable(const RunResult& result) {
  std::vector<std::string> factor;
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::vector<int64_t> type;
  std::vector<int64_t> individuals;
  std::vector<bool> tested;
  for (const PairComparison& pair : result.pairwise) {
    const std::vector<std::string>& levels =
        result.factors[static_cast<size_t>(pair.factor)].levels;
    factor.emplace_back(kFactorKeys[pair.factor]);
    first.push_back(levels[static_cast<size_t>(pair.first)]);
    second.push_back(levels[static_cast<size_t>(pair.second)]);
    // The type column holds the factor's index: 0 for XA and 1 for XB.
    type.push_back(pair.factor);
    individuals.push_back(pair.individuals);
    tested.push_back(pair.tested);
  }
  TableBuilder table("pairwise");
  table.texts("factor", factor)
      .texts("level1", first)
      .texts("level2", second)
      .integers("type", type)
      .integers("individuals", individuals)
      .logicals("tested", tested);
  // The main part's columns come without a suffix. The interaction part follows with "_int" only
  // when the interaction is shown.
  addPairTests(table, result, false, "");
  if (result.showInteraction) addPairTests(table, result, true, "_int");
  return table.done();
}

const char* const kAmovaKeys[kAmovaRows] = {"Among groups", "Among populations within groups",
                                            "Within populations", "Total"};
const char* const kPhiKeys[3] = {"Phi_CT", "Phi_SC", "Phi_ST"};
const char* const kPhiPermuted[3] = {"populations among groups",
                                     "individuals among the populations of each group",
                                     "individuals among all populations"};

// The pairs of populations: each by its group and its level of XB.
ResultTable populationPairsTable(const RunResult& result) {
  const NestedResult& r = result.nested;
  // The four name columns: the group and level of the first population, then those of the second.
  std::vector<std::string> names[4];
  std::vector<int64_t> individuals;
  std::vector<double> phi;
  std::vector<double> holm;
  std::vector<double> bh;
  std::vector<FactorTest> tests;
  for (const PopulationPair& pair : r.pairs) {
    for (const int32_t p : {pair.first, pair.second}) {
      // The first population fills the columns from 0 and the second those from 2.
      const size_t side = p == pair.first ? 0 : 2;
      // groupOf maps a population to a level of XA, and levelOf maps it to a level of XB.
      names[side].push_back(result.factors[0].levels[static_cast<size_t>(r.groupOf[static_cast<size_t>(p)])]);
      names[side + 1].push_back(result.factors[1].levels[static_cast<size_t>(r.levelOf[static_cast<size_t>(p)])]);
    }
    individuals.push_back(pair.individuals);
    phi.push_back(pair.phiST);
    holm.push_back(pair.holm);
    bh.push_back(pair.bh);
    tests.push_back(pair.test);
  }
  TableBuilder table("amova_pairs");
  table.texts("group1", names[0])
      .texts("population1", names[1])
      .texts("group2", names[2])
      .texts("population2", names[3])
      .integers("individuals", individuals)
      .reals("phi_st", phi);
  addTests(table, tests, result.nperm);
  table.reals("p_holm", holm).reals("p_bh", bh);
  return table.done();
}

// The analysis of molecular variance: its table (without the row among
// groups when there is one group), its coefficients, and its Phi statistics
// with their tests.
// With samples as a level the table's rows, in the report's order.
const int kSampleRowOrder[5] = {AmongGroups, AmongPopulations, AmongSamples, WithinSamples,
                                AmovaTotal};
const char* const kSampleRowKeys[5] = {"Among groups", "Among populations within groups",
                                       "Among individuals within populations",
                                       "Within individuals", "Total"};
const char* const kPhiSamplePermuted[4] = {
    "populations among groups", "whole individuals among the populations of each group",
    "whole individuals among all populations",
    "haplotypes among the individuals of each population"};

std::vector<ResultTable> nestedTables(const RunResult& result) {
  const NestedResult& r = result.nested;
  const AmovaStats& s = r.table;
  // The rows of the table, by their index in AmovaStats.
  std::vector<int> order(kAmovaRows);
  std::vector<std::string> rowNames(kAmovaKeys, kAmovaKeys + kAmovaRows);
  // order maps each table row to its index in AmovaStats. Without samples it runs 0..kAmovaRows-1.
  // With samples it is the five-row order, which adds the row among individuals.
  for (int k = 0; k < kAmovaRows; ++k) order[static_cast<size_t>(k)] = k;
  if (r.hasSamples) {
    order.assign(kSampleRowOrder, kSampleRowOrder + 5);
    rowNames.assign(kSampleRowKeys, kSampleRowKeys + 5);
  }
  // Gives the chosen rows of one statistic, in table order.
  const auto pick = [&order](const std::array<double, kAmovaAllRows>& values) {
    std::vector<double> out;
    for (const int k : order) out.push_back(values[static_cast<size_t>(k)]);
    return out;
  };
  const std::vector<double> dfValues = pick(s.df);
  std::vector<uint8_t> dfAbsent;
  const std::vector<int64_t> df = wholeNumbers(dfValues.data(), order.size(), dfAbsent);
  std::vector<uint8_t> keep(order.size(), 1);
  // The row among groups goes when there is only one group. The row among populations and the row
  // among samples go when the result says they are absent.
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k] == AmongGroups) keep[k] = r.hasGroups ? 1 : 0;
    if (order[k] == AmongPopulations) keep[k] = r.hasPopulations ? 1 : 0;
    if (order[k] == AmongSamples) keep[k] = r.hasSampleRow ? 1 : 0;
  }
  TableBuilder table("amova", rowNames);
  table.integers("df", df, dfAbsent)
      .reals("ss", pick(s.ss))
      .reals("ms", pick(s.ms))
      .reals("sigma2", pick(s.sigma2))
      .reals("percent", pick(s.percent));
  const std::vector<uint8_t> oneGroup{r.hasGroups ? uint8_t{0} : uint8_t{1}};
  const std::vector<uint8_t> onePopulationEach{r.hasPopulations ? uint8_t{0} : uint8_t{1}};
  TableBuilder coefficients("amova_coefficients");
  coefficients.reals("n", {s.n}, onePopulationEach)
      .reals("n_prime", {s.nPrime}, oneGroup)
      .reals("n_second", {s.nSecond}, oneGroup);
  if (r.hasSamples) {
    // Of sigma2 among individuals in the rows among individuals, among
    // populations and among groups.
    const uint8_t oneSampleEach = r.hasSampleRow ? 0 : 1;
    // Each sample coefficient is blank without the row among individuals. The primed ones are also
    // blank when their own design coefficient is blank.
    coefficients.reals("n_c", {s.nSample}, {oneSampleEach})
        .reals("n_c_prime", {s.nSamplePrime}, {static_cast<uint8_t>(oneSampleEach | onePopulationEach[0])})
        .reals("n_c_second", {s.nSampleSecond}, {static_cast<uint8_t>(oneSampleEach | oneGroup[0])});
  }
  const size_t phis = r.hasSamples ? 4 : 3;
  std::vector<std::string> phiNames(kPhiKeys, kPhiKeys + 3);
  std::vector<std::string> permuted(kPhiPermuted, kPhiPermuted + 3);
  std::vector<double> phi{s.phiCT, s.phiSC, s.phiST};
  std::vector<FactorTest> phiTests{r.phiCT, r.phiSC, r.phiST};
  // Phi_CT's test columns are blank when it was not tested. The others always carry tests.
  std::vector<uint8_t> untested{r.phiCTTested ? uint8_t{0} : uint8_t{1}, 0, 0};
  // Each Phi row follows the table row it belongs to: Phi_CT with the row among groups, Phi_SC
  // with the row among populations. Phi_ST is always kept, and Phi_IS only with the row among
  // individuals.
  std::vector<uint8_t> tested{keep[AmongGroups], keep[AmongPopulations], 1};
  if (r.hasSamples) {
    phiNames.emplace_back("Phi_IS");
    permuted.assign(kPhiSamplePermuted, kPhiSamplePermuted + 4);
    phi.push_back(s.phiIS);
    phiTests.push_back(r.phiIS);
    untested.push_back(0);
    tested.push_back(r.hasSampleRow ? 1 : 0);
  }
  TableBuilder tests("amova_tests", phiNames);
  // The list of what was permuted is cut to the number of Phi rows.
  tests.reals("phi", phi).texts("permuted", std::vector<std::string>(permuted.begin(), permuted.begin() + static_cast<ptrdiff_t>(phis)));
  addTests(tests, phiTests, result.nperm, untested);
  // The tables come in this order: the table, its coefficients and its tests, then the population
  // pairs when asked for.
  std::vector<ResultTable> out{keepRows(table.done(), keep), coefficients.done(),
                               keepRows(tests.done(), tested)};
  if (r.showPairs) out.push_back(populationPairsTable(result));
  return out;
}

// Homogeneity of dispersion: a row per group of every grouping, a test per
// grouping, and each individual's distances in the order of the data rows.
std::vector<ResultTable> dispersionTables(const RunResult& result) {
  std::vector<std::string> grouping;
  std::vector<std::string> group;
  std::vector<int64_t> n;
  std::vector<double> mean;
  std::vector<std::string> names;
  std::vector<double> F;
  std::vector<int64_t> dfGroups;
  std::vector<int64_t> dfResidual;
  std::vector<FactorTest> tests;
  // The first table has one row per group of each grouping. The tests table has one row per
  // grouping, named by the grouping.
  for (const DispersionGrouping& g : result.dispersion) {
    for (size_t k = 0; k < g.groups.size(); ++k) {
      grouping.push_back(g.name);
      group.push_back(g.groups[k]);
      n.push_back(g.sizes[k]);
      mean.push_back(g.means[k]);
    }
    names.push_back(g.name);
    F.push_back(g.F);
    dfGroups.push_back(static_cast<int64_t>(g.dfGroups));
    dfResidual.push_back(static_cast<int64_t>(g.dfResidual));
    tests.push_back(g.test);
  }
  TableBuilder groups("dispersion");
  groups.texts("grouping", grouping).texts("group", group).integers("n", n).reals("mean_distance", mean);
  TableBuilder testTable("dispersion_tests", names);
  testTable.reals("F", F).integers("df_groups", dfGroups).integers("df_residual", dfResidual);
  addTests(testTable, tests, result.nperm);
  // Each individual's levels, then its distances.
  TableBuilder distances("dispersion_distances");
  for (size_t f = 0; f < 2; ++f) {
    std::vector<std::string> levels;
    // Each individual's level codes, turned into level names.
    for (const int32_t code : result.rowLevels[f]) {
      levels.push_back(result.factors[f].levels[static_cast<size_t>(code)]);
    }
    distances.texts(kFactorKeys[f], levels);
  }
  // Each grouping adds one column of distances, in the order of the data rows.
  for (const DispersionGrouping& g : result.dispersion) distances.reals("to_" + g.name, g.distances);
  return {groups.done(), testTable.done(), distances.done()};
}

}  // namespace

size_t TableColumn::size() const {
  // Integer and Logical columns both keep their values in `integers`.
  switch (type) {
    case ColumnType::Real:
      return reals.size();
    case ColumnType::Text:
      return texts.size();
    case ColumnType::Integer:
    case ColumnType::Logical:
      break;
  }
  return integers.size();
}

const TableColumn* ResultTable::column(const std::string& columnName) const {
  // Searches the columns in order and returns the first one with the name, or nullptr when none
  // has it.
  for (const TableColumn& c : columns) {
    if (c.name == columnName) return &c;
  }
  return nullptr;
}

TableBuilder::TableBuilder(std::string name, std::vector<std::string> rowNames) {
  table_.name = std::move(name);
  table_.rowNames = std::move(rowNames);
}

TableBuilder& TableBuilder::rowsName(std::string name) {
  table_.rowsName = std::move(name);
  return *this;
}

TableColumn& TableBuilder::add(const std::string& name, ColumnType type,
                               const std::vector<uint8_t>& absent) {
  // The reference points into table_.columns, so the next column added can move it. Each caller
  // fills its column before adding another.
  TableColumn& column = table_.columns.emplace_back();
  column.name = name;
  column.type = type;
  // The mask is kept only when it marks some cell. An all-zero or empty mask leaves `absent`
  // empty, which means every cell is present.
  for (const uint8_t a : absent) {
    if (a != 0) {
      column.absent = absent;
      break;
    }
  }
  return column;
}

TableBuilder& TableBuilder::reals(const std::string& name, const std::vector<double>& values,
                                  const std::vector<uint8_t>& absent) {
  TableColumn& column = add(name, ColumnType::Real, absent);
  column.reals = values;
  // An absent cell holds NaN, so that a front end that reads the value alone
  // still finds no number there.
  for (size_t r = 0; r < values.size(); ++r) {
    if (column.isAbsent(r)) column.reals[r] = std::nan("");
  }
  return *this;
}

TableBuilder& TableBuilder::integers(const std::string& name, const std::vector<int64_t>& values,
                                     const std::vector<uint8_t>& absent) {
  add(name, ColumnType::Integer, absent).integers = values;
  return *this;
}

TableBuilder& TableBuilder::logicals(const std::string& name, const std::vector<bool>& values,
                                     const std::vector<uint8_t>& absent) {
  TableColumn& column = add(name, ColumnType::Logical, absent);
  // Logicals are kept as integers 0 and 1.
  column.integers.assign(values.begin(), values.end());
  return *this;
}

TableBuilder& TableBuilder::texts(const std::string& name, const std::vector<std::string>& values,
                                  const std::vector<uint8_t>& absent) {
  add(name, ColumnType::Text, absent).texts = values;
  return *this;
}

int64_t filledCells(const RunResult& result) {
  int64_t filled = 0;
  // A cell counts as filled when it holds at least one individual.
  for (const int32_t size : result.sampleSizes) filled += size > 0 ? 1 : 0;
  return filled;
}

std::string nestingText(Nesting nesting) {
  switch (nesting) {
    case Nesting::BWithinA:
      return "XB within XA";
    case Nesting::AWithinB:
      return "XA within XB";
    case Nesting::Crossed:
      break;
  }
  return "";
}

double tableP(const FactorTest& test, int32_t nperm) {
  // A bound test reports 1/nperm and any other test reports extreme/nperm. For example, with nperm
  // 1000, an extreme count of 37 gives 0.037, and a bound test gives 0.001.
  if (test.value.bound) return 1.0 / nperm;
  return static_cast<double>(test.extreme) / nperm;
}

const std::vector<std::string>& windowMaximaColumns() {
  static const std::vector<std::string> names{"type", "permutation", "F_XA", "F_XB", "Phi"};
  return names;
}

// A window's k-th test of scanTestColumns, and its P value adjusted over the windows.
std::pair<FactorTest, double> windowTest(const WindowRow& w, size_t k) {
  // The factor tests come first, in scanTestColumns order: f = k / kPermutationTypes and t = k %
  // kPermutationTypes. With three types, k = 4 gives XB and type 1. Index 2 * kPermutationTypes is
  // Phi_SC and any later index is Phi_ST.
  if (k < 2 * kPermutationTypes) {
    const size_t f = k / kPermutationTypes;
    const size_t t = k % kPermutationTypes;
    return {w.tests[t][f], w.adjusted[t][f]};
  }
  if (k == 2 * kPermutationTypes) return {w.phiSCTest, w.phiSCAdjusted};
  return {w.phiSTTest, w.phiSTAdjusted};
}

ResultTable windowsTable(const RunResult& result) {
  const ScanResult& scan = result.scan;
  const size_t rows = scan.windows.size();
  std::vector<std::string> contig;
  std::vector<int64_t> start;
  std::vector<int64_t> end;
  std::vector<int64_t> sitesRead;
  std::vector<int64_t> sites;
  std::vector<uint8_t> untested;
  for (const WindowRow& w : scan.windows) {
    contig.push_back(w.contig);
    start.push_back(w.start);
    end.push_back(w.end);
    sitesRead.push_back(w.sites);
    sites.push_back(w.loci);
    untested.push_back(w.tested ? 0 : 1);
  }
  TableBuilder table("windows");
  table.texts("contig", contig)
      .integers("start", start)
      .integers("end", end)
      .integers("sites_read", sitesRead)
      .integers("sites", sites)
      .integers("individuals", std::vector<int64_t>(rows, result.individuals));
  // Adds one real column with one value per window, blank where the window was not tested.
  const auto column = [&](const std::string& name, auto&& value) {
    std::vector<double> values(rows);
    for (size_t w = 0; w < rows; ++w) values[w] = value(scan.windows[w]);
    table.reals(name, values, untested);
  };
  const auto tests = [&](size_t first, size_t last) {
    const std::vector<ScanTestColumns> columns = scanTestColumns(scan.nested);
    // Adds each test's p column and its "_adj" column for the indices from first to last, without
    // going past the columns scanTestColumns gives.
    for (size_t k = first; k < last && k < columns.size(); ++k) {
      column(columns[k].p, [&](const WindowRow& w) {
        return tableP(windowTest(w, k).first, result.nperm);
      });
      column(columns[k].p + "_adj", [&](const WindowRow& w) { return windowTest(w, k).second; });
    }
  };
  // The column order is F_XA, F_XB, the factor p values, R2_XA, R2_XB, and then, when nested,
  // Phi_SC and its p values followed by Phi_ST and its p values.
  column("F_XA", [](const WindowRow& w) { return w.F[0]; });
  column("F_XB", [](const WindowRow& w) { return w.F[1]; });
  tests(0, 2 * kPermutationTypes);
  column("R2_XA", [](const WindowRow& w) { return w.r2[0]; });
  column("R2_XB", [](const WindowRow& w) { return w.r2[1]; });
  if (scan.nested) {
    column("Phi_SC", [](const WindowRow& w) { return w.phiSC; });
    tests(2 * kPermutationTypes, 2 * kPermutationTypes + 1);
    column("Phi_ST", [](const WindowRow& w) { return w.phiST; });
    tests(2 * kPermutationTypes + 1, 2 * kPermutationTypes + 2);
  }
  return table.done();
}

// The largest statistics over the windows in every pass, in pass order:
// what scans of parts of one genome need to adjust their P values together.
ResultTable windowMaximaTable(const RunResult& result) {
  const ScanResult& scan = result.scan;
  // There is one row per pass of every type. For example, with three types, p = 7 gives type 1 and
  // permutation 3, read from entry 2 of that type's maxima.
  const size_t passes = static_cast<size_t>(kPermutationTypes) * static_cast<size_t>(result.nperm);
  std::vector<int64_t> type(passes);
  std::vector<int64_t> permutation(passes);
  std::array<std::vector<double>, kScanStatistics> values;
  std::array<std::vector<uint8_t>, kScanStatistics> absent;
  for (size_t s = 0; s < kScanStatistics; ++s) {
    values[s].resize(passes);
    absent[s].resize(passes);
  }
  for (size_t p = 0; p < passes; ++p) {
    const size_t t = p % kPermutationTypes;
    type[p] = static_cast<int64_t>(t);
    permutation[p] = static_cast<int64_t>(p / kPermutationTypes + 1);
    for (size_t s = 0; s < kScanStatistics; ++s) {
      const std::vector<double>& m = scan.maxima[t][s];
      const size_t k = p / kPermutationTypes;
      // A pass that has no maximum holds -infinity, which marks the cell absent and turns it to
      // NaN.
      values[s][p] = k < m.size() ? m[k] : -INFINITY;
      absent[s][p] = std::isinf(values[s][p]) && values[s][p] < 0 ? 1 : 0;
    }
  }
  const std::vector<std::string>& names = windowMaximaColumns();
  TableBuilder table("window_maxima");
  table.integers(names[0], type).integers(names[1], permutation);
  for (size_t s = 0; s < kScanStatistics; ++s) {
    // The Phi column is left out when the scan is not nested, and every other statistic takes its
    // name from windowMaximaColumns.
    if (s == ScanPhi && !scan.nested) continue;
    table.reals(names[2 + s], values[s], absent[s]);
  }
  return table.done();
}

std::vector<ScanTestColumns> scanTestColumns(bool nested) {
  std::vector<ScanTestColumns> out;
  // The tests of XA for each type come first, then those of XB, and then, when nested, Phi_SC and
  // Phi_ST. windowTest relies on this order.
  for (const char* factor : {"XA", "XB"}) {
    for (int t = 0; t < kPermutationTypes; ++t) {
      out.push_back({std::string("F_") + factor, t, std::string("F_") + factor,
                     std::string("p_") + factor + "_" + std::to_string(t)});
    }
  }
  if (nested) {
    out.push_back({"Phi_SC", 1, "Phi", "p_Phi_SC"});
    out.push_back({"Phi_ST", 2, "Phi", "p_Phi_ST"});
  }
  return out;
}

std::vector<ResultTable> resultTables(const RunResult& result) {
  // The four tables from sample sizes to design are always present. The optional blocks follow in
  // the order of the report, and the windows and null tables come last.
  std::vector<ResultTable> tables;
  tables.push_back(sampleSizesTable(result));
  tables.push_back(anovaTable(result.anova));
  tables.push_back(testsTable(result));
  tables.push_back(designTable(result));
  if (result.showInteraction) tables.push_back(interactionTable(result));
  if (result.hasEffects) tables.push_back(effectsTable(result));
  if (result.showNested) {
    for (ResultTable& table : nestedTables(result)) tables.push_back(std::move(table));
  }
  if (result.showDispersion) {
    for (ResultTable& table : dispersionTables(result)) tables.push_back(std::move(table));
  }
  if (result.showPairwise) tables.push_back(pairwiseTable(result));
  if (result.showScan) {
    tables.push_back(windowsTable(result));
    tables.push_back(windowMaximaTable(result));
  }
  if (result.keptNull) tables.push_back(nullTable(result.nullF));
  return tables;
}

const std::vector<std::string>& nullColumnNames() {
  static const std::vector<std::string> names{"type", "permutation", "F_XA", "F_XB"};
  return names;
}

ResultTable nullTable(const std::vector<PassF>& passF) {
  const size_t passes = passF.size();
  std::vector<int64_t> type(passes);
  std::vector<int64_t> permutation(passes);
  std::vector<double> fA(passes);
  std::vector<double> fB(passes);
  // Passes are numbered as in windowMaximaTable, and each pass holds the F of XA and of XB.
  for (size_t p = 0; p < passes; ++p) {
    type[p] = static_cast<int64_t>(p % kPermutationTypes);
    permutation[p] = static_cast<int64_t>(p / kPermutationTypes + 1);
    fA[p] = passF[p][0];
    fB[p] = passF[p][1];
  }
  const std::vector<std::string>& names = nullColumnNames();
  return TableBuilder("null")
      .integers(names[0], type)
      .integers(names[1], permutation)
      .reals(names[2], fA)
      .reals(names[3], fB)
      .done();
}

}  // namespace tevrol

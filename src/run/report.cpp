/*
 * Formats a run's results as plain text by appending to a caller's string. The public functions
 * each write one section: sample sizes, the ANOVA table, P values by permutation type, the
 * optional blocks, the population-pair matrix and the pairwise comparisons. appendBlocks prints
 * the optional blocks in a fixed order (interaction, effects, nested analysis, dispersion), each
 * only when its show flag is set. Column widths come from the longest level or population name,
 * and names are copied whole. Only appendSampleSizes can hand text on early, through its spill
 * callback.
 */
#include "run/report.h"

#include <algorithm>
#include <utility>

#include "base/text_format.h"

namespace tevrol {

namespace {

// A sample-size table of millions of cells is handed on in parts of about
// this size rather than held whole.
constexpr size_t kSpillBytes = size_t{1} << 20;

// A text whole (any byte, NUL included), right-aligned in a field.
void appendPadded(std::string& out, const std::string& text, size_t width) {
  // Longer text is never cut: it is appended whole, and the row's later columns shift right.
  // Example: "ab" in width 5 gives "   ab"; "abcdef" in width 5 stays "abcdef".
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

void appendPValue(std::string& out, const char* factor, const PValue& value) {
  // A P value marked as a bound prints "<" before it, otherwise "=".
  appendFormat(out, "P value for %s    %s %9.3g\t(se    = %9.3g)\n", factor,
               value.bound ? "<" : "=", value.p, value.se);
}

// Indexed by the Int* row constants, so this order must match theirs.
const char* const kInteractionLabels[kInteractionRows] = {"XA", "XB", "XA:XB", "Residual", "Total"};

// A row the design gives degrees of freedom: one it can separate.
bool separable(const InteractionStats& s, int row) {
  // A row with zero degrees of freedom is left out of both the table and the tests below, so the
  // two lists stay matched.
  return s.df[static_cast<size_t>(row)] > 0;
}

void appendInteraction(std::string& out, const RunResult& result) {
  const InteractionStats& s = result.interaction.table;
  out += "Table with interaction\n\n";
  appendFormat(out, "         %4s %9s %9s %9s %9s %9s \n", "df", "Seq SS", "Adj SS", "MS", "F",
               "R2");
  for (const int r : {IntXA, IntXB, IntXAB}) {
    if (!separable(s, r)) continue;
    appendFormat(out, "%-8s %4g %9.5g %9.5g %9.5g %9.5g %9.5g\n", kInteractionLabels[r], s.df[r],
                 s.seqSS[r], s.adjSS[r], s.MS[r], s.F[r], s.R2[r]);
  }
  // Residual and Total always print; blank fields stand where MS, F or SS do not apply, so the
  // columns stay aligned.
  appendFormat(out, "Residual %4g %9.5g %9.5g %9.5g %9s %9.5g\n", s.df[IntResidual],
               s.seqSS[IntResidual], s.adjSS[IntResidual], s.MS[IntResidual], "",
               s.R2[IntResidual]);
  appendFormat(out, "Total    %4g %9.5g %9s %9s %9s %9.5g\n\n", s.df[IntTotal], s.seqSS[IntTotal],
               "", "", "", s.R2[IntTotal]);
  out += "Permutation tests with interaction (XA: type 0, XB: type 1, XA:XB: type 2)\n";
  for (const int r : {IntXA, IntXB, IntXAB}) {
    if (!separable(s, r)) continue;
    // Tests are indexed by the same row constant as the table, so row r's test is the one the
    // heading calls type r.
    const PValue& value = result.interaction.tests[static_cast<size_t>(r)].value;
    appendFormat(out, "P value for %-5s %s %9.3g\t(se    = %9.3g)\n", kInteractionLabels[r],
                 value.bound ? "<" : "=", value.p, value.se);
  }
  out += '\n';
}

void appendEffects(std::string& out, const RunResult& result) {
  const Effects& e = result.effects;
  out += "Effect sizes (of the table with interaction)\n\n";
  appendFormat(out, "         %9s %9s %9s \n", "R2 Seq", "R2 Adj", "omega2");
  for (const int r : {IntXA, IntXB, IntXAB}) {
    const RowEffects& x = e.rows[static_cast<size_t>(r)];
    // A row whose effects are not defined is skipped; the residual always prints, with only its
    // two R2 columns.
    if (!x.defined) continue;
    appendFormat(out, "%-8s %9.5g %9.5g %9.5g\n", kInteractionLabels[r], x.r2Seq, x.r2Adj,
                 x.omega2);
  }
  const RowEffects& residual = e.rows[IntResidual];
  appendFormat(out, "Residual %9.5g %9.5g\n", residual.r2Seq, residual.r2Adj);
  // A negative factor means no one-way Phi_ST was computed, and the line is omitted.
  if (e.phi.factor >= 0) {
    appendFormat(out, "\nPhi_ST of %s (one-way analysis of molecular variance): %.5g\n",
                 e.phi.factor == XA ? "XA" : "XB", e.phi.phiST);
  }
  out += '\n';
}

const char* const kAmovaLabels[kAmovaRows] = {"Among groups", "Among populations within groups",
                                              "Within populations", "Total"};

// The notes of a design without groups or without populations within
// them, which both forms of the block print.
void appendNestedNotes(std::string& out, const NestedResult& r) {
  if (!r.hasGroups) out += "One group: no variation among groups, and no Phi_CT\n";
  if (!r.hasPopulations) {
    out += "One population a group: no variation among populations within groups, no Phi_SC, and\n"
           "Phi_CT is Phi_ST, tested by its permutations\n";
  }
}

// The P value of each Phi the block tests, in the order of its statistics.
void appendPhiTests(std::string& out, const NestedResult& r) {
  // One format shared by every Phi line, so the P columns line up with those of the other blocks.
  const auto line = [&out](const char* name, const PValue& value) {
    appendFormat(out, "P value for %s %s %9.3g\t(se    = %9.3g)\n", name, value.bound ? "<" : "=",
                 value.p, value.se);
  };
  // Phi_IS is listed only when samples exist and the design gives them a row of their own.
  if (r.hasPopulations) line("Phi_SC", r.phiSC.value);
  line("Phi_ST", r.phiST.value);
  if (r.phiCTTested) line("Phi_CT", r.phiCT.value);
  if (r.hasSamples && r.hasSampleRow) line("Phi_IS", r.phiIS.value);
  out += '\n';
}

// The table with samples as a level: haplotypes in individuals.
void appendNestedSamples(std::string& out, const RunResult& result) {
  const NestedResult& r = result.nested;
  const AmovaStats& s = r.table;
  out += "Analysis of molecular variance (haplotypes in individuals in populations within groups)\n\n";
  appendFormat(out, "Groups: the %d levels of XA (", r.groups);
  out += result.factors[0].name;
  appendFormat(out, "); populations: the %d cells of XA and XB with individuals;\n"
                    "individuals: the %d samples, of %d haplotypes in all\n\n",
               r.populations, r.samples, static_cast<int>(result.individuals));
  appendFormat(out, "%-36s %6s %9s %9s %9s %9s\n", "", "df", "SS", "MS", "sigma2", "%");
  // The rows are listed here rather than taken from kAmovaLabels, because this form has rows for
  // individuals and within-individual variation.
  const std::pair<int, const char*> rows[] = {
      {AmongGroups, "Among groups"},
      {AmongPopulations, "Among populations within groups"},
      {AmongSamples, "Among individuals within populations"},
      {WithinSamples, "Within individuals"},
      {AmovaTotal, "Total"}};
  for (const auto& [row, label] : rows) {
    const auto k = static_cast<size_t>(row);
    // Rows the design cannot separate are skipped, keeping the same rule as the notes printed
    // below.
    if (row == AmongGroups && !r.hasGroups) continue;
    if (row == AmongPopulations && !r.hasPopulations) continue;
    if (row == AmongSamples && !r.hasSampleRow) continue;
    appendFormat(out, "%-36s %6g %9.5g %9.5g %9.5g %9.5g\n", label, s.df[k], s.ss[k], s.ms[k],
                 s.sigma2[k], s.percent[k]);
  }
  out += '\n';
  // The coefficients the table has: of sigma2 among populations (n, n'), of
  // sigma2 among groups (n''), of sigma2 among individuals (n_c, n_c', n_c'').
  std::string among;
  // Joins the present coefficients with ", " into `among`, which is cleared between the population
  // line and the sample line.
  const auto coefficient = [&among](const char* name, double value) {
    if (!among.empty()) among += ", ";
    appendFormat(among, "%s = %.5g", name, value);
  };
  if (r.hasPopulations) coefficient("n", s.n);
  if (r.hasPopulations && r.hasGroups) coefficient("n'", s.nPrime);
  if (r.hasGroups) coefficient("n''", s.nSecond);
  // With neither groups nor populations, no coefficient line is written at all.
  if (!among.empty()) out += among + "\n";
  among.clear();
  if (r.hasSampleRow) {
    coefficient("n_c", s.nSample);
    if (r.hasPopulations) coefficient("n_c'", s.nSamplePrime);
    if (r.hasGroups) coefficient("n_c''", s.nSampleSecond);
    // When there is a sample row, n_c is always added, so this line is never empty.
    out += among + "\n";
  }
  out += '\n';
  appendNestedNotes(out, r);
  if (!r.hasSampleRow) {
    out += "One individual a population: no variation among individuals within populations, and no\n"
           "Phi_IS\n";
  }
  // Each Phi prints only when its level exists, matching the notes just written.
  if (r.hasGroups) appendFormat(out, "Phi_CT = %9.5g  (groups in the whole)\n", s.phiCT);
  if (r.hasPopulations) appendFormat(out, "Phi_SC = %9.5g  (populations within groups)\n", s.phiSC);
  appendFormat(out, "Phi_ST = %9.5g  (populations in the whole)\n", s.phiST);
  if (r.hasSampleRow) appendFormat(out, "Phi_IS = %9.5g  (individuals within populations)\n", s.phiIS);
  out += "\nPermutation tests (";
  if (r.hasPopulations) out += "Phi_SC: whole individuals among the populations of each group;\n";
  out += "Phi_ST: whole individuals among all populations";
  if (r.phiCTTested) out += "; Phi_CT: whole populations among groups";
  if (r.hasSampleRow) out += ";\nPhi_IS: haplotypes among the individuals of each population";
  out += ")\n";
  appendPhiTests(out, r);
}

void appendNested(std::string& out, const RunResult& result) {
  const NestedResult& r = result.nested;
  // The sample form replaces this one entirely, so only one nested table is printed.
  if (r.hasSamples) {
    appendNestedSamples(out, result);
    return;
  }
  const AmovaStats& s = r.table;
  out += "Analysis of molecular variance (populations within groups)\n\n";
  appendFormat(out, "Groups: the %d levels of XA (", r.groups);
  out += result.factors[0].name;
  appendFormat(out, "); populations: the %d cells of XA and XB with individuals\n\n",
               r.populations);
  appendFormat(out, "%-31s %6s %9s %9s %9s %9s\n", "", "df", "SS", "MS", "sigma2", "%");
  for (int row = 0; row < kAmovaRows; ++row) {
    const auto k = static_cast<size_t>(row);
    if (row == AmongGroups && !r.hasGroups) continue;
    if (row == AmongPopulations && !r.hasPopulations) continue;
    appendFormat(out, "%-31s %6g %9.5g %9.5g %9.5g %9.5g\n", kAmovaLabels[row], s.df[k], s.ss[k],
                 s.ms[k], s.sigma2[k], s.percent[k]);
  }
  out += '\n';
  // The coefficient line names only the coefficients that have a row; with neither, a blank line
  // keeps the spacing.
  if (r.hasGroups && r.hasPopulations) {
    appendFormat(out, "n = %.5g, n' = %.5g, n'' = %.5g\n\n", s.n, s.nPrime, s.nSecond);
  } else if (r.hasGroups) {
    appendFormat(out, "n'' = %.5g\n\n", s.nSecond);
  } else if (r.hasPopulations) {
    appendFormat(out, "n = %.5g\n\n", s.n);
  } else {
    out += '\n';
  }
  appendNestedNotes(out, r);
  if (r.hasGroups) appendFormat(out, "Phi_CT = %9.5g  (groups in the whole)\n", s.phiCT);
  if (r.hasPopulations) appendFormat(out, "Phi_SC = %9.5g  (populations within groups)\n", s.phiSC);
  appendFormat(out, "Phi_ST = %9.5g  (populations in the whole)\n\n", s.phiST);
  out += "Permutation tests (";
  if (r.hasPopulations) out += "Phi_SC: individuals among the populations of each group, type 1;\n";
  out += "Phi_ST: individuals among all populations, type 2";
  // Phi_CT is named among the tests only when it was tested, which appendPhiTests also checks.
  out += r.phiCTTested ? "; Phi_CT: whole populations among groups)\n" : ")\n";
  appendPhiTests(out, r);
}

void appendDispersion(std::string& out, const RunResult& result) {
  out += "Homogeneity of dispersion (distances to the centroids of the groups)\n";
  for (const DispersionGrouping& g : result.dispersion) {
    out += '\n';
    // The grouping named "cells" gets its own title; any other name picks its factor name, index 0
    // for "XA" and 1 otherwise.
    if (g.name == "cells") {
      out += "Cells (XA/XB)\n";
    } else {
      out += g.name + " (" + result.factors[g.name == "XA" ? 0 : 1].name + ")\n";
    }
    // The width starts at 5, the length of "group", so the padding counts below never go below
    // zero.
    size_t width = 5;
    for (const std::string& name : g.groups) width = std::max(width, name.size());
    out += "group";
    out.append(width - 5, ' ');
    appendFormat(out, " %7s %13s\n", "n", "mean distance");
    for (size_t k = 0; k < g.groups.size(); ++k) {
      out += g.groups[k];
      out.append(width - g.groups[k].size(), ' ');
      appendFormat(out, " %7lld %13.5g\n", static_cast<long long>(g.sizes[k]), g.means[k]);
    }
    appendFormat(out, "F = %.5g on %g and %g df\n", g.F, g.dfGroups, g.dfResidual);
    appendFormat(out, "P value       %s %9.3g\t(se    = %9.3g)\n", g.test.value.bound ? "<" : "=",
                 g.test.value.p, g.test.value.se);
  }
  out += '\n';
}

}  // namespace

// Counts digits by repeated division; zero and negative values give 1. Example: 1234 gives 4.
int32_t decimalDigits(int64_t value) {
  int32_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

void appendLevelLine(std::string& out, const char* ordinal, const std::string& factorName,
                     const std::vector<std::string>& levels) {
  out += "Levels for ";
  out += ordinal;
  out += " factor (";
  out += factorName;
  out += "):";
  for (size_t k = 0; k < levels.size(); ++k) {
    // A comma goes before every level but the first, each level after a space.
    if (k >= 1) out += ',';
    out += ' ';
    out += levels[k];
  }
  out += '\n';
}

void appendSampleSizes(std::string& out, const std::vector<std::string>& levelsA,
                       const std::vector<std::string>& levelsB, const CellCounts& cells,
                       const std::function<void(std::string&)>& spill) {
  // w1 fits the longest XA level name. w2 fits the longest XB name or the digits of the grand
  // total, plus two spaces. Example: total 1500 and XB names "x" and "long" give w2 = 6.
  size_t w1 = 0;
  for (const auto& name : levelsA) w1 = std::max(w1, name.size());
  size_t w2 = static_cast<size_t>(decimalDigits(cells.total()));
  for (const auto& name : levelsB) w2 = std::max(w2, name.size());
  w2 += 2;

  out += "Sample sizes:\n";
  // A blank corner as wide as the row names, and one space matching the ':' after each name, set
  // the XB headings over their columns.
  appendPadded(out, "", w1);
  out += ' ';
  for (const auto& name : levelsB) appendPadded(out, name, w2);
  out += '\n';
  for (int32_t a = 0; a < cells.levelsA; ++a) {
    appendPadded(out, levelsA[static_cast<size_t>(a)], w1);
    out += ':';
    for (int32_t b = 0; b < cells.levelsB; ++b) {
      appendPadded(out, std::to_string(cells.at(a, b)), w2);
    }
    out += '\n';
    // The callback is offered the text only at a row's end, once it reaches kSpillBytes, so it
    // always receives whole rows.
    if (spill && out.size() >= kSpillBytes) spill(out);
  }
  out += '\n';
}

void appendAnovaTable(std::string& out, const AnovaStats& s, const std::string& nameXA,
                      const std::string& nameXB) {
  out += "ANOVA Table\n\n";
  appendFormat(out, "      %4s %9s %9s %9s %9s %9s %9s \n", "df", "Seq SS", "Adj SS", "MS", "F",
               "n", "var");
  // Columns: df, sequential and adjusted SS, MS, F, n and var, matching the header above; Error
  // and Total leave blank the fields that do not apply.
  appendFormat(out, "XA    %4g %9.5g %9.5g %9.5g %9.5g %9.5g %9.5g\n", s.df[XA], s.seqSS[XA],
               s.adjSS[XA], s.MS[XA], s.F[XA], s.n[XA], s.var[XA]);
  appendFormat(out, "XB    %4g %9.5g %9.5g %9.5g %9.5g %9.5g %9.5g\n", s.df[XB], s.seqSS[XB],
               s.adjSS[XB], s.MS[XB], s.F[XB], s.n[XB], s.var[XB]);
  appendFormat(out, "Error %4g %9.5g %9.5g %9.5g %9s %9s %9.5g\n", s.df[Error], s.seqSS[Error],
               s.adjSS[Error], s.MS[Error], "", "", s.var[Error]);
  appendFormat(out, "Total %4g %9.5g %9s %9s %9s %9s %9.5g\n\n", s.df[Total], s.seqSS[Total], "",
               "", "", "", s.var[Total]);
  // Names are taken whole: a factor name may hold any byte.
  out += "where XA = ";
  out += nameXA;
  out += ", XB = ";
  out += nameXB;
  out += '\n';
}

void appendPValues(std::string& out, const RunResult& result) {
  // One block per permutation type; factor[0] is XA and factor[1] is XB.
  for (size_t t = 0; t < kPermutationTypes; ++t) {
    const PermutationTest& test = result.tests[t];
    appendFormat(out, "Permutation test type %d\n", static_cast<int>(t));
    appendPValue(out, "XA", test.factor[0].value);
    appendPValue(out, "XB", test.factor[1].value);
    out += '\n';
  }
}

void appendBlocks(std::string& out, const RunResult& result) {
  // The order of the optional blocks in the report is fixed here.
  if (result.showInteraction) appendInteraction(out, result);
  if (result.showEffects) appendEffects(out, result);
  if (result.showNested) appendNested(out, result);
  if (result.showDispersion) appendDispersion(out, result);
}

namespace {

// A P value in nine characters, "<" before the bound 1 / nperm.
std::string pText(const PValue& value) {
  std::string number;
  // A bound keeps its "<" inside the nine characters; a longer number widens the field.
  appendFormat(number, value.bound ? "<%.3g" : "%.3g", value.p);
  std::string out;
  appendPadded(out, number, 9);
  return out;
}

void appendPairTest(std::string& out, const PairTest& t) {
  // Writes F, R2, P, se, Holm and BH, in the order of the header that appendPairwise prints.
  appendFormat(out, " %9.5g %9.5g %s %9.3g %9.3g %9.3g", t.F, t.r2, pText(t.test.value).c_str(),
               t.test.value.se, t.holm, t.bh);
}

}  // namespace

// Named by its XA level and its XB level, from the nested result's groupOf and levelOf.
std::string populationName(const RunResult& result, size_t p) {
  const NestedResult& r = result.nested;
  return result.factors[0].levels[static_cast<size_t>(r.groupOf[p])] + "/" +
         result.factors[1].levels[static_cast<size_t>(r.levelOf[p])];
}

void appendPopulationPairs(std::string& out, const RunResult& result) {
  const NestedResult& r = result.nested;
  if (!r.showPairs) return;
  const auto P = static_cast<size_t>(r.populations);
  std::vector<std::string> names;
  // At least 9 wide, so a pText cell always fits.
  size_t width = 9;
  for (size_t p = 0; p < P; ++p) {
    names.push_back(populationName(result, p));
    width = std::max(width, names.back().size());
  }
  // The matrix: Phi_ST of row and column below the diagonal, its P value above.
  std::vector<const PopulationPair*> at(P * P, nullptr);
  // Each pair is stored in both triangles of the matrix; the diagonal stays null and prints "-".
  for (const PopulationPair& pair : r.pairs) {
    at[static_cast<size_t>(pair.first) * P + static_cast<size_t>(pair.second)] = &pair;
    at[static_cast<size_t>(pair.second) * P + static_cast<size_t>(pair.first)] = &pair;
  }
  appendFormat(out, "Pairwise Phi_ST (below the diagonal) and P values (above), %d permutations "
                    "of the individuals of each pair\n\n", result.nperm);
  out.append(width, ' ');
  for (size_t q = 0; q < P; ++q) {
    out += ' ';
    appendPadded(out, names[q], width);
  }
  out += '\n';
  for (size_t p = 0; p < P; ++p) {
    out += names[p];
    out.append(width - names[p].size(), ' ');
    for (size_t q = 0; q < P; ++q) {
      out += ' ';
      std::string cell = "-";
      // Below the diagonal the cell holds Phi_ST, above it the P value, both found through the
      // same pair entry.
      if (p > q) appendFormat(cell = "", "%.5g", at[p * P + q]->phiST);
      if (p < q) cell = pText(at[p * P + q]->test.value);
      appendPadded(out, cell, width);
    }
    out += '\n';
  }
  out += "\npair";
  // The field holds two names and " - ", that is 2 * width + 3 characters, less the 4 of "pair".
  out.append(2 * width + 3 - 4, ' ');
  appendFormat(out, " %7s %9s %9s %9s %9s %9s\n", "N", "Phi_ST", "P", "se", "Holm", "BH");
  for (const PopulationPair& pair : r.pairs) {
    const std::string name = names[static_cast<size_t>(pair.first)] + " - " +
                             names[static_cast<size_t>(pair.second)];
    out += name;
    // std::min makes the padding zero when a name is longer than the field, instead of an unsigned
    // count that wraps.
    out.append(2 * width + 3 - std::min(2 * width + 3, name.size()), ' ');
    appendFormat(out, " %7lld %9.5g %s %9.3g %9.3g %9.3g\n", static_cast<long long>(pair.individuals),
                 pair.phiST, pText(pair.test.value).c_str(), pair.test.value.se, pair.holm, pair.bh);
  }
  out += '\n';
}

void appendPairwise(std::string& out, const RunResult& result) {
  if (!result.showPairwise) return;
  out += "Pairwise comparisons\n";
  for (const int factor : {XA, XB}) {
    const std::vector<std::string>& levels = result.factors[static_cast<size_t>(factor)].levels;
    std::vector<std::string> names;
    std::vector<const PairComparison*> pairs;
    // At least 4, the length of "pair", so width - 4 cannot wrap.
    size_t width = 4;
    for (const PairComparison& pair : result.pairwise) {
      if (pair.factor != factor) continue;
      pairs.push_back(&pair);
      names.push_back(levels[static_cast<size_t>(pair.first)] + " - " +
                      levels[static_cast<size_t>(pair.second)]);
      width = std::max(width, names.back().size());
    }
    // A factor with no pairs prints no section.
    if (pairs.empty()) continue;
    const char* const label = factor == XA ? "XA" : "XB";
    // The printed type number is the factor's own number, as in the pairwise runs.
    appendFormat(out, "\n%s, type %d permutations within levels of %s\n", label, factor,
                 factor == XA ? "XB" : "XA");
    out += "pair";
    out.append(width - 4, ' ');
    appendFormat(out, " %7s %9s %9s %9s %9s %9s %9s", "N", "F", "R2", "P", "se", "Holm", "BH");
    if (result.showInteraction) {
      appendFormat(out, " %9s %9s %9s %9s %9s %9s", "F int", "R2 int", "P int", "se", "Holm", "BH");
    }
    out += '\n';
    for (size_t k = 0; k < pairs.size(); ++k) {
      out += names[k];
      out.append(width - names[k].size(), ' ');
      appendFormat(out, " %7lld", static_cast<long long>(pairs[k]->individuals));
      // An untested pair prints only its N and a note; the loop skips its statistics.
      if (!pairs[k]->tested) {
        appendFormat(out, "  not tested: no level of %s in common\n", factor == XA ? "XB" : "XA");
        continue;
      }
      appendPairTest(out, pairs[k]->main);
      // The interaction columns appear only under showInteraction, matching the extra header
      // columns.
      if (result.showInteraction) appendPairTest(out, pairs[k]->withInteraction);
      out += '\n';
    }
  }
  out += '\n';
}

}  // namespace tevrol

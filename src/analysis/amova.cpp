#include "analysis/amova.h"

#include <cmath>

namespace tevrol {

namespace {

size_t sz(int64_t value) {
  return static_cast<size_t>(value);
}

}  // namespace

AmovaDesign makeAmovaDesign(const Design& design) {
  AmovaDesign out;
  out.groups = design.levelsA;
  out.individuals = design.individuals;
  for (int32_t a = 0; a < design.levelsA; ++a) {
    for (int32_t b = 0; b < design.levelsB; ++b) {
      if (design.size(a, b) == 0) continue;
      out.cellOf.push_back(design.cell(a, b));
      out.groupOf.push_back(a);
      out.sizeOf.push_back(design.size(a, b));
    }
  }
  out.populations = static_cast<int32_t>(out.cellOf.size());
  return out;
}

AmovaCoefficients amovaCoefficients(const AmovaDesign& design,
                                    const std::vector<int32_t>& groupOf) {
  const double N = design.individuals;
  const double P = design.populations;
  const double G = design.groups;
  std::vector<double> groupSize(sz(design.groups), 0);
  for (size_t p = 0; p < groupOf.size(); ++p) groupSize[sz(groupOf[p])] += design.sizeOf[p];
  double S = 0;
  double squares = 0;
  for (size_t p = 0; p < groupOf.size(); ++p) {
    const double n = design.sizeOf[p];
    S += n * n / groupSize[sz(groupOf[p])];
    squares += n * n;
  }
  double groupSquares = 0;
  for (const double n : groupSize) groupSquares += n * n;
  AmovaCoefficients k;
  k.n = (N - S) / (P - G);
  k.nPrime = (S - squares / N) / (G - 1);
  k.nSecond = (N - groupSquares / N) / (G - 1);
  return k;
}

AmovaStats computeAmova(const AmovaDesign& design, const AmovaCoefficients& k,
                        const AmovaSums& sums) {
  const double N = design.individuals;
  const double P = design.populations;
  const double G = design.groups;
  AmovaStats s;
  s.df = {G - 1, P - G, N - P, N - 1};
  s.ss = {sums.total - sums.withinGroups, sums.withinGroups - sums.withinPopulations,
          sums.withinPopulations, sums.total};
  for (int r = 0; r < 3; ++r) s.ms[sz(r)] = s.ss[sz(r)] / s.df[sz(r)];
  s.ms[AmovaTotal] = s.ss[AmovaTotal] / s.df[AmovaTotal];
  s.n = k.n;
  s.nPrime = k.nPrime;
  s.nSecond = k.nSecond;

  const double c = s.ms[WithinPopulations];
  // One population a group: no level of populations within groups.
  const bool onePopulationEach = design.populations == design.groups;
  const double b = onePopulationEach ? 0 : (s.ms[AmongPopulations] - c) / s.n;
  // One group: no level among groups, and the hierarchy is populations alone.
  const bool oneGroup = design.groups < 2;
  const double a = oneGroup ? std::nan("") : (s.ms[AmongGroups] - c - s.nPrime * b) / s.nSecond;
  const double total = (oneGroup ? 0 : a) + b + c;
  s.sigma2 = {a, b, c, total};
  for (int r = 0; r < kAmovaRows; ++r) s.percent[sz(r)] = 100 * (s.sigma2[sz(r)] / total);
  s.phiCT = a / total;
  s.phiSC = onePopulationEach ? std::nan("") : b / (b + c);
  s.phiST = ((oneGroup ? 0 : a) + b) / total;
  return s;
}

AmovaSums amovaSums(const Design& design, const GroupSums& sums) {
  const WithinSS within = computeWithinSS(design, sums);
  AmovaSums out;
  out.total = sums.total / (2.0 * design.individuals);
  out.withinGroups = within.levelsA;
  out.withinPopulations = within.cells;
  return out;
}

PopulationSums countPopulationSums(const Design& design, const AmovaDesign& amova,
                                   const LocusCodes& loci) {
  const size_t P = sz(amova.populations);
  std::vector<int64_t> within(P, 0);
  std::vector<int64_t> between(P * P, 0);
  std::vector<int64_t> counts;
  std::vector<int64_t> present(P);
  // The population of each data row, so that a locus's codes are read in
  // the order they lie.
  std::vector<int32_t> populationOfRow(loci.table->rowCount() > 0 ? sz(loci.table->rowCount()) : 0, -1);
  for (size_t p = 0; p < P; ++p) {
    const size_t cell = sz(amova.cellOf[p]);
    for (int32_t i = design.cellStart[cell]; i < design.cellStart[cell + 1]; ++i) {
      populationOfRow[sz(loci.rowOf[sz(i)])] = static_cast<int32_t>(p);
    }
  }
  for (int32_t l = 0; l < loci.loci; ++l) {
    const size_t values = sz(loci.valueCount[sz(l)]);
    const uint32_t missing = loci.missingCode(l);
    counts.assign(P * values, 0);
    visitCodes(loci.column(l), [&](const auto* codes) {
      for (size_t r = 0; r < populationOfRow.size(); ++r) {
        if (populationOfRow[r] >= 0) ++counts[sz(populationOfRow[r]) * values + codes[r]];
      }
    });
    // Pairs of present values that differ: all pairs less the equal ones.
    for (size_t p = 0; p < P; ++p) {
      int64_t m = 0;
      int64_t equal = 0;
      for (uint32_t v = 0; v < missing; ++v) {
        m += counts[p * values + v];
        equal += counts[p * values + v] * counts[p * values + v];
      }
      present[p] = m;
      within[p] += m * m - equal;
    }
    for (size_t p = 0; p < P; ++p) {
      for (size_t q = p + 1; q < P; ++q) {
        int64_t equal = 0;
        for (uint32_t v = 0; v < missing; ++v) equal += counts[p * values + v] * counts[q * values + v];
        between[p * P + q] += present[p] * present[q] - equal;
      }
    }
  }
  PopulationSums out;
  out.within.assign(within.begin(), within.end());
  out.between.assign(P * P, 0);
  for (size_t p = 0; p < P; ++p) {
    for (size_t q = p + 1; q < P; ++q) {
      out.between[p * P + q] = out.between[q * P + p] = static_cast<double>(between[p * P + q]);
    }
  }
  return out;
}

double withinGroups(const AmovaDesign& design, const PopulationSums& sums,
                    const std::vector<int32_t>& groupOf) {
  const size_t P = sz(design.populations);
  std::vector<std::vector<size_t>> members(sz(design.groups));
  for (size_t p = 0; p < P; ++p) members[sz(groupOf[p])].push_back(p);
  double out = 0;
  for (const std::vector<size_t>& group : members) {
    double ordered = 0;  // over the ordered pairs of the group's members
    double size = 0;
    for (size_t x = 0; x < group.size(); ++x) {
      const size_t p = group[x];
      ordered += sums.within[p];
      size += design.sizeOf[p];
      for (size_t y = x + 1; y < group.size(); ++y) ordered += 2 * sums.between[p * P + group[y]];
    }
    if (size > 0) out += (ordered / 2) / size;
  }
  return out;
}

}  // namespace tevrol

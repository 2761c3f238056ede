/*
 * Computes an analysis of molecular variance over groups, populations and, optionally, samples
 * within populations. makeAmovaDesign turns a Design's non-empty cells into populations with their
 * group, size and sample bounds. amovaCoefficients derives the n coefficients from those sizes and
 * a group for each population. computeAmova turns sums of squared distances and the coefficients
 * into df, mean squares, variance components, percentages and phi statistics. The sums come from
 * amovaSums, from countPopulationSums with withinGroups (differing pairs counted per population,
 * then regrouped), or per sample from PopulationDistances.
 */
#include "analysis/amova.h"

#include <cmath>
#include <algorithm>
#include <utility>

namespace tevrol {

namespace {

size_t sz(int64_t value) {
  return static_cast<size_t>(value);
}

}  // namespace

// Populations are the non-empty cells taken group by group, so each group's populations are
// contiguous. With sampleAt, a sample starts at each population's first position and wherever
// sampleAt differs from the previous position's. For example, positions 0..4 with sampleAt
// 7,7,9,9,9 give starts 0 and 2. firstSample[p] indexes population p's first start, and one
// closing entry follows.
AmovaDesign makeAmovaDesign(const Design& design, const std::vector<int32_t>& sampleAt) {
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
  if (sampleAt.empty()) return out;
  // A sample's rows are next to each other in a population's positions.
  for (const int32_t cell : out.cellOf) {
    const int32_t start = design.cellStart[sz(cell)];
    out.firstSample.push_back(static_cast<int32_t>(out.sampleStart.size()));
    for (int32_t x = start; x < design.cellStart[sz(cell) + 1]; ++x) {
      if (x == start || sampleAt[sz(x)] != sampleAt[sz(x) - 1]) out.sampleStart.push_back(x);
    }
  }
  out.firstSample.push_back(static_cast<int32_t>(out.sampleStart.size()));
  // Samples of one row each are the rows: no level of their own.
  if (static_cast<int32_t>(out.sampleStart.size()) == out.individuals) {
    out.sampleStart.clear();
    out.firstSample.clear();
    return out;
  }
  // The closing entry lets sample s run from sampleStart[s] to sampleStart[s + 1], the last one
  // ending at N.
  out.sampleStart.push_back(out.individuals);
  return out;
}

// groupOf gives each population's group and may differ from design.groupOf. With S = Σ n_p²/n_g: n
// = (N - S)/(P - G), n' = (S - Σ n_p²/N)/(G - 1) and n'' = (N - Σ n_g²/N)/(G - 1). For example,
// sizes 2 and 2 in one group and 3 in another give N = 7 and S = 5. Then n = 2, n' = 5 - 17/7 ≈
// 2.571 and n'' = 7 - 25/7 ≈ 3.429.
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
  if (!design.hasSamples()) return k;
  const double I = design.samples();
  double inPopulations = 0;  // sum over samples of m_i^2 / n_(its population)
  double inGroups = 0;       // ... / n_(its group)
  double inTotal = 0;        // ... / N
  for (size_t p = 0; p < groupOf.size(); ++p) {
    for (int32_t i = design.firstSample[p]; i < design.firstSample[p + 1]; ++i) {
      const double m = design.sampleSize(i);
      inPopulations += m * m / design.sizeOf[p];
      inGroups += m * m / groupSize[sz(groupOf[p])];
      inTotal += m * m / N;
    }
  }
  // Each sample coefficient is a difference of these sums of m² over the population, group and
  // whole size, divided by I - P, P - G or G - 1.
  k.nSample = (N - inPopulations) / (I - P);
  k.nSamplePrime = (inPopulations - inGroups) / (P - G);
  k.nSampleSecond = (inGroups - inTotal) / (G - 1);
  return k;
}

namespace {

// The table with samples as a level (see AmovaStats).
AmovaStats computeWithSamples(const AmovaDesign& design, const AmovaCoefficients& k,
                              const AmovaSums& sums) {
  const double N = design.individuals;
  const double P = design.populations;
  const double G = design.groups;
  const double I = design.samples();
  AmovaStats s;
  // Rows in order: among groups, among populations, within populations, total, among samples,
  // within samples. The within-populations row covers both sample rows, so its df N - P is (I - P)
  // + (N - I).
  s.df = {G - 1, P - G, N - P, N - 1, I - P, N - I};
  s.ss = {sums.total - sums.withinGroups,
          sums.withinGroups - sums.withinPopulations,
          sums.withinPopulations,
          sums.total,
          sums.withinPopulations - sums.withinSamples,
          sums.withinSamples};
  for (size_t r = 0; r < sz(kAmovaAllRows); ++r) s.ms[r] = s.ss[r] / s.df[r];
  s.n = k.n;
  s.nPrime = k.nPrime;
  s.nSecond = k.nSecond;
  s.nSample = k.nSample;
  s.nSamplePrime = k.nSamplePrime;
  s.nSampleSecond = k.nSampleSecond;

  // Components are solved bottom-up, each mean square less the components below it weighted by
  // their coefficients: d, then c, b and a.
  const double d = s.ms[WithinSamples];
  // One sample a population: no level of samples within populations.
  const bool oneSampleEach = design.samples() == design.populations;
  const double c = oneSampleEach ? 0 : (s.ms[AmongSamples] - d) / k.nSample;
  const bool onePopulationEach = design.populations == design.groups;
  const double b = onePopulationEach ? 0 : (s.ms[AmongPopulations] - d - k.nSamplePrime * c) / k.n;
  const bool oneGroup = design.groups < 2;
  const double a = oneGroup ? std::nan("")
                            : (s.ms[AmongGroups] - d - k.nSampleSecond * c - k.nPrime * b) / k.nSecond;
  // With one group, a is NaN and left out of total, so phiCT is NaN while phiST is b / total.
  const double total = (oneGroup ? 0 : a) + b + c + d;
  s.sigma2 = {a, b, c + d, total, c, d};
  for (size_t r = 0; r < sz(kAmovaAllRows); ++r) s.percent[r] = 100 * (s.sigma2[r] / total);
  s.phiCT = a / total;
  s.phiSC = onePopulationEach ? std::nan("") : b / (b + c + d);
  s.phiST = ((oneGroup ? 0 : a) + b) / total;
  s.phiIS = oneSampleEach ? std::nan("") : c / (c + d);
  return s;
}

}  // namespace

AmovaStats computeAmova(const AmovaDesign& design, const AmovaCoefficients& k,
                        const AmovaSums& sums) {
  if (design.hasSamples()) return computeWithSamples(design, k, sums);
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
  // For example, MS among populations 10, MS within 2 and n = 4 give b = (10 - 2)/4 = 2.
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

// For each locus, within[p] adds the ordered pairs of p's rows whose values are both present and
// differ. between[p, q] adds such pairs with one row in each population. Codes from the missing
// code upward are not counted. For example, counts 2 and 1 of two values give m = 3, equal = 5 and
// within += 4.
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
      // Only p < q is accumulated. The result mirrors it, and its diagonal stays 0.
      out.between[p * P + q] = out.between[q * P + p] = static_cast<double>(between[p * P + q]);
    }
  }
  return out;
}

// For each group, ordered adds its members' within sums and twice each member pair's between sum.
// This gives the differences over all ordered pairs of the group's rows. Half of that, divided by
// the group's size, is added, and a group with no population adds nothing.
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

// The codes of every row by position, L a row, a missing value its locus's
// missing code: one byte a code when every locus has at most 256.
class PopulationDistances::Rows {
 public:
  explicit Rows(const LocusCodes& loci) : width_(sz(loci.loci)) {
    for (const int32_t count : loci.valueCount) wide_ = wide_ || count > 256;
    if (wide_) {
      wideRows_ = loci.positionRows<uint32_t>();
    } else {
      narrowRows_ = loci.positionRows<uint8_t>();
    }
    for (int32_t l = 0; l < loci.loci; ++l) missing_.push_back(loci.missingCode(l));
    narrowMissing_.assign(missing_.begin(), missing_.end());
  }

  int32_t distance(int32_t x, int32_t y) const {
    return wide_ ? count(wideRows_.data(), missing_.data(), x, y)
                 : count(narrowRows_.data(), narrowMissing_.data(), x, y);
  }

 private:
  template <typename Code>
  int32_t count(const Code* rows, const Code* missing, int32_t x, int32_t y) const {
    const Code* cx = rows + sz(x) * width_;
    const Code* cy = rows + sz(y) * width_;
    int32_t d = 0;
    for (size_t l = 0; l < width_; ++l) {
      // Each comparison is 0 or 1, so a locus counts only where the codes differ and neither is
      // missing.
      d += int{cx[l] != cy[l]} & int{cx[l] != missing[l]} & int{cy[l] != missing[l]};
    }
    return d;
  }

  size_t width_;
  bool wide_ = false;
  std::vector<uint8_t> narrowRows_;
  std::vector<uint32_t> wideRows_;
  std::vector<uint32_t> missing_;
  std::vector<uint8_t> narrowMissing_;  // the same, a byte each (narrow rows only)
};

// If all populations' pairs, n(n - 1)/2 each, number at most maxHeldPairs, they are computed once
// and the codes released. Otherwise rows_ stays, and distance counts each pair from the codes on
// every call. firstPosition reads sampleStart, so the design needs a sample level.
PopulationDistances::PopulationDistances(const AmovaDesign& design, const LocusCodes& loci,
                                         int64_t maxHeldPairs)
    : design_(design), rows_(std::make_unique<Rows>(loci)) {
  int64_t pairs = 0;
  for (const int32_t n : design.sizeOf) pairs += int64_t{n} * (n - 1) / 2;
  if (pairs > maxHeldPairs) return;
  tables_.resize(sz(pairs));
  size_t at = 0;
  for (size_t p = 0; p < sz(design.populations); ++p) {
    tableStart_.push_back(at);
    const auto start = static_cast<int32_t>(firstPosition(p));
    for (int32_t i = 1; i < design.sizeOf[p]; ++i) {
      for (int32_t j = 0; j < i; ++j) tables_[at++] = rows_->distance(start + i, start + j);
    }
  }
  rows_.reset();
}

PopulationDistances::~PopulationDistances() = default;

size_t PopulationDistances::firstPosition(size_t population) const {
  return sz(design_.sampleStart[sz(design_.firstSample[population])]);
}

int32_t PopulationDistances::distance(size_t population, int32_t i, int32_t j) const {
  if (i == j) return 0;
  if (rows_) {
    const auto start = static_cast<int32_t>(firstPosition(population));
    return rows_->distance(start + i, start + j);
  }
  if (i < j) std::swap(i, j);
  // Pair (i, j) with i > j lies at i(i - 1)/2 + j in the population's triangle: (1,0) 0, (2,0) 1,
  // (2,1) 2, (3,0) 3, (3,1) 4.
  return tables_[tableStart_[population] + sz(i) * sz(i - 1) / 2 + sz(j)];
}

// Indices are positions within the population. When localAt is given, slot x of a sample is scored
// as position localAt[x]. Each sample adds its pair sum divided by its size; for example,
// distances 1, 2 and 3 among three rows add 6/3 = 2.
double PopulationDistances::withinSamples(int32_t population, const int32_t* localAt) const {
  const auto p = sz(population);
  const auto start = static_cast<int32_t>(firstPosition(p));
  double out = 0;
  for (int32_t s = design_.firstSample[p]; s < design_.firstSample[p + 1]; ++s) {
    const int32_t from = design_.sampleStart[sz(s)] - start;
    const int32_t to = design_.sampleStart[sz(s) + 1] - start;
    int64_t sum = 0;
    for (int32_t x = from + 1; x < to; ++x) {
      const int32_t i = localAt != nullptr ? localAt[x] : x;
      for (int32_t y = from; y < x; ++y) sum += distance(p, i, localAt != nullptr ? localAt[y] : y);
    }
    out += static_cast<double>(sum) / (to - from);
  }
  return out;
}

}  // namespace tevrol

#include "analysis/dispersion.h"

#include <cmath>
#include <exception>

#include "base/threads.h"

namespace tevrol {

namespace {

size_t sz(int64_t value) {
  return static_cast<size_t>(value);
}

// For each grouping, the sums of distances from each individual to the
// members of its group (by position), and of each group's ordered pairs.
struct GroupingSums {
  std::vector<int64_t> toGroup;  // by position
  std::vector<int64_t> within;   // by group
};

// The sums over loci [first, last).
std::vector<GroupingSums> sumLoci(const Design& design, const LocusCodes& loci,
                                  const std::vector<Grouping>& groupings, int32_t first,
                                  int32_t last) {
  const size_t n = sz(design.individuals);
  std::vector<GroupingSums> out(groupings.size());
  for (size_t k = 0; k < groupings.size(); ++k) {
    out[k].toGroup.assign(n, 0);
    out[k].within.assign(sz(groupings[k].groups), 0);
  }
  std::vector<std::vector<int64_t>> counts(groupings.size());
  std::vector<std::vector<int64_t>> present(groupings.size());
  std::vector<uint32_t> code(n);
  for (int32_t l = first; l < last; ++l) {
    const size_t values = sz(loci.valueCount[sz(l)]);
    const uint32_t missing = loci.missingCode(l);
    visitCodes(loci.column(l), [&](const auto* codes) {
      for (size_t x = 0; x < n; ++x) code[x] = codes[loci.rowOf[x]];
    });
    for (size_t k = 0; k < groupings.size(); ++k) {
      const Grouping& grouping = groupings[k];
      std::vector<int64_t>& c = counts[k];
      std::vector<int64_t>& m = present[k];
      c.assign(sz(grouping.groups) * values, 0);
      m.assign(sz(grouping.groups), 0);
      for (size_t x = 0; x < n; ++x) {
        if (code[x] == missing) continue;
        ++c[sz(grouping.group[x]) * values + code[x]];
        ++m[sz(grouping.group[x])];
      }
      // Pairs of present values that differ: all pairs less the equal ones;
      // from one individual, the present values of its group less its own.
      for (size_t g = 0; g < sz(grouping.groups); ++g) {
        int64_t equal = 0;
        for (size_t v = 0; v < values; ++v) {
          if (v != missing) equal += c[g * values + v] * c[g * values + v];
        }
        out[k].within[g] += m[g] * m[g] - equal;
      }
      for (size_t x = 0; x < n; ++x) {
        if (code[x] == missing) continue;
        const size_t g = sz(grouping.group[x]);
        out[k].toGroup[x] += m[g] - c[g * values + code[x]];
      }
    }
  }
  return out;
}

}  // namespace

std::vector<Dispersion> computeDispersions(const Design& design, const LocusCodes& loci,
                                           const std::vector<Grouping>& groupings, int threads) {
  const int parts = std::max(1, std::min(threads, loci.loci));
  std::vector<std::vector<GroupingSums>> partial(sz(parts));
  std::vector<std::exception_ptr> failure(sz(parts));
  runOnThreads(parts, [&](int t) {
    const int32_t first = static_cast<int32_t>(int64_t{loci.loci} * t / parts);
    const int32_t last = static_cast<int32_t>(int64_t{loci.loci} * (t + 1) / parts);
    try {
      partial[sz(t)] = sumLoci(design, loci, groupings, first, last);
    } catch (...) {
      failure[sz(t)] = std::current_exception();  // an exception may not leave a thread
    }
  });
  for (const std::exception_ptr& f : failure) {
    if (f) std::rethrow_exception(f);
  }
  const size_t n = sz(design.individuals);
  std::vector<Dispersion> out(groupings.size());
  for (size_t k = 0; k < groupings.size(); ++k) {
    const Grouping& grouping = groupings[k];
    GroupingSums sums = partial[0][k];
    for (size_t t = 1; t < partial.size(); ++t) {
      for (size_t x = 0; x < n; ++x) sums.toGroup[x] += partial[t][k].toGroup[x];
      for (size_t g = 0; g < sums.within.size(); ++g) sums.within[g] += partial[t][k].within[g];
    }
    Dispersion& d = out[k];
    d.size.assign(sz(grouping.groups), 0);
    for (size_t x = 0; x < n; ++x) ++d.size[sz(grouping.group[x])];
    d.distance.resize(n);
    d.mean.assign(sz(grouping.groups), 0);
    for (size_t x = 0; x < n; ++x) {
      const size_t g = sz(grouping.group[x]);
      const double size = static_cast<double>(d.size[g]);
      const double squared = static_cast<double>(sums.toGroup[x]) / size -
                             static_cast<double>(sums.within[g]) / (2 * size * size);
      d.distance[x] = std::sqrt(std::fabs(squared));
      d.mean[g] += d.distance[x];
    }
    for (size_t g = 0; g < d.mean.size(); ++g) d.mean[g] /= static_cast<double>(d.size[g]);
    d.residual.resize(n);
    for (size_t x = 0; x < n; ++x) d.residual[x] = d.distance[x] - d.mean[sz(grouping.group[x])];
    d.dfGroups = grouping.groups - 1;
    d.dfResidual = static_cast<double>(n) - grouping.groups;
    d.F = dispersionF(d, grouping, nullptr);
  }
  return out;
}

double dispersionF(const Dispersion& d, const Grouping& grouping, const int32_t* arrangement) {
  const size_t n = d.distance.size();
  std::vector<double> sum(sz(grouping.groups), 0);
  double total = 0;
  for (size_t x = 0; x < n; ++x) {
    const size_t g = sz(grouping.group[x]);
    const double y = arrangement == nullptr ? d.distance[x] : d.residual[sz(arrangement[x])];
    sum[g] += y;
    total += y;
  }
  const double grand = total / static_cast<double>(n);
  double between = 0;
  for (size_t g = 0; g < sum.size(); ++g) {
    const double mean = sum[g] / static_cast<double>(d.size[g]);
    between += static_cast<double>(d.size[g]) * (mean - grand) * (mean - grand);
  }
  double within = 0;
  for (size_t x = 0; x < n; ++x) {
    const size_t g = sz(grouping.group[x]);
    const double y = arrangement == nullptr ? d.distance[x] : d.residual[sz(arrangement[x])];
    const double mean = sum[g] / static_cast<double>(d.size[g]);
    within += (y - mean) * (y - mean);
  }
  return (between / d.dfGroups) / (within / d.dfResidual);
}

}  // namespace tevrol

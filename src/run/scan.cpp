#include "run/scan.h"

#include <cmath>

#include "base/fatal.h"
#include "run/result_tables.h"
#include "run/run.h"

namespace tevrol {

void checkScanSettings(int64_t window, int64_t step, const WindowStarts& starts) {
  if (step > 0 && window == 0) settingError("step", " needs --window");
  if (starts.from > 0 && window == 0) settingError("window_starts", " needs --window");
}

Scan startScan(const DataTable& table, InputFormat format, const Design& design,
               const LocusCodes& loci, int64_t size, int64_t step, WindowStarts starts,
               int32_t nperm, const EngineModeRow* mode, const AmovaDesign* amova) {
  const SitePlaces places = format == InputFormat::Table   ? SitePlaces::ColumnNumber
                            : format == InputFormat::Fasta ? SitePlaces::Number
                                                           : SitePlaces::ContigNumber;
  Scan scan;
  scan.windows = layoutWindows(table, loci, places, size, step > 0 ? step : size, starts);
  std::vector<std::vector<int32_t>> lociOf;
  lociOf.reserve(scan.windows.size());
  for (Window& w : scan.windows) lociOf.push_back(std::move(w.loci));
  scan.block = std::make_unique<WindowsBlock>(design, loci, lociOf, nperm, mode, amova);
  for (size_t w = 0; w < lociOf.size(); ++w) scan.windows[w].loci = std::move(lociOf[w]);
  return scan;
}

double maxStatisticP(double observed, const std::vector<double>& maxima, int32_t nperm) {
  double above = 0;
  for (const double m : maxima) {
    // A pass without a windowed statistic is beaten by any observed one.
    const double largest = std::isnan(m) ? -INFINITY : m;
    if (observed > largest) above += 1;
  }
  return tableP(factorTest(above, nperm), nperm);
}

void finishScan(const Scan& scan, int64_t size, int64_t step, int32_t nperm, ScanResult& out) {
  const WindowsBlock& block = *scan.block;
  out.size = size;
  out.step = step > 0 ? step : size;
  for (size_t t = 0; t < kPermutationTypes; ++t) {
    for (size_t s = 0; s < kScanStatistics; ++s) {
      out.maxima[t][s] = block.maxima(static_cast<int>(t), static_cast<ScanStatistic>(s));
    }
  }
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
    if (!o.tested) continue;
    for (size_t f = 0; f < 2; ++f) {
      row.F[f] = o.anova.F[f];
      row.r2[f] = o.anova.seqSS[f] / o.anova.seqSS[Total];
      for (size_t t = 0; t < kPermutationTypes; ++t) {
        const auto type = static_cast<int>(t);
        const auto which = static_cast<ScanStatistic>(f);
        row.tests[t][f] = factorTest(block.above(w, type, which), nperm);
        row.adjusted[t][f] = maxStatisticP(row.F[f], out.maxima[t][f], nperm);
      }
    }
    if (out.nested) {
      row.phiSC = o.amova.phiSC;
      row.phiST = o.amova.phiST;
      row.phiSCTest = factorTest(block.above(w, 1, ScanPhi), nperm);
      row.phiSTTest = factorTest(block.above(w, 2, ScanPhi), nperm);
      row.phiSCAdjusted = maxStatisticP(row.phiSC, out.maxima[1][ScanPhi], nperm);
      row.phiSTAdjusted = maxStatisticP(row.phiST, out.maxima[2][ScanPhi], nperm);
    }
  }
}

}  // namespace tevrol

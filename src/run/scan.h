#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/amova.h"
#include "analysis/design.h"
#include "analysis/windows.h"
#include "permutation/windows_block.h"
#include "run/result_tables.h"
#include "run/run_result.h"

namespace tevrol {

struct EngineModeRow;

// A genome scan in a run: the windows laid out on the run's loci and the
// block that tests them in the run's passes.
struct Scan {
  std::vector<Window> windows;
  std::unique_ptr<WindowsBlock> block;
  // Windows that hold every locus once (a step of the window's size, and in
  // a part of a scan only the records of its windows read) are the parts of
  // the run's engine, which then sweeps each window's loci once a pass for
  // the window and the whole table together.
  std::unique_ptr<Engine> engine;
};

// Fatal when a scan's settings do not go together (a step without a window).
void checkScanSettings(int64_t window, int64_t step, const WindowStarts& starts);

// The windows of the table (sites placed as its input's form places them)
// and their block; amova: the populations within groups, or nullptr.
// crossSums: the run's engine must give sums between levels, which an engine
// of parts does not.
Scan startScan(const DataTable& table, InputFormat format, const Design& design,
               const LocusCodes& loci, int64_t size, int64_t step, WindowStarts starts,
               int32_t nperm, const EngineModeRow* mode, int threads, bool crossSums,
               const AmovaDesign* amova);

// The windows' rows and the largest statistics of every pass, after the passes.
void finishScan(const Scan& scan, int64_t size, int64_t step, int32_t nperm, ScanResult& out);

// The P value of an observed statistic adjusted over windows: the share of
// passes whose largest statistic over all windows was not below it (as the
// tables hold P: a strict greater-than counts against it, the bound 1 / nperm
// when it beat every pass). Built once from the passes' largest values
// (-infinity or not-a-number where no window had one), then asked for each
// window.
class MaxStatistic {
 public:
  MaxStatistic(const std::vector<double>& maxima, int32_t nperm);
  double adjustedP(double observed) const;

 private:
  std::vector<double> sorted_;  // not-a-number as -infinity
  int32_t nperm_;
};

// Scans of parts of one genome merged into the whole scan's windows and
// window_maxima tables: each part a run's JSON document with the same data
// and settings but --window-starts and --region, given in the genome's
// order. Windows are listed in order, without the empty ones that begin or
// end a contig (which the whole scan does not list); the largest statistic
// of each pass is the largest of the parts', and the adjusted P values are
// computed again from them. Fatal when the parts do not belong to one scan.
std::vector<ResultTable> mergeScans(const std::vector<std::string>& documents);

}  // namespace tevrol

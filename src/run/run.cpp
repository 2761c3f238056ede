#include "run/run.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "analysis/design.h"
#include "base/fatal.h"
#include "data/data_table.h"
#include "data/levels.h"
#include "engine/engine.h"
#include "permutation/interaction_block.h"
#include "permutation/dispersion_block.h"
#include "permutation/nested_block.h"
#include "permutation/pass_loop.h"
#include "permutation/pvalues.h"
#include "permutation/random.h"
#include "run/pairwise.h"
#include "run/population_pairs.h"
#include "run/report.h"
#include "run/scan.h"

namespace tevrol {

namespace {

// The sample-size table prints every cell: beyond this many it is no report.
constexpr int64_t kMaxCells = 10000000;

}  // namespace

void checkTable(const DataTable& table, const InputSummary& input) {
  if (input.format == InputFormat::Table && table.columnCount() < 3) {
    fatalError("File must have at least three columns: factor 1, factor 2 and haplotype columns");
  }
  if (table.rowCount() == 0) fatalError("File has no data rows");
  const int64_t cells = static_cast<int64_t>(table.distinctValues(0).size()) *
                        static_cast<int64_t>(table.distinctValues(1).size());
  if (cells > kMaxCells) {
    fatalError("Too many cells in the design: " + std::to_string(table.distinctValues(0).size()) +
               " levels of the first factor times " +
               std::to_string(table.distinctValues(1).size()) + " of the second");
  }
}

namespace {

void describeTable(const DataTable& table, RunResult& result) {
  result.individuals = table.rowCount();
  if (result.input.format == InputFormat::Table) result.input.sites = table.columnCount() - 2;
  result.loci = result.input.sites;
  for (int32_t f = 0; f < 2; ++f) {
    result.factors[static_cast<size_t>(f)].name = table.fieldNames(f);
    result.factors[static_cast<size_t>(f)].levels = table.distinctValues(f);
  }
}

void stopIfCancelled(const std::atomic<bool>* cancel) {
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) fatalError("Interrupted");
}

// The loop on `given` if the run has its engine already (a scan's parts),
// else on an engine made here and kept in `made`. Returns the engine, for
// tests that follow the loop with passes of their own.
const Engine& runPermutations(const PassLoop& loop, const LocusCodes& loci,
                              const Settings& settings, const Engine* given,
                              std::unique_ptr<Engine>& made) {
  // With more loci than individuals a mode's tables (distances of every
  // pair) may take seconds to build: the table is shown before, from the
  // counts of values; the loop shows it again from the mode's sums, the same
  // numbers. With fewer, the counts would only add to the run.
  GroupSums observed;
  if (loop.onObserved && loci.loci > loop.design.individuals &&
      countObservedSums(loop.design, loci, observed)) {
    AnovaStats stats = loop.stats;
    computePassStats(stats, loop.design, observed);
    loop.onObserved(stats);
  }
  if (given == nullptr) {
    made = makeEngine(loop.design, loci, loop.nperm, settings.engine, settings.threads,
                      needsCrossSums(loop.blocks));
    given = made.get();
  }
  runEngineLoop(loop, *given, settings.threads);
  return *given;
}

// The cells with individuals: the populations of --nested.
int32_t countPopulations(const Design& design) {
  int32_t count = 0;
  for (const int32_t size : design.cellSize) count += size > 0 ? 1 : 0;
  return count;
}

// The blocks computed in every pass beside the main table, as asked: the
// table with interaction (tested with --interaction; with --effects alone
// only its observed sums, for the effect sizes).
struct RunBlocks {
  std::unique_ptr<InteractionDesign> model;
  std::unique_ptr<InteractionBlock> interaction;
  std::unique_ptr<AmovaDesign> amova;
  std::unique_ptr<NestedBlock> nested;
  std::unique_ptr<PopulationDistances> distances;  // with samples as a level
  std::vector<Grouping> groupings;
  std::vector<std::string> groupingNames;
  std::vector<Dispersion> dispersions;
  std::unique_ptr<DispersionBlock> dispersion;

  std::vector<PassBlock*> list() const {
    std::vector<PassBlock*> out;
    if (interaction) out.push_back(interaction.get());
    if (nested) out.push_back(nested.get());
    if (dispersion) out.push_back(dispersion.get());
    return out;
  }
};

// The groupings whose dispersions are tested: the levels of XA, of XB and
// the cells with individuals; with --nested the groups and the populations.
void startDispersion(RunBlocks& blocks, const Design& design, const LocusCodes& loci,
                     bool nested, int threads) {
  DesignGroupings groupings = designGroupings(design, nested);
  blocks.groupings = std::move(groupings.groupings);
  blocks.groupingNames = std::move(groupings.names);
  blocks.dispersions = computeDispersions(design, loci, blocks.groupings, threads);
  blocks.dispersion = std::make_unique<DispersionBlock>(blocks.groupings, blocks.dispersions);
}

// Each grouping's dispersions and test; distances in the order of the data
// rows, groups named by their levels (a cell as "XA level/XB level").
void finishDispersion(const RunBlocks& blocks, const Design& design, const CellMembers& members,
                      RunResult& result) {
  if (!blocks.dispersion) return;
  result.showDispersion = true;
  const std::vector<std::string>& levelsA = result.factors[0].levels;
  const std::vector<std::string>& levelsB = result.factors[1].levels;
  std::vector<std::string> cellNames;
  for (int32_t a = 0; a < design.levelsA; ++a) {
    for (int32_t b = 0; b < design.levelsB; ++b) {
      if (design.size(a, b) > 0) {
        cellNames.push_back(levelsA[static_cast<size_t>(a)] + "/" + levelsB[static_cast<size_t>(b)]);
      }
    }
  }
  for (size_t k = 0; k < blocks.groupings.size(); ++k) {
    const Dispersion& d = blocks.dispersions[k];
    DispersionGrouping out;
    out.name = blocks.groupingNames[k];
    out.groups = out.name == "XA" ? levelsA : out.name == "XB" ? levelsB : cellNames;
    out.sizes = d.size;
    out.means = d.mean;
    out.F = d.F;
    out.dfGroups = d.dfGroups;
    out.dfResidual = d.dfResidual;
    out.test = factorTest(blocks.dispersion->above(k), result.nperm);
    out.distances.resize(d.distance.size());
    for (size_t x = 0; x < d.distance.size(); ++x) {
      out.distances[static_cast<size_t>(members.rowAt[x])] = d.distance[x];
    }
    result.dispersion.push_back(std::move(out));
  }
  for (std::vector<int32_t>& levels : result.rowLevels) levels.resize(members.rowAt.size());
  for (int32_t x = 0; x < design.individuals; ++x) {
    const MemberRef m = design.member(x);
    const auto row = static_cast<size_t>(members.rowAt[static_cast<size_t>(x)]);
    result.rowLevels[0][row] = m.a;
    result.rowLevels[1][row] = m.b;
  }
}

// With the haplotypes of samples as rows: the sample of the row at each
// position; else empty.
std::vector<int32_t> samplesAt(const DataTable& table, const CellMembers& members) {
  const std::vector<int32_t>& sampleOf = table.sampleOfRow();
  std::vector<int32_t> out;
  if (sampleOf.empty()) return out;
  for (const int32_t row : members.rowAt) out.push_back(sampleOf[static_cast<size_t>(row)]);
  return out;
}

RunBlocks startBlocks(const RunRequest& request, const Design& design, const LocusCodes& loci,
                      const std::vector<int32_t>& sampleAt, int threads) {
  RunBlocks blocks;
  if (request.interaction || request.effects) {
    if (design.levelsA + design.levelsB > kMaxInteractionLevels) {
      fatalError(std::string("Too many levels for ") +
                 (request.interaction ? "--interaction" : "--effects") + ": " +
                 std::to_string(design.levelsA) + " + " + std::to_string(design.levelsB) +
                 ", at most " + std::to_string(kMaxInteractionLevels) + " in all");
    }
    blocks.model = std::make_unique<InteractionDesign>(makeInteractionDesign(design));
    blocks.interaction = std::make_unique<InteractionBlock>(*blocks.model, request.interaction);
  }
  if (request.nested) {
    blocks.amova = std::make_unique<AmovaDesign>(makeAmovaDesign(design, sampleAt));
    double withinSamples = 0;
    if (blocks.amova->hasSamples()) {
      blocks.distances = std::make_unique<PopulationDistances>(*blocks.amova, loci);
      for (int32_t p = 0; p < blocks.amova->populations; ++p) {
        withinSamples += blocks.distances->withinSamples(p, nullptr);
      }
    }
    blocks.nested = std::make_unique<NestedBlock>(*blocks.amova, withinSamples);
  }
  if (request.dispersion) startDispersion(blocks, design, loci, request.nested, threads);
  return blocks;
}

// The analysis of molecular variance: its table, the tests of Phi_SC and
// Phi_ST from the run's passes, and the test of Phi_CT by arrangements of
// whole populations drawn now, after the main tests.
void finishNested(const RunBlocks& blocks, const Design& design, const LocusCodes& loci,
                  Random& random, RunResult& result) {
  if (!blocks.nested) return;
  const AmovaDesign& amova = *blocks.amova;
  NestedResult& nested = result.nested;
  result.showNested = true;
  nested.groups = amova.groups;
  nested.populations = amova.populations;
  for (const int32_t cell : amova.cellOf) {
    nested.groupOf.push_back(cell / design.levelsB);
    nested.levelOf.push_back(cell % design.levelsB);
  }
  nested.table = blocks.nested->observed();
  nested.phiSC = factorTest(blocks.nested->aboveSC(), result.nperm);
  nested.phiST = factorTest(blocks.nested->aboveST(), result.nperm);
  nested.hasGroups = amova.groups > 1;
  nested.hasPopulations = amova.populations > amova.groups;
  nested.phiCTTested = nested.hasGroups && nested.hasPopulations;
  nested.hasSamples = amova.hasSamples();
  nested.samples = amova.samples();
  nested.hasSampleRow = amova.samples() > amova.populations;
  if (!nested.phiCTTested) return;
  const PopulationSums populations = countPopulationSums(design, amova, loci);
  nested.phiCT = factorTest(
      testPhiCT(amova, populations, blocks.nested->observedSums(), result.nperm, random),
      result.nperm);
}

// With samples as a level, after every other draw of the run: Phi_SC and
// Phi_ST by arrangements of whole samples (those of Phi_SC first), then
// Phi_IS by arrangements of haplotypes among the samples of each population.
void finishSamples(const RunBlocks& blocks, const Design& design, const Engine& engine,
                   Random& random, int threads, RunResult& result) {
  if (!blocks.nested || !blocks.amova->hasSamples()) return;
  const AmovaDesign& amova = *blocks.amova;
  NestedResult& nested = result.nested;
  const AmovaSums& observed = blocks.nested->observedSums();
  const std::array<double, 2> above =
      testWholeSamples(design, amova, engine, observed, result.nperm, random, threads);
  nested.phiSC = factorTest(above[0], result.nperm);
  nested.phiST = factorTest(above[1], result.nperm);
  if (nested.hasSampleRow) {
    nested.phiIS =
        factorTest(testPhiIS(amova, *blocks.distances, observed, result.nperm, random), result.nperm);
  }
}

void finishBlocks(const RunBlocks& blocks, const Design& design, const RunRequest& request,
                  RunResult& result) {
  result.showEffects = request.effects;
  if (!blocks.interaction) return;
  result.hasEffects = true;
  result.effects = computeEffects(blocks.interaction->observed(), design);
  if (!request.interaction) return;
  result.showInteraction = true;
  result.interaction.table = blocks.interaction->observed();
  for (size_t t = 0; t < kPermutationTypes; ++t) {
    result.interaction.tests[t] =
        factorTest(blocks.interaction->counts().observedAbove[t], result.nperm);
  }
}

// A note when one factor's levels nest within the other's.
void noteNesting(const RunResult& result, const NoticeSink& notice) {
  if (result.nesting == Nesting::Crossed || !notice) return;
  const bool bInA = result.nesting == Nesting::BWithinA;
  const std::string inner = bInA ? "XB (" + result.factors[1].name + ")"
                                 : "XA (" + result.factors[0].name + ")";
  const std::string outer = bInA ? "XA (" + result.factors[0].name + ")"
                                 : "XB (" + result.factors[1].name + ")";
  notice(inner + " is nested in " + outer + ": every level of " + inner.substr(0, 2) +
         " occurs within a single level of " + outer.substr(0, 2) +
         ", so the crossed tables cannot tell the two factors apart");
}

// The populations within groups whose Phi_SC and Phi_ST the windows of a
// scan test in the run's passes: not with samples as a level, whose tests
// exchange whole samples in passes of their own.
const AmovaDesign* windowsAmova(const RunBlocks& blocks) {
  if (!blocks.amova || blocks.amova->hasSamples()) return nullptr;
  return blocks.amova.get();
}

// Everything of the run after the table is at hand; fills every part of
// `result` but file, nperm and seed.
void analyseTable(DataTable& table, const RunRequest& request, const Settings& settings,
                  Random& random, RunResult& result, const ReportSink& report,
                  const PassSink& onPass, const NoticeSink& notice) {
  const std::atomic<bool>* cancel = request.cancel;
  stopIfCancelled(cancel);
  checkTable(table, result.input);
  describeTable(table, result);

  std::string text;
  appendLevelLine(text, "first", result.factors[0].name, result.factors[0].levels);
  appendLevelLine(text, "second", result.factors[1].name, result.factors[1].levels);
  text += '\n';
  const CellCounts cellCounts = countCells(table);
  result.sampleSizes = cellCounts.counts;
  appendSampleSizes(text, result.factors[0].levels, result.factors[1].levels, cellCounts,
                    [&report](std::string& part) {
                      report(part);
                      part.clear();
                    });
  report(text);

  const Design design = makeDesign(cellCounts);
  result.nesting = nestingOf(design);
  noteNesting(result, notice);
  const CellMembers members = buildCellMembers(table, design);
  LocusSelection selection;
  InputSummary& input = result.input;
  const LocusCodes loci =
      buildLocusCodes(table, members, input.missing, input.maxMissing, &selection);
  input.loci = selection.used;
  input.singleState += selection.singleState;
  input.tooManyMissing = selection.tooManyMissing;
  // An alignment's reader counted its missing values at every site.
  if (input.format == InputFormat::Table) input.missingValues = selection.missingValues;
  AnovaStats stats;
  computeFixedStats(stats, design);

  PermutationCounts counts;
  bool shown = false;  // the ANOVA table, once
  PassSink permuted;
  if (request.keepNull) {
    result.keptNull = true;
    result.nullF.resize(static_cast<size_t>(kPermutationTypes) * static_cast<size_t>(result.nperm));
  }
  if (onPass || request.keepNull) {
    permuted = [&onPass, &result](int32_t pass, const AnovaStats& s) {
      if (pass < 0) return;
      if (result.keptNull) result.nullF[static_cast<size_t>(pass)] = PassF{s.F[XA], s.F[XB]};
      if (onPass) onPass(pass, s);
    };
  }
  const PassLoop loop{design,
                      result.nperm,
                      random,
                      stats,
                      counts,
                      [&](const AnovaStats& observed) {
                        if (shown) return;
                        shown = true;
                        result.anova = observed;
                        std::string anovaText;
                        appendAnovaTable(anovaText, result.anova, result.factors[0].name,
                                         result.factors[1].name);
                        report(anovaText);
                      },
                      permuted,
                      cancel};
  if (request.nested && request.pairwise && countPopulations(design) > kMaxPopulationPairs) {
    fatalError("Too many populations for --nested --pairwise: " +
               std::to_string(countPopulations(design)) + ", at most " +
               std::to_string(kMaxPopulationPairs));
  }
  if (request.pairwise && !request.nested &&
      std::max(design.levelsA, design.levelsB) > kMaxPairwiseLevels) {
    fatalError("Too many levels for --pairwise: " + std::to_string(design.levelsA) + " and " +
               std::to_string(design.levelsB) + ", at most " + std::to_string(kMaxPairwiseLevels) +
               " per factor");
  }
  RunBlocks blocks =
      startBlocks(request, design, loci, samplesAt(table, members), settings.threads);
  PassLoop withBlocks = loop;
  withBlocks.blocks = blocks.list();
  Scan scan;
  if (request.window > 0) {
    scan = startScan(table, input.format, design, loci, request.window, request.step,
                     request.windowStarts, result.nperm, settings.engine, settings.threads,
                     needsCrossSums(withBlocks.blocks), windowsAmova(blocks));
    withBlocks.blocks.push_back(scan.block.get());
  }
  stopIfCancelled(cancel);
  std::unique_ptr<Engine> made;
  const Engine& engine = runPermutations(withBlocks, loci, settings, scan.engine.get(), made);
  result.tests = permutationTests(counts, result.nperm);
  if (scan.block) {
    result.showScan = true;
    result.scan.nested = windowsAmova(blocks) != nullptr;
    finishScan(scan, request.window, request.step, result.nperm, result.scan);
  }
  finishBlocks(blocks, design, request, result);
  finishNested(blocks, design, loci, random, result);
  finishDispersion(blocks, design, members, result);
  // Populations, not the crossed factors' levels, are compared. With samples
  // as a level the pairs draw before the tests of that level, which come
  // last.
  const bool samples = blocks.amova && blocks.amova->hasSamples();
  const auto comparePopulationPairs = [&] {
    result.nested.showPairs = true;
    result.nested.pairs = comparePopulations(design, *blocks.amova, loci, result.nperm, random,
                                             settings.threads, cancel);
  };
  if (request.nested && request.pairwise && samples) comparePopulationPairs();
  stopIfCancelled(cancel);
  finishSamples(blocks, design, engine, random, settings.threads, result);
  text.clear();
  appendPValues(text, result);
  appendBlocks(text, result);
  report(text);
  if (request.nested && request.pairwise) {
    if (!samples) comparePopulationPairs();
    text.clear();
    appendPopulationPairs(text, result);
    report(text);
  }
  if (request.pairwise && !request.nested) {
    result.showPairwise = true;
    result.pairwise =
        comparePairs(design, loci, result.nperm, random, settings, request.interaction, cancel);
    text.clear();
    appendPairwise(text, result);
    report(text);
  }
}

}  // namespace

FactorTest factorTest(double above, int32_t nperm) {
  FactorTest test;
  test.value = computePValue(above, nperm);
  test.extreme = static_cast<int64_t>(nperm) - static_cast<int64_t>(above);
  return test;
}

std::array<PermutationTest, kPermutationTypes> permutationTests(const PermutationCounts& counts,
                                                                int32_t nperm) {
  std::array<PermutationTest, kPermutationTypes> tests;
  for (size_t t = 0; t < kPermutationTypes; ++t) {
    for (size_t f = 0; f < 2; ++f) {
      tests[t].factor[f] = factorTest(counts.observedAboveCounts[t][f], nperm);
    }
  }
  return tests;
}

Run::Run(RunRequest request) : request_(std::move(request)) {
  checkPermutationCount(request_.nperm);
  checkScanSettings(request_.window, request_.step, request_.windowStarts);
  settings_ = resolveSettings(request_.threads, request_.engine);
}

RunResult Run::execute(const RunSinks& sinks) const {
  const auto preamble = [&sinks](const std::string& text) {
    if (sinks.preamble) sinks.preamble(text);
  };
  RunResult result;
  result.file = request_.file;
  result.nperm = nperm();
  preamble("Simulating " + std::to_string(result.nperm) + " permutations\n");
  Random random;
  if (request_.hasSeed) random.setSeed(request_.seed);
  result.seed = random.getSeed();
  preamble("Set seed to " + std::to_string(result.seed) + "\n");
  if (request_.table != nullptr) {
    checkMaxMissing(request_.input.maxMissing);
    result.input.missing = tableMissingRule(request_.input);
    result.input.maxMissing = request_.input.maxMissing;
    analyseTable(*request_.table, request_, settings_, random, result, sinks.report, sinks.onPass,
                 sinks.notice);
    return result;
  }
  preamble("Reading " + request_.file + "\n");
  DataTable table(kReadBlockBytes);
  InputOptions input = request_.input;
  input.threads = settings_.threads;
  readInput(request_.file, input, table, result.input, sinks.notice);
  preamble("\n");
  analyseTable(table, request_, settings_, random, result, sinks.report, sinks.onPass,
               sinks.notice);
  return result;
}

}  // namespace tevrol

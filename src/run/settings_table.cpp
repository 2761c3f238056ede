/*
 * Holds the table of every setting a run accepts, one row each. Each row gives the key, its kind,
 * its default as text, lower and upper bounds, the front ends that take it, an optional one-letter
 * option with its argument name, and a help text. findSetting looks rows up by key. The table is
 * built once, on first use, in a function-local static, so the references and pointers handed out
 * stay valid for the rest of the program.
 */
#include "run/settings_table.h"

#include "base/fatal.h"

namespace tevrol {

namespace {

// Used as both bounds in rows where a range means nothing, such as paths, flags and lists of
// texts.
constexpr double kNoLimit = 0;
// Largest number of permutations per type: three times it must still fit the
// 32-bit pass counter.
static_assert(int64_t{3} * kMaxPermutations < (int64_t{1} << 31), "passes fit 32 bits");

}  // namespace

// Several help texts repeat their row's range or default in words, so a bound or default changed
// here must also be changed in its help text.
const std::vector<SettingRow>& settingRows() {
  using T = SettingType;
  // The seed's bounds are the full signed 32-bit range, written as doubles. The window and step
  // bounds of 1e12 are doubles as well, and they hold whole numbers of that size exactly.
  static const std::vector<SettingRow> rows{
      {"nperm", T::Integer, "1000", kMinPermutations, kMaxPermutations, kEveryFrontEnd, '\0', "",
       "permutations of each of the three types (default 1000, 100 to 715827882)"},
      {"seed", T::Integer, "", -2147483648.0, 2147483647.0, kEveryFrontEnd, '\0', "",
       "0 or a negative integer (default: from the clock)"},
      {"threads", T::Integer, "", 1, kMaxThreads, kEveryFrontEnd, 't', "N",
       "use at most N threads (1 to 256)"},
      {"json", T::Path, "", kNoLimit, kNoLimit, kCommandLine, '\0', "FILE",
       "write the results as JSON to FILE"},
      {"null", T::Path, "", kNoLimit, kNoLimit, kCommandLine, '\0', "FILE",
       "write every permuted F, one line per permutation, to FILE"},
      {"keep_null", T::Flag, "", kNoLimit, kNoLimit, kPackages, '\0', "",
       "keep every permuted F in the result"},
      {"samples", T::Path, "", kNoLimit, kNoLimit, kEveryFrontEnd, '\0', "FILE",
       "sample sheet of an alignment or a VCF: a table with a header line, sample names (the "
       "first word of each FASTA header, or the VCF's) in the first column; sequences and "
       "samples without a row are left out"},
      {"factors", T::Texts, "", kNoLimit, kNoLimit, kEveryFrontEnd, '\0', "NAME,NAME",
       "the sheet's columns of factor 1 and factor 2 (default: its second and third columns)"},
      {"missing", T::Texts, "", kNoLimit, kNoLimit, kEveryFrontEnd, '\0', "LIST",
       "texts that are missing values, separated by commas (a table: whole fields, as NA,?,-9; "
       "an alignment: single characters, default every one but A, C, G and T). A missing value "
       "differs from no other: two individuals are compared at the loci where both have a "
       "value"},
      {"max_missing", T::Number, "1", 0, 1, kEveryFrontEnd, '\0', "F",
       "leave out loci with a share of missing values above F (0 to 1, default 1; 0 keeps only "
       "loci without any)"},
      {"haplotypes", T::Flag, "", kNoLimit, kNoLimit, kEveryFrontEnd, '\0', "",
       "VCF: each haplotype of a sample is an individual (an unphased heterozygous call is "
       "missing in each); default: each sample is one, its genotype an unordered set of "
       "alleles"},
      {"region", T::Repeated, "", kNoLimit, kNoLimit, kEveryFrontEnd, '\0', "REGION",
       "VCF or BCF with an index (.tbi, .csi): only the records whose position lies in CHR, "
       "CHR:POS or CHR:FROM-TO; may be given more than once"},
      {"interaction", T::Flag, "", kNoLimit, kNoLimit, kEveryFrontEnd, '\0', "",
       "add the table with interaction (XA, XB, XA:XB and Residual) and its P values: XA from "
       "the type 0, XB from the type 1, XA:XB from the type 2 permutations"},
      {"effects", T::Flag, "", kNoLimit, kNoLimit, kEveryFrontEnd, '\0', "",
       "add the effect sizes of the table with interaction: R2 of each row's Seq SS and Adj SS, "
       "omega squared, and Phi_ST where the design has one factor"},
      {"nested", T::Flag, "", kNoLimit, kNoLimit, kEveryFrontEnd, '\0', "",
       "add the analysis of molecular variance of populations (the cells of XA and XB with "
       "individuals) within groups (the levels of XA): variance components, Phi_CT, Phi_SC and "
       "Phi_ST, each tested by permutation"},
      {"dispersion", T::Flag, "", kNoLimit, kNoLimit, kEveryFrontEnd, '\0', "",
       "add the test of homogeneity of dispersion: each individual's distance to the centroid of "
       "its level of XA, of XB and of its cell, and the F of those distances by group, tested by "
       "the type 2 permutations of their residuals"},
      {"pairwise", T::Flag, "", kNoLimit, kNoLimit, kEveryFrontEnd, '\0', "",
       "add the comparisons of every pair of levels of each factor (the individuals at the two "
       "levels, type 0 permutations for XA, type 1 for XB), P values adjusted by Holm and by "
       "Benjamini-Hochberg"},
      {"window", T::Integer, "", 1, 1e12, kEveryFrontEnd, '\0', "SIZE",
       "scan the genome in windows of SIZE bases (VCF, BCF), sites (alignments) or locus "
       "columns (tables): each window is tested with the run's permutations, its P values "
       "also adjusted over all windows"},
      {"step", T::Integer, "", 1, 1e12, kEveryFrontEnd, '\0', "STEP",
       "with --window: a window starts every STEP bases, sites or columns (default SIZE; "
       "smaller overlaps the windows, larger leaves gaps)"},
      {"window_starts", T::Texts, "", kNoLimit, kNoLimit, kEveryFrontEnd, '\0', "FROM,TO",
       "with --window: only the windows whose start lies from FROM to TO, every one of them, "
       "on each contig read: a part of a scan split over several runs, each reading its "
       "records from FROM to TO + SIZE - 1"},
      {"windows", T::Path, "", kNoLimit, kNoLimit, kCommandLine, '\0', "FILE",
       "with --window: write the windows' table to FILE, columns separated by tabs"},
      {"progress", T::Flag, "", kNoLimit, kNoLimit, kCommandLine, '\0', "",
       "show progress on standard error"},
      {"no_progress", T::Flag, "", kNoLimit, kNoLimit, kCommandLine, '\0', "",
       "do not (default: progress when standard error is a terminal)"},
  };
  // The same vector is returned on every call; callers get a reference and never a copy.
  return rows;
}

// The search is a linear, exact and case-sensitive match against each row's key. A key that no row
// has gives nullptr, which the caller must check.
const SettingRow* findSetting(const std::string& key) {
  for (const SettingRow& row : settingRows()) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

}  // namespace tevrol

/*
 * Reads one input file into a DataTable of two factor columns followed by one column per variable
 * site, and fills an InputSummary describing what was read. readInput checks the settings, opens
 * the stream, takes the first block and steps past a byte order mark. It then hands the input to
 * the first entry of inputReaders whose test accepts that block: VCF/BCF when variantFormat names
 * a format, a FASTA alignment on a leading '>', otherwise a plain table. The alignment and variant
 * readers need a sample sheet. SampleSheet indexes the sheet's rows by name, matchSheet maps the
 * file's kept records to those rows and reports what was left out, and assignFactors writes the
 * factor columns before the site columns are appended.
 */
#include "data/input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/fatal.h"
#include "data/data_table.h"
#include "data/fasta_reader.h"
#include "data/input_stream.h"
#include "data/variant_reader.h"

namespace tevrol {

namespace {

// Names listed in a note: a few, then how many more.
constexpr size_t kNamesInNote = 5;

std::string quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// Joins at most kNamesInNote names with ", " and adds ", ..." when there are more: seven names
// give the first five, then ", ...".
std::string someNames(const std::vector<const std::string*>& names) {
  std::string text;
  for (size_t k = 0; k < names.size() && k < kNamesInNote; ++k) {
    text += (k == 0 ? "" : ", ") + *names[k];
  }
  if (names.size() > kNamesInNote) text += ", ...";
  return text;
}

// The sample sheet: a row per sample name, and the two factor columns.
class SampleSheet {
 public:
  // Without factor names, column 0 holds sample names and columns 1 and 2 are the factors.
  // Otherwise factors must hold exactly two names, which readInput checks before any sheet is
  // built.
  SampleSheet(const std::string& path, const std::vector<std::string>& factors)
      : path_(path), table_(kReadBlockBytes) {
    // The whole sheet is read at once. Its path must not be "-" while the data also comes from
    // standard input, which readInput refuses.
    table_.read(path);
    if (factors.empty()) {
      if (table_.columnCount() < 3) {
        fatalError("Sample sheet " + path +
                   " must have at least three columns: sample name, factor 1 and factor 2");
      }
      column_ = {1, 2};
    } else {
      for (size_t f = 0; f < 2; ++f) column_[f] = columnNamed(factors[f]);
      if (column_[0] == column_[1]) {
        settingError("factors", " names column " + quoted(factors[0]) +
                   " twice: the two factors are two columns of the sample sheet");
      }
    }
    for (int32_t r = 0; r < table_.rowCount(); ++r) {
      // emplace leaves the map unchanged and returns false for a name already present, so a
      // repeated sample name is caught here.
      if (!rowOf_.emplace(table_.cell(r, 0), r).second) {
        fatalError("Sample name " + quoted(table_.cell(r, 0)) + " occurs twice in " + path);
      }
    }
  }

  const std::string& path() const { return path_; }
  int32_t rows() const { return table_.rowCount(); }
  const std::string& name(int32_t row) const { return table_.cell(row, 0); }
  // The header name of factor f's column, used in messages and as the factor column's name in the
  // data table.
  const std::string& factorName(size_t f) const { return table_.fieldNames(column_[f]); }
  const std::string& level(int32_t row, size_t f) const { return table_.cell(row, column_[f]); }
  // The row of a sample name; -1 when it has none.
  int32_t rowOf(const std::string& name) const {
    const auto found = rowOf_.find(name);
    return found == rowOf_.end() ? -1 : found->second;
  }

 private:
  // The search starts at column 1, so a factor can never be the sample-name column even if column
  // 0's header matches.
  int32_t columnNamed(const std::string& name) const {
    for (int32_t c = 1; c < table_.columnCount(); ++c) {
      if (table_.fieldNames(c) == name) return c;
    }
    fatalError("Sample sheet " + path_ + " has no column named " + quoted(name));
  }

  std::string path_;
  DataTable table_;
  // Column indices of factor 1 and factor 2 in table_.
  std::array<int32_t, 2> column_{};
  std::unordered_map<std::string, int32_t> rowOf_;
};

// One character in upper case, U read as T, as the alignment's values are.
std::string alignmentValue(const std::string& text) {
  // Alignment values are single characters, so a longer or empty missing text cannot match any of
  // them.
  if (text.size() != 1) {
    settingError("missing", ": a missing value of an alignment is one character, not " +
               quoted(text));
  }
  char c = text[0];
  // Normalised like the alignment: "n" becomes "N" and "u" becomes "T", so the user's missing
  // values compare equal to parsed bases.
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'U') c = 'T';
  return std::string(1, c);
}

// With no missing setting the rule is AllBut over A, C, G and T. With one, the rule is Listed,
// holding each given text after alignmentValue has normalised it.
MissingRule alignmentMissingRule(const InputOptions& options) {
  MissingRule rule;
  if (!options.hasMissing) {
    rule.kind = MissingRule::Kind::AllBut;
    rule.texts = {"A", "C", "G", "T"};
    return rule;
  }
  rule.kind = MissingRule::Kind::Listed;
  for (const std::string& text : options.missing) rule.texts.push_back(alignmentValue(text));
  return rule;
}

// The individuals' rows in the sheet, from the records (sequences or
// samples) of a file: those of a name the sheet has, in file order. Tells
// the user of records and rows left out.
std::vector<int32_t> matchSheet(const SampleSheet& sheet, const std::vector<std::string>& names,
                                const std::vector<uint8_t>& kept, const std::string& file,
                                const std::string& recordsAre, InputSummary& summary,
                                const NoticeSink& notice) {
  // sheetRow has one entry per kept record, in file order; it is what assignFactors expands.
  // Example: records a,b,c with only b not kept, and sheet rows a,c,d: sheetRow holds the rows of
  // a and c, withoutRow holds b, withoutRecord holds d.
  std::vector<int32_t> sheetRow;
  std::vector<const std::string*> withoutRow;
  std::unordered_set<std::string> matched;
  for (size_t k = 0; k < names.size(); ++k) {
    if (kept[k] != 0) {
      sheetRow.push_back(sheet.rowOf(names[k]));
      // Repeats are checked only among kept records, since those are the ones that become
      // individuals.
      if (!matched.insert(names[k]).second) {
        fatalError("Sample name " + quoted(names[k]) + " occurs twice in " + file);
      }
    } else {
      withoutRow.push_back(&names[k]);
    }
  }
  // A file sharing no name with the sheet would yield an empty table, so it stops here.
  if (sheetRow.empty()) fatalError("No sample of " + file + " has a row in " + sheet.path());
  std::vector<const std::string*> withoutRecord;
  for (int32_t r = 0; r < sheet.rows(); ++r) {
    if (matched.count(sheet.name(r)) == 0) withoutRecord.push_back(&sheet.name(r));
  }
  if (notice && !withoutRow.empty()) {
    notice(std::to_string(withoutRow.size()) + " of the " + std::to_string(names.size()) + " " +
           recordsAre + " of " + file +
           (withoutRow.size() == 1 ? " has no row in " : " have no row in ") + sheet.path() +
           (withoutRow.size() == 1 ? " and is left out: " : " and are left out: ") +
           someNames(withoutRow));
  }
  if (notice && !withoutRecord.empty()) {
    // Singular of the plural label by dropping its last letter: "sequences" becomes "sequence" and
    // "samples" becomes "sample".
    std::string one = recordsAre;
    one.pop_back();
    notice(std::to_string(withoutRecord.size()) + " of the " + std::to_string(sheet.rows()) +
           " rows of " + sheet.path() + (withoutRecord.size() == 1 ? " has no " : " have no ") +
           one + " in " + file + ": " +
           someNames(withoutRecord));
  }
  summary.samples = sheet.path();
  summary.recordsWithoutRow = static_cast<int64_t>(withoutRow.size());
  summary.rowsWithoutRecord = static_cast<int64_t>(withoutRecord.size());
  return sheetRow;
}

// The factor columns of the individuals, each `copies` rows of its sheet row.
void assignFactors(const SampleSheet& sheet, const std::vector<int32_t>& sheetRow,
                   const std::vector<int32_t>& copies, DataTable& table) {
  // Each kept record's sheet row is repeated copies[k] times. Copies [1,2] over rows [4,7] give
  // rowOfIndividual [4,7,7], so both rows of the second individual share its factor levels.
  std::vector<int32_t> rowOfIndividual;
  for (size_t k = 0; k < sheetRow.size(); ++k) {
    for (size_t f = 0; f < 2; ++f) {
      if (sheet.level(sheetRow[k], f).empty()) {
        // sheetRow is zero-based, so +1 gives the row counted from one.
        fatalError("Sample sheet " + sheet.path() + ", row " + std::to_string(sheetRow[k] + 1) +
                   " (sample " + quoted(sheet.name(sheetRow[k])) + "), has no value in column " +
                   quoted(sheet.factorName(f)));
      }
    }
    rowOfIndividual.insert(rowOfIndividual.end(), static_cast<size_t>(copies[k]), sheetRow[k]);
  }
  // The cell callback returns views into the sheet's own cells, indexed by the table row r and
  // factor c (0 or 1).
  table.assign({sheet.factorName(0), sheet.factorName(1)},
               static_cast<int32_t>(rowOfIndividual.size()), [&](int32_t r, int32_t c) {
                 return std::string_view(sheet.level(rowOfIndividual[static_cast<size_t>(r)],
                                                     static_cast<size_t>(c)));
               });
}

std::string displayName(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

// Alignments and variant files carry no factors of their own, so they cannot be read without a
// sheet.
void requireSheet(const InputOptions& options, const std::string& file, const std::string& is) {
  if (options.samples.empty()) {
    fatalError(file + " is " + is +
               ": give the factors of its samples in a sample sheet with --samples FILE");
  }
}

void readAlignment(BlockReader& blocks, const char* first, size_t size, const std::string& path,
                   const InputOptions& options, DataTable& table, InputSummary& summary,
                   const NoticeSink& notice) {
  const std::string file = displayName(path);
  requireSheet(options, file, "an alignment (FASTA)");
  // The sheet is read before parsing so the keep callback can drop sequences whose names it lacks.
  const SampleSheet sheet(options.samples, options.factors);
  FastaOptions fasta;
  fasta.file = file;
  fasta.rule = alignmentMissingRule(options);
  fasta.keep = [&sheet](const std::string& name) { return sheet.rowOf(name) >= 0; };
  FastaParser parser(fasta);
  // Feeds the block already fetched by readInput, then each further block, until next reports size
  // 0.
  for (const char* block = first; size > 0; block = blocks.next(size)) parser.feed(block, size);
  FastaAlignment alignment = parser.finish();

  const std::vector<int32_t> sheetRow =
      matchSheet(sheet, alignment.names, alignment.kept, file, "sequences", summary, notice);
  // Each sequence is one individual, so every sheet row is used once.
  assignFactors(sheet, sheetRow, std::vector<int32_t>(sheetRow.size(), 1), table);
  // Only variable sites become columns, each named by its position.
  for (FastaSite& site : alignment.variable) {
    table.appendColumn(std::to_string(site.position), site.texts, std::move(site.codes));
  }
  summary.format = InputFormat::Fasta;
  summary.missing = fasta.rule;
  summary.records = static_cast<int64_t>(alignment.names.size());
  summary.sites = alignment.sites;
  summary.missingValues = alignment.missingValues;
  summary.singleState = alignment.singleStateSites;
}

void readVariantFile(BlockReader& blocks, const char* first, size_t size, bool byteOrderMark,
                     const std::string& path, const InputOptions& options, DataTable& table,
                     InputSummary& summary, const NoticeSink& notice) {
  const std::string file = displayName(path);
  requireSheet(options, file, "a VCF or BCF file");
  // Variant files have fixed missing calls, so a missing setting is refused here rather than
  // ignored.
  if (options.hasMissing) {
    settingError("missing", " is for tables and alignments: in " + file +
               " a missing call ('.', './.', '0/.') is always missing");
  }
  const SampleSheet sheet(options.samples, options.factors);
  VariantOptions variant;
  variant.path = path;
  variant.file = file;
  variant.haplotypes = options.haplotypes;
  variant.regions = options.regions;
  variant.threads = options.threads;
  variant.byteOrderMark = byteOrderMark;
  variant.keep = [&sheet](const std::string& name) { return sheet.rowOf(name) >= 0; };
  VariantData data = readVariants(variant, blocks, first, size);

  const std::vector<int32_t> sheetRow =
      matchSheet(sheet, data.samples, data.kept, file, "samples", summary, notice);
  // individualsOf gives, for each kept sample, how many table rows it becomes.
  assignFactors(sheet, sheetRow, data.individualsOf, table);
  if (options.haplotypes) {
    // Maps each table row back to its sample's index among kept samples: individualsOf [2,2] gives
    // [0,0,1,1].
    std::vector<int32_t> sampleOf;
    for (size_t k = 0; k < data.individualsOf.size(); ++k) {
      sampleOf.insert(sampleOf.end(), static_cast<size_t>(data.individualsOf[k]),
                      static_cast<int32_t>(k));
    }
    table.setSampleOfRow(std::move(sampleOf));
  }
  for (VariantSite& site : data.variable) {
    table.appendColumn(std::move(site.name), site.texts, std::move(site.codes));
  }
  summary.format = data.format;
  summary.haplotypes = options.haplotypes;
  summary.regions = options.regions;
  summary.fileSamples = static_cast<int64_t>(data.samples.size());
  summary.missing.kind = MissingRule::Kind::Listed;
  summary.missing.texts = {kMissingCall};
  summary.records = data.records;
  // sites is set from records, the same count as the line above.
  summary.sites = data.records;
  summary.missingValues = data.missingValues;
  summary.singleState = data.singleStateSites;
}

// An alignment starts with '>', after blank lines if any. So may a table's
// header, which has two TABs or more: without a sheet such a file is read as
// the table it always was.
bool isAlignment(const char* first, size_t size, const InputOptions& options) {
  // Leading blank lines (LF or CR) are skipped before looking for '>'.
  const char* const blockEnd = first + size;
  const char* start = std::find_if(first, blockEnd, [](char c) { return c != '\n' && c != '\r'; });
  if (start == blockEnd || *start != '>') return false;
  // With a sheet given, a leading '>' always means an alignment.
  if (!options.samples.empty()) return true;
  const char* end = std::find(start, blockEnd, '\n');
  size_t tabs = 0;
  // Counts TABs on the first line only, stopping at CR or LF and at the end of the first block.
  // ">seq1" has none and is read as an alignment; ">id\tx\ty" has two and is read as a table.
  for (const char* c = start; c < end && *c != '\r'; ++c) tabs += *c == '\t' ? 1 : 0;
  return tabs < 2;
}

}  // namespace

// Splits on every comma and keeps empty items: "a,,b" gives "a", "", "b"; "" gives one empty item;
// a trailing comma gives a trailing empty item.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    items.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) return items;
    at = comma + 1;
  }
}

void checkMaxMissing(double maxMissing) {
  // Written as a negated range test so that NaN fails as well as out-of-range values.
  if (!(maxMissing >= 0 && maxMissing <= 1)) settingError("max_missing", " must be a number from 0 to 1");
}

namespace {

// What a reader is handed: the input's first block (past a byte order
// mark) and the rest through `blocks`, and where it puts what it reads.
struct InputPiece {
  // Every member refers to readInput's own objects, so a piece is valid only during that call.
  BlockReader& blocks;
  const char* first;
  size_t size;
  bool byteOrderMark;
  const std::string& path;
  const InputOptions& options;
  DataTable& table;
  InputSummary& summary;
  const NoticeSink& notice;
};

// One form of input: how its first bytes are recognised, which settings it
// takes, and its reader. The first form that recognises an input reads it.
struct InputReader {
  InputFormat format;
  // Sees only the first block, with any byte order mark already skipped.
  bool (*recognises)(const char* first, size_t size, const InputOptions& options);
  bool takesSamples;   // samples, factors
  bool takesVariants;  // haplotypes, region
  void (*read)(const InputPiece& piece);
};

const std::vector<InputReader>& inputReaders() {
  // Order matters: the table entry accepts anything, so it must stay last, and VCF/BCF is tried
  // before the '>' test.
  static const std::vector<InputReader> readers{
      {InputFormat::Vcf,
       [](const char* first, size_t size, const InputOptions&) {
         return variantFormat(first, size) != VariantFormat::None;
       },
       true, true,
       [](const InputPiece& p) {
         readVariantFile(p.blocks, p.first, p.size, p.byteOrderMark, p.path, p.options, p.table,
                         p.summary, p.notice);
       }},
      {InputFormat::Fasta, isAlignment, true, false,
       [](const InputPiece& p) {
         readAlignment(p.blocks, p.first, p.size, p.path, p.options, p.table, p.summary,
                       p.notice);
       }},
      {InputFormat::Table, [](const char*, size_t, const InputOptions&) { return true; }, false,
       false,
       [](const InputPiece& p) {
         // The table is read from the block already fetched, then from the rest through blocks.
         p.table.read(p.blocks, p.first, p.size);
         // A table's missing rule comes straight from the settings, without the normalisation
         // alignmentValue applies.
         p.summary.missing = tableMissingRule(p.options);
       }},
  };
  return readers;
}

// Settings given for an input form that does not take them.
void refuseSettings(const InputReader& reader, const std::string& path,
                    const InputOptions& options) {
  // When both haplotypes and region are given, the error names haplotypes.
  if (!reader.takesVariants && (options.haplotypes || !options.regions.empty())) {
    settingError(options.haplotypes ? "haplotypes" : "region",
                 " is for VCF and BCF files: " + displayName(path) + " is not one");
  }
  if (!reader.takesSamples && !options.samples.empty()) {
    settingError("samples", " is for alignments and VCF or BCF files: " + displayName(path) +
                                " is a table, whose first two columns give the factors");
  }
}

}  // namespace

const char* formatName(InputFormat format) {
  // Table, and any value not listed, falls through to "table".
  switch (format) {
    case InputFormat::Fasta:
      return "fasta";
    case InputFormat::Vcf:
      return "vcf";
    case InputFormat::Bcf:
      return "bcf";
    case InputFormat::Table:
      break;
  }
  return "table";
}

// Without a missing setting the rule stays default-constructed; with one, the texts are taken as
// given.
MissingRule tableMissingRule(const InputOptions& options) {
  MissingRule rule;
  if (options.hasMissing) {
    rule.kind = MissingRule::Kind::Listed;
    rule.texts = options.missing;
  }
  return rule;
}

void readInput(const std::string& path, const InputOptions& options, DataTable& table,
               InputSummary& summary, const NoticeSink& notice) {
  // Every setting is checked before the input is opened, so a bad setting never costs a read.
  checkMaxMissing(options.maxMissing);
  if (!options.factors.empty() && options.factors.size() != 2) {
    settingError("factors", " must name two columns of the sample sheet: NAME,NAME");
  }
  if (!options.factors.empty() && options.samples.empty()) {
    settingError("factors", " names columns of a sample sheet: give it with --samples FILE");
  }
  // One stream cannot serve as both the data and the sheet.
  if (path == "-" && options.samples == "-") {
    fatalError("The data and the sample sheet cannot both be standard input: give the sheet a file");
  }
  // Reset first, so fields one reader does not set never carry values from an earlier call.
  summary = InputSummary();
  summary.maxMissing = options.maxMissing;
  InputStream input(path);
  BlockReader blocks(input, kReadBlockBytes);
  InputPiece piece{blocks, nullptr, 0, false, path, options, table, summary, notice};
  // The first block is fetched once here and shared by the format tests and the chosen reader.
  piece.first = blocks.next(piece.size);
  // The form of the input is told past a byte order mark.
  piece.byteOrderMark = skipByteOrderMark(piece.first, piece.size);
  // The table entry accepts any input, so exactly one reader runs and the loop ends through its
  // return.
  for (const InputReader& reader : inputReaders()) {
    if (!reader.recognises(piece.first, piece.size, options)) continue;
    refuseSettings(reader, path, options);
    reader.read(piece);
    return;
  }
}

}  // namespace tevrol

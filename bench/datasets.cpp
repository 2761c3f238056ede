/*
 * Builds synthetic tab-separated tables, and writes FASTA or VCF files with their sample sheets,
 * for the benchmarks. Each generator seeds its own mt19937_64, so the output follows from the
 * arguments and from the order of the rng() calls. The table generators share `header`,
 * `appendFactors` for the two factor cells and `randomBits` for 0/1 locus cells. The file writers
 * stream text to two files and return false when a file cannot be opened or a write or close
 * fails.
 */
#include "datasets.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tevrol::bench {
namespace {

// For loci 2 this gives "region\tperiod\tlocus1\tlocus2\n", so every full row must carry 2 + loci
// cells.
std::string header(int loci) {
  std::string text = "region\tperiod";
  for (int l = 0; l < loci; ++l) text += "\tlocus" + std::to_string(l + 1);
  return text + '\n';
}

// Both counts must be positive because they are used as moduli. The first factor is drawn before
// the second: with levelsA 4, a draw of 6 gives r2.
void appendFactors(std::string& text, std::mt19937_64& rng, int levelsA, int levelsB) {
  const auto a = rng() % static_cast<unsigned>(levelsA);
  const auto b = rng() % static_cast<unsigned>(levelsB);
  text += "r" + std::to_string(a) + "\tp" + std::to_string(b);
}

// One row's loci as "\t0\t1...": the same layout whether drawn or copied.
std::string randomBits(std::mt19937_64& rng, int loci) {
  std::string bits;
  // Each locus takes exactly one tab and one digit.
  bits.reserve(2 * static_cast<size_t>(loci));
  for (int l = 0; l < loci; ++l) {
    bits += '\t';
    // The draw's lowest bit picks '0' or '1'.
    bits += static_cast<char>('0' + (rng() & 1));
  }
  return bits;
}

}  // namespace

std::string randomTable(int individuals, int loci, int levelsA, int levelsB, int values,
                        unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string text = header(loci);
  for (int i = 0; i < individuals; ++i) {
    appendFactors(text, rng, levelsA, levelsB);
    for (int l = 0; l < loci; ++l) {
      text += '\t';
      // With values 3, each cell is A, B or C.
      text += static_cast<char>('A' + rng() % static_cast<unsigned>(values));
    }
    text += '\n';
  }
  return text;
}

std::string wideTable(int individuals, int loci, int haplotypes, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> pool;
  // The pool is drawn before any row, so it consumes the first draws of the seed.
  for (int h = 0; h < haplotypes; ++h) pool.push_back(randomBits(rng, loci));
  std::string text = header(loci);
  // The estimate allows 2 characters per locus plus 8 for the factors and the newline.
  text.reserve(text.size() + static_cast<size_t>(individuals) * (2 * loci + 8));
  for (int i = 0; i < individuals; ++i) {
    appendFactors(text, rng, 4, 3);
    // With haplotypes 0 the pool is empty, and taking a modulo of its size would divide by zero,
    // so each row draws its own bits instead.
    text += haplotypes > 0 ? pool[rng() % pool.size()] : randomBits(rng, loci);
    text += '\n';
  }
  return text;
}

std::string nestedTable(int individuals, int loci, int groups, int populationsPerGroup,
                        unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string text = header(loci);
  text.reserve(text.size() + static_cast<size_t>(individuals) * (2 * loci + 8));
  for (int i = 0; i < individuals; ++i) {
    // Populations cycle with the row index rather than being drawn. With groups 2 and
    // populationsPerGroup 3, rows 0 to 5 give g0 p0, g0 p1, g0 p2, g1 p0, g1 p1, g1 p2, and row 6
    // starts again.
    const int population = i % (groups * populationsPerGroup);
    text += "g" + std::to_string(population / populationsPerGroup) + "\tp" +
            std::to_string(population % populationsPerGroup);
    text += randomBits(rng, loci);
    text += '\n';
  }
  return text;
}

std::string uniqueTable(int individuals, int loci, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string text = header(loci);
  for (int i = 0; i < individuals; ++i) {
    appendFactors(text, rng, 4, 3);
    // Every locus cell of row i is "u" followed by i, so no text repeats within a column.
    for (int l = 0; l < loci; ++l) text += "\tu" + std::to_string(i);
    text += '\n';
  }
  return text;
}

std::string shortThenLongTable(int shortRows, int individuals, int loci, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string text = header(loci);
  text.reserve(text.size() + static_cast<size_t>(individuals) * (2 * loci + 8));
  for (int i = 0; i < shortRows; ++i) {
    appendFactors(text, rng, 4, 3);
    // These rows end after the two factors and hold fewer cells than the header.
    text += '\n';
  }
  for (int i = 0; i < individuals; ++i) {
    appendFactors(text, rng, 4, 3);
    text += randomBits(rng, loci);
    text += '\n';
  }
  return text;
}

}  // namespace tevrol::bench

namespace tevrol::bench {

bool writeAlignment(const std::string& fasta, const std::string& sheet, int sequences, int sites,
                    int variable, double unread, unsigned seed) {
  std::mt19937_64 rng(seed);
  const char bases[] = "ACGT";
  std::string reference(static_cast<size_t>(sites), 'A');
  for (char& b : reference) b = bases[rng() % 4];
  std::vector<int> varying;
  for (int v = 0; v < variable; ++v) {
    // Sites are drawn with replacement, so the same site can appear more than once.
    varying.push_back(static_cast<int>(rng() % static_cast<unsigned>(sites)));
  }
  std::FILE* out = std::fopen(fasta.c_str(), "wb");
  std::FILE* rows = std::fopen(sheet.c_str(), "wb");
  if (out == nullptr || rows == nullptr) return false;
  std::fputs("sample\tregion\tperiod\n", rows);
  // The count is truncated: unread 0.1 with 1000 sites gives 100 writes of N. Their positions may
  // repeat.
  const auto unreadPerSequence = static_cast<int>(unread * sites);
  std::string seq;
  std::string text;
  for (int s = 0; s < sequences; ++s) {
    const auto region = rng() % 4;
    std::fprintf(rows, "s%06d\tr%d\tp%d\n", s, static_cast<int>(region),
                 static_cast<int>(rng() % 3));
    seq = reference;
    // The region shifts the odds of the other base at every variable site.
    for (const int at : varying) {
      // The chance of a change is 20 + 5 × region percent, so 20% in region 0 and 35% in region 3.
      if (rng() % 100 < 20 + 5 * region) seq[static_cast<size_t>(at)] = bases[(rng() % 3 + 1 + at) % 4];
    }
    for (int k = 0; k < unreadPerSequence; ++k) seq[rng() % seq.size()] = 'N';
    // Adding 1000000 and dropping the first digit zero-pads to six digits: s 42 gives "000042",
    // the same as %06d in the sheet.
    text = ">s" + std::to_string(1000000 + s).substr(1) + " simulated\n";
    for (size_t at = 0; at < seq.size(); at += 60) text += seq.substr(at, 60) + '\n';
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
  }
  // Both files are closed before the two results are combined.
  const bool closed = std::fclose(out) == 0;
  return std::fclose(rows) == 0 && closed;
}

bool writeVariants(const std::string& vcf, const std::string& sheet, int samples, int sites,
                   unsigned seed) {
  std::mt19937_64 rng(seed);
  std::FILE* out = std::fopen(vcf.c_str(), "wb");
  std::FILE* rows = std::fopen(sheet.c_str(), "wb");
  if (out == nullptr || rows == nullptr) return false;
  std::fputs("sample\tregion\tperiod\n", rows);
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=1,length=250000000>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  std::vector<int> region(static_cast<size_t>(samples));
  for (int s = 0; s < samples; ++s) {
    region[static_cast<size_t>(s)] = static_cast<int>(rng() % 4);
    std::fprintf(rows, "i%06d\tr%d\tp%d\n", s, region[static_cast<size_t>(s)],
                 static_cast<int>(rng() % 3));
    text += "\ti" + std::to_string(1000000 + s).substr(1);
  }
  text += '\n';
  for (int site = 0; site < sites; ++site) {
    // The other allele's odds, in percent, in each region.
    int odds[4];
    // The base odds lie between 5 and 44 percent. Region r adds r times a fresh draw of 0 to 7, so
    // region 3 can reach base + 21.
    const auto base = static_cast<int>(rng() % 40) + 5;
    for (int r = 0; r < 4; ++r) odds[r] = base + r * static_cast<int>(rng() % 8);
    // Positions run 100, 110, 120 and so on, 10 apart.
    text += "1\t" + std::to_string(100 + site * 10) + "\t.\tA\tG\t.\tPASS\t.\tGT";
    for (int s = 0; s < samples; ++s) {
      const uint64_t draw = rng();
      // One draw serves each call. About 1 in 200 calls is missing.
      if (draw % 200 == 0) {
        text += "\t./.";
        continue;
      }
      const int o = odds[region[static_cast<size_t>(s)]];
      // Shifting the draw by 8 and by 24 bits gives each allele its own percent value from the
      // same draw.
      const char a = static_cast<int>((draw >> 8) % 100) < o ? '1' : '0';
      const char b = static_cast<int>((draw >> 24) % 100) < o ? '1' : '0';
      text += '\t';
      text += a;
      text += '|';
      text += b;
    }
    text += '\n';
    // The buffer is written out once it passes 1 << 22 bytes (4 MiB) or at the last site.
    if (text.size() > (1 << 22) || site + 1 == sites) {
      if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
      text.clear();
    }
  }
  const bool closed = std::fclose(out) == 0;
  return std::fclose(rows) == 0 && closed;
}

}  // namespace tevrol::bench

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/design.h"

namespace tevrol {

// Windows along the genome. Window k of a contig covers positions
// k * step + 1 to k * step + size; a contig's windows run from the first
// that holds one of its sites to the last that does, the empty ones between
// included, so that a contig read alone (a region of an indexed file) has the
// same windows. With step > size the sites between windows are in none and
// mark no window.
//
// Where a site lies: a variant record at CHROM:POS on its contig; a site of
// an alignment at its column; a locus column of a table at its number among
// the locus columns, all on one contig named "".
struct Window {
  std::string contig;
  int64_t start = 0;  // 1-based, inclusive
  int64_t end = 0;
  int64_t sites = 0;          // sites read in the window
  std::vector<int32_t> loci;  // the loci of the analysis in it (indices of LocusCodes)
};

// How a locus column's name gives its place.
enum class SitePlaces {
  ColumnNumber,  // a table's locus columns: 1, 2, ... in order
  Number,        // an alignment's columns: the name is the site's number
  ContigNumber,  // variant records: CHROM:POS
};

// The most windows a scan lays out (a human genome in windows of 1.6 kb),
// and about what each costs until the run's results are written.
constexpr int64_t kMaxWindows = 2000000;
constexpr int64_t kWindowBytes = 1536;

// Where a part of a scan lays out its windows: those whose start lies from
// `from` to `to` on every contig read, each of them, empty or not. Parts of
// one scan read through an index (each part's records from `from` to
// `to` + size - 1) have among them every window of the whole scan, each with
// the same sites.
struct WindowStarts {
  int64_t from = 0;  // 0: no part, the whole scan
  int64_t to = 0;
};

// The windows of the table's locus columns (columns 2 on), with the loci of
// `loci` in each. Fatal when the windows would be more than kMaxWindows or
// not fit in half the memory available, or a column's name gives no place.
std::vector<Window> layoutWindows(const DataTable& table, const LocusCodes& loci, SitePlaces places,
                                  int64_t size, int64_t step, WindowStarts starts = {});

}  // namespace tevrol

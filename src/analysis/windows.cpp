/*
 * Lays out the windows of a genome scan and fills each one with its sites and loci. Each locus
 * column's name is read into a contig and a 1-based position. Contigs are kept in first-seen
 * order, each with the range of window numbers its sites fall in, or the range that one part of a
 * scan asks for. Their windows are laid end to end in one list at each contig's offset, then every
 * column is visited again to count its site and list its locus in each window that holds it.
 */
#include "analysis/windows.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

#include "base/fatal.h"
#include "base/system_memory.h"
#include "data/data_table.h"

namespace tevrol {

namespace {

struct Place {
  std::string contig;
  int64_t position = 0;
};

int64_t positionIn(const std::string& text, const std::string& column) {
  int64_t position = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, position);
  // The whole text must be a number of 1 or more, so "12a", "" and "0" are all fatal.
  if (text.empty() || error != std::errc() || stop != end || position < 1) {
    fatalError("Column \"" + column + "\" gives no position for a window");
  }
  return position;
}

Place placeOf(const DataTable& table, int32_t column, SitePlaces places) {
  const std::string& name = table.fieldNames(column);
  switch (places) {
    case SitePlaces::ColumnNumber:
      // Locus columns start at table column 2, so column 2 is position 1.
      return {"", column - 1};
    case SitePlaces::Number:
      return {"", positionIn(name, name)};
    case SitePlaces::ContigNumber: {
      // Contig names may hold colons themselves; the position follows the last.
      const size_t colon = name.rfind(':');
      // With no colon, the empty text makes positionIn report the column as giving no position.
      if (colon == std::string::npos) positionIn("", name);
      return {name.substr(0, colon), positionIn(name.substr(colon + 1), name)};
    }
  }
  return {};
}

// The windows that hold a position: k from first to last.
int64_t firstWindowOf(int64_t position, int64_t size, int64_t step) {
  // The least k with k * step + size >= position.
  if (position <= size) return 0;
  // This rounds up: with size 1000 and step 500, position 2500 gives (2500 - 1000 + 499) / 500 =
  // 3, and window 3 covers 1501 to 2500.
  return (position - size + step - 1) / step;
}
int64_t lastWindowOf(int64_t position, int64_t step) {
  // Window k starts at k * step + 1, so position 2500 with step 500 gives 2499 / 500 = 4, the
  // window starting at 2001.
  return (position - 1) / step;
}

struct Contig {
  std::string name;
  int64_t firstWindow = INT64_MAX;
  int64_t lastWindow = -1;
  size_t offset = 0;  // of its first window in the list
};

}  // namespace

std::vector<Window> layoutWindows(const DataTable& table, const LocusCodes& loci, SitePlaces places,
                                  int64_t size, int64_t step, WindowStarts starts) {
  if (size < 1 || step < 1) throw std::logic_error("windows need a size and a step");
  std::vector<Place> placeOfColumn(static_cast<size_t>(std::max(table.columnCount(), 2)));
  std::vector<Contig> contigs;
  std::unordered_map<std::string, size_t> contigIndex;
  std::vector<size_t> contigOfColumn(placeOfColumn.size(), 0);
  for (int32_t c = 2; c < table.columnCount(); ++c) {
    Place place = placeOf(table, c, places);
    auto [it, added] = contigIndex.emplace(place.contig, contigs.size());
    if (added) contigs.push_back({place.contig, INT64_MAX, -1, 0});
    Contig& contig = contigs[it->second];
    // A site between two windows (a step larger than the size) marks none.
    const int64_t first = firstWindowOf(place.position, size, step);
    const int64_t last = lastWindowOf(place.position, step);
    // With size 100 and step 300, position 150 gives first 1 and last 0, so it widens no range.
    if (first <= last) {
      contig.firstWindow = std::min(contig.firstWindow, first);
      contig.lastWindow = std::max(contig.lastWindow, last);
    }
    contigOfColumn[static_cast<size_t>(c)] = it->second;
    placeOfColumn[static_cast<size_t>(c)] = std::move(place);
  }
  if (starts.from > 0) {
    for (Contig& contig : contigs) {
      // These are the windows whose start k * step + 1 lies from `from` to `to`: from 1001 to 3000
      // with step 500 gives k from 2 (start 1001) to 5 (start 2501), on every contig, whatever its
      // sites.
      contig.firstWindow = (starts.from - 1 + step - 1) / step;
      contig.lastWindow = (starts.to - 1) / step;
    }
  }
  size_t count = 0;
  for (Contig& contig : contigs) {
    contig.offset = count;
    const int64_t windows = std::max<int64_t>(0, contig.lastWindow - contig.firstWindow + 1);
    // The count is compared against what is left below kMaxWindows rather than added first, so the
    // total never passes it.
    if (windows > kMaxWindows - static_cast<int64_t>(count)) {
      fatalError("Too many windows: more than " + std::to_string(kMaxWindows) +
                 "; choose a larger --window or --step");
    }
    count += static_cast<size_t>(windows);
  }
  const uint64_t bytes = static_cast<uint64_t>(count) * kWindowBytes;
  if (bytes > availableMemory() / 2) {
    fatalError("Not enough memory for " + std::to_string(count) + " windows (about " +
               std::to_string(bytes >> 20) +
               " MB); choose a larger --window or --step, or split the scan with --window-starts");
  }
  std::vector<Window> windows(count);
  for (const Contig& contig : contigs) {
    for (int64_t k = contig.firstWindow; k <= contig.lastWindow; ++k) {
      Window& w = windows[contig.offset + static_cast<size_t>(k - contig.firstWindow)];
      w.contig = contig.name;
      w.start = k * step + 1;
      w.end = k * step + size;
    }
  }
  // Sites read, then the loci of the analysis, each in every window that holds it.
  const auto each = [&](int32_t column, auto&& visit) {
    const Place& place = placeOfColumn[static_cast<size_t>(column)];
    const Contig& contig = contigs[contigOfColumn[static_cast<size_t>(column)]];
    // The range is clamped to the contig's windows, which after starts.from may leave out windows
    // holding the site; a contig with no window keeps lastWindow at -1, so the loop never runs.
    const int64_t last = std::min(lastWindowOf(place.position, step), contig.lastWindow);
    for (int64_t k = std::max(firstWindowOf(place.position, size, step), contig.firstWindow);
         k <= last; ++k) {
      visit(windows[contig.offset + static_cast<size_t>(k - contig.firstWindow)]);
    }
  };
  for (int32_t c = 2; c < table.columnCount(); ++c) each(c, [](Window& w) { ++w.sites; });
  for (int32_t l = 0; l < loci.loci; ++l) {
    // Loci are visited in index order, so each window's list is ascending.
    each(loci.columnOf[static_cast<size_t>(l)], [l](Window& w) { w.loci.push_back(l); });
  }
  return windows;
}

}  // namespace tevrol

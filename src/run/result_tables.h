#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_result.h"

namespace tevrol {

// The result of a run as named tables, decided here once: the R package and
// the Python package each turn any of them into a data frame with one
// generic function, and the JSON file holds the same values.
//
// A cell is either a value or absent (NA in R, NaN or <NA> in pandas, null
// in JSON): absent where the report leaves a blank, or where a block does not
// apply to the row. A real value may itself be NaN or infinite and stays so.

enum class ColumnType { Real, Integer, Logical, Text };

struct TableColumn {
  std::string name;
  ColumnType type = ColumnType::Real;
  // The cells, in the vector of the column's type: reals, or integers (also
  // the logicals, as 0 and 1), or texts.
  std::vector<double> reals;
  std::vector<int64_t> integers;
  std::vector<std::string> texts;
  std::vector<uint8_t> absent;  // 1 where the cell has no value; empty: none

  size_t size() const;
  bool isAbsent(size_t row) const { return !absent.empty() && absent[row] != 0; }
};

struct ResultTable {
  std::string name;                   // "anova", "tests", ...
  std::string rowsName;               // what the rows are ("XA" levels); may be empty
  std::vector<std::string> rowNames;  // empty: rows are numbered
  std::vector<TableColumn> columns;

  const TableColumn* column(const std::string& columnName) const;
};

// Builds one table column by column, row by row within a column.
class TableBuilder {
 public:
  explicit TableBuilder(std::string name, std::vector<std::string> rowNames = {});
  TableBuilder& rowsName(std::string name);
  TableBuilder& reals(const std::string& name, const std::vector<double>& values,
                      const std::vector<uint8_t>& absent = {});
  TableBuilder& integers(const std::string& name, const std::vector<int64_t>& values,
                         const std::vector<uint8_t>& absent = {});
  TableBuilder& logicals(const std::string& name, const std::vector<bool>& values,
                         const std::vector<uint8_t>& absent = {});
  TableBuilder& texts(const std::string& name, const std::vector<std::string>& values,
                      const std::vector<uint8_t>& absent = {});
  ResultTable done() { return std::move(table_); }

 private:
  TableColumn& add(const std::string& name, ColumnType type, const std::vector<uint8_t>& absent);
  ResultTable table_;
};

// The tables of a run, in the order the report shows them: sample_sizes,
// anova, tests, design, then the blocks (interaction, effects, pairwise) as
// the run holds them, and the permuted F values (null) when they were kept.
std::vector<ResultTable> resultTables(const RunResult& result);

// The columns of the null table and of the null file, and the table of the
// permuted F values of every pass.
const std::vector<std::string>& nullColumnNames();
ResultTable nullTable(const std::vector<PassF>& passF);

// The tests of a scan's windows in the order of the windows table: the
// column of the statistic, the type of the passes that test it, the column
// of window_maxima that holds its largest values over the windows, and the
// column of its P value (of the adjusted one with "_adj" after it).
struct ScanTestColumns {
  std::string statistic;
  int type = 0;
  std::string maxima;
  std::string p;
};
std::vector<ScanTestColumns> scanTestColumns(bool nested);

// The cells with individuals.
int64_t filledCells(const RunResult& result);

// "XB within XA", "XA within XB", or "" for crossed factors.
std::string nestingText(Nesting nesting);

// A P value as the tables hold it: the share of passes whose F was at least
// the observed one, extreme / nperm correctly rounded, or the bound 1 / nperm.
double tableP(const FactorTest& test, int32_t nperm);

}  // namespace tevrol

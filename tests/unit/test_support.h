#pragma once

#include <functional>
#include <memory>
#include <string>

#include "analysis/design.h"
#include "data/data_table.h"

namespace tevrol::test {

// The report of the error the function throws (the lines the command line
// prints for it), or "no error".
std::string errorReport(const std::function<void()>& body);

// A table parsed from the bytes of a data file.
std::unique_ptr<DataTable> tableFromText(const std::string& text);

// A file with these bytes in a fresh temporary folder; returns its path.
std::string writeTempFile(const std::string& name, const std::string& bytes);

// A table parsed from text, its design and its locus codes, "?" missing.
struct DesignedTable {
  std::unique_ptr<DataTable> table;
  Design design;
  LocusCodes loci;
};
DesignedTable designedTable(const std::string& text);

// The eight rows of the balanced example and the six of the unbalanced one.
extern const char* const kBalancedData;
extern const char* const kUnbalancedData;
// 22 individuals of 5 populations in 2 groups, a population name in both.
extern const char* const kPopulationsData;

}  // namespace tevrol::test

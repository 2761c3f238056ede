/*
 * Shared fixtures for the unit tests: example data texts and helpers that parse text into a
 * DataTable, build its design and locus codes, capture the report of a thrown RunError, and write
 * bytes into a fresh temporary folder. designedTable chains the others: table, then design from
 * its cell counts, then locus codes from the table and that design's cell members.
 */
#include "test_support.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>

#include "base/fatal.h"
#include "data/levels.h"

namespace tevrol::test {

const char* const kBalancedData =
    "pop\tperiod\tL1\tL2\n"
    "p\tx\t1\t1\np\tx\t1\t2\np\ty\t2\t2\np\ty\t2\t2\n"
    "q\tx\t1\t1\nq\tx\t1\t1\nq\ty\t2\t1\nq\ty\t2\t2\n";

const char* const kUnbalancedData =
    "pop\tperiod\tL1\tL2\n"
    "p\tx\t1\t1\np\tx\t1\t1\np\ty\t1\t1\n"
    "q\tx\t1\t2\nq\ty\t2\t1\nq\ty\t2\t2\n";

// The order matters: the design needs the parsed table's cell counts, and buildLocusCodes needs
// the cell members derived from that design. Only the text "?" is treated as missing.
DesignedTable designedTable(const std::string& text) {
  DesignedTable out;
  out.table = tableFromText(text);
  out.design = makeDesign(countCells(*out.table));
  MissingRule rule;
  rule.kind = MissingRule::Kind::Listed;
  rule.texts = {"?"};
  out.loci = buildLocusCodes(*out.table, buildCellMembers(*out.table, out.design), rule);
  return out;
}

const char* const kPopulationsData =
    "group\tpop\tL1\tL2\tL3\tL4\tL5\tL6\ng1\ta\tG\tC\tG\tG\tC\tG\ng1\ta\tG\tC\tG\tA\tC\tG\n"
    "g1\ta\tA\tC\tG\tA\tC\tG\ng1\ta\tA\tC\tG\tA\tA\tA\ng1\ta\tC\tC\tG\tG\tC\tG\n"
    "g1\tb\tC\tC\tA\tC\tG\tA\ng1\tb\tC\tG\tA\tC\tA\tA\ng1\tb\tC\tA\tA\tA\tG\tG\n"
    "g1\tb\tC\tG\tA\tC\tG\tC\ng1\tc\tG\tA\tA\tG\tA\tC\ng1\tc\tG\tA\tC\tA\tA\tC\n"
    "g1\tc\tA\tA\tA\tG\tA\tC\ng2\ta\tG\tC\tC\tA\tC\tG\ng2\ta\tC\tC\tG\tG\tA\tG\n"
    "g2\ta\tA\tC\tA\tA\tA\tC\ng2\ta\tA\tG\tG\tC\tC\tG\ng2\td\tA\tC\tG\tG\tG\tG\n"
    "g2\td\tA\tC\tG\tA\tA\tG\ng2\td\tA\tC\tA\tA\tC\tG\ng2\td\tA\tC\tG\tA\tC\tG\n"
    "g2\td\tC\tC\tG\tA\tG\tG\ng2\td\tC\tC\tG\tC\tC\tG\n";

// Only RunError is caught; any other exception leaves this function. A body that returns normally
// yields "no error".
std::string errorReport(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunError& error) {
    return error.report();
  }
  return "no error";
}

std::unique_ptr<DataTable> tableFromText(const std::string& text) {
  auto table = std::make_unique<DataTable>(100000);
  table->parse(text);
  return table;
}

std::string writeTempFile(const std::string& name, const std::string& bytes) {
  // mkdtemp rewrites the X's in place, so the template must be a writable array; every call gets a
  // new folder. An empty path is returned if the folder cannot be made, and the write itself is
  // not checked.
  char folder[] = "/tmp/tevrol-test-XXXXXX";
  if (mkdtemp(folder) == nullptr) return "";
  const std::string path = std::string(folder) + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace tevrol::test

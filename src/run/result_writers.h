#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "run/result_tables.h"
#include "run/run_result.h"

namespace tevrol {

// The JSON document of a result (doc/output.md, doc/tevrol.schema.json). Numbers keep
// full precision; NaN and infinities become null; texts that are not valid
// UTF-8 have their bad bytes replaced by U+FFFD.
std::string renderJson(const RunResult& result);

// The null file: a header line, then one line per permuted pass in pass
// order, "type<TAB>permutation<TAB>F_XA<TAB>F_XB", F as %.17g (NaN, Inf, -Inf).
void writeNullHeader(std::FILE* out);
void writeNullLine(std::FILE* out, int32_t pass, const PassF& f);
// A table as a tab-separated file: a header line of the column names, then
// a line per row; reals in the shortest text that reads back to the same
// double (NaN, Inf, -Inf), absent cells NA.
void writeTableTsv(std::FILE* out, const ResultTable& table);

// The whole file from result.nullF.
void writeNullFile(std::FILE* out, const RunResult& result);

}  // namespace tevrol

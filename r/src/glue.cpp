// The package's side of the core: converts R values to the core's settings
// and tables, and the core's tables back to R vectors. It holds no setting's
// default, limit or check and no table's layout; nothing here prints or ends
// the process: errors of the core become R errors with their message.
#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "api/tevrol_api.h"

namespace {

namespace api = tevrol::api;

// How often a running analysis looks for an interrupt from the user.
constexpr int32_t kInterruptPasses = 256;

// Runs body, turning the core's errors into R errors that carry its message
// and no call.
template <typename Body>
auto guarded(const Body& body) -> decltype(body()) {
  try {
    return body();
  } catch (const api::Error& error) {
    throw Rcpp::exception(error.what(), false);
  } catch (const std::bad_alloc&) {
    throw Rcpp::exception("Not enough memory for this data set", false);
  } catch (const std::exception& error) {
    // The data frame's own table (DataTable) fails with the core's message.
    throw Rcpp::exception(error.what(), false);
  }
}

// R's allocator raises an R error when memory runs out: a jump that would
// skip the destructors of the C++ objects around (a table, a report). R
// objects are therefore made under unwindProtect, which turns that jump into
// a C++ exception once it has left `make`; Rcpp raises the R error again
// after those objects are gone. `make` itself may be left by the jump at any
// point, so it uses R's C interface alone: nothing in it needs a destructor
// or throws, and what it makes is protected.
template <typename Make>
SEXP makeR(const Make& make) {
  return Rcpp::unwindProtect([&]() -> SEXP { return make(); });
}

// An R string as the core takes it: its bytes, converted to UTF-8 when R
// declares it latin1, so that one text is one allele whatever encoding it is
// declared in (R marks no ASCII text, and a string from a file is not marked).
// A converted text lives in `scratch` until the next call.
std::string_view coreText(SEXP text, std::string& scratch) {
  const std::string_view bytes(CHAR(text), static_cast<size_t>(LENGTH(text)));
  if (Rf_getCharCE(text) != CE_LATIN1) return bytes;
  scratch.clear();
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      scratch += byte;
    } else {
      scratch += static_cast<char>(0xC0 | (c >> 6));
      scratch += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return scratch;
}

// R strings hold no NUL byte and at most 2^31 - 1 bytes.
void checkRString(const std::string& text, const std::string& what) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    throw Rcpp::exception((what + " holds a NUL byte, which an R string cannot hold").c_str(),
                          false);
  }
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    throw Rcpp::exception((what + " is too long for an R string").c_str(), false);
  }
}

void checkRStrings(const std::vector<std::string>& texts, const std::string& what) {
  for (const std::string& text : texts) checkRString(text, what);
}

// One value of an R argument as the core takes it. Only the kind changes:
// TRUE/FALSE a flag, an integer a whole number, a double a number, one text a
// text (a file's name expanded as R expands "~"), several texts a list. A
// value with no such form (NA, several numbers, a list) goes as NaN, which no
// setting accepts, so that the core names the setting and what it takes.
tevrol::SettingValue settingValue(const std::string& key, SEXP value) {
  const R_xlen_t length = Rf_xlength(value);
  const double none = std::numeric_limits<double>::quiet_NaN();
  switch (TYPEOF(value)) {
    case LGLSXP:
      if (length == 1 && LOGICAL(value)[0] != NA_LOGICAL) return LOGICAL(value)[0] != 0;
      return none;
    case INTSXP:
      if (length == 1 && INTEGER(value)[0] != NA_INTEGER && !Rf_isFactor(value)) {
        return static_cast<int64_t>(INTEGER(value)[0]);
      }
      return none;
    case REALSXP:
      return length == 1 ? REAL(value)[0] : none;
    case STRSXP: {
      std::vector<std::string> texts;
      std::string scratch;
      for (R_xlen_t k = 0; k < length; ++k) {
        const SEXP text = STRING_ELT(value, k);
        if (text == NA_STRING) return none;
        texts.emplace_back(coreText(text, scratch));
      }
      if (length != 1) return texts;
      const tevrol::SettingRow* row = tevrol::findSetting(key);
      if (row != nullptr && row->type == tevrol::SettingType::Path && !texts[0].empty()) {
        return std::string(R_ExpandFileName(texts[0].c_str()));
      }
      return texts[0];
    }
    default:
      return none;
  }
}

api::Settings coreSettings(const Rcpp::List& given) {
  api::Settings settings;
  if (given.size() == 0) return settings;
  const Rcpp::CharacterVector keys = given.names();
  for (R_xlen_t k = 0; k < given.size(); ++k) {
    const std::string key(CHAR(STRING_ELT(keys, k)));
    settings.emplace_back(key, settingValue(key, given[k]));
  }
  return settings;
}

// The makers below are for `make`: R's C interface only. Each returns an
// unprotected object, which its caller stores at once in a protected one.

// A text as an R string, byte for byte (checked by checkRString).
SEXP rChar(const std::string& text) {
  return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_NATIVE);
}

SEXP rText(const std::string& text) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, 1));
  SET_STRING_ELT(out, 0, rChar(text));
  UNPROTECT(1);
  return out;
}

SEXP rTexts(const std::vector<std::string>& texts) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(texts.size())));
  for (size_t k = 0; k < texts.size(); ++k) {
    SET_STRING_ELT(out, static_cast<R_xlen_t>(k), rChar(texts[k]));
  }
  UNPROTECT(1);
  return out;
}

// A list of `count` elements named by `names`, to be filled by the caller.
SEXP rList(int count, const char* const* names) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, count));
  for (int k = 0; k < count; ++k) SET_STRING_ELT(labels, k, Rf_mkChar(names[k]));
  Rf_setAttrib(out, R_NamesSymbol, labels);
  UNPROTECT(2);
  return out;
}

// Whether every cell of an integer column is an R integer; NA_integer_ is
// the smallest int, so it is left out.
bool fitsRInteger(const tevrol::TableColumn& column) {
  for (size_t r = 0; r < column.integers.size(); ++r) {
    const int64_t value = column.integers[r];
    if (!column.isAbsent(r) && (value <= INT32_MIN || value > INT32_MAX)) return false;
  }
  return true;
}

// A column's cells as an R vector: reals double, integers integer (double
// when one does not fit), logicals logical, texts character; an absent cell
// NA of the vector's type, while a real NaN or infinity stays what it is.
SEXP rColumn(const tevrol::TableColumn& column) {
  using tevrol::ColumnType;
  const auto rows = static_cast<R_xlen_t>(column.size());
  SEXP out = R_NilValue;
  switch (column.type) {
    case ColumnType::Real:
      out = Rf_allocVector(REALSXP, rows);
      for (R_xlen_t r = 0; r < rows; ++r) {
        const auto k = static_cast<size_t>(r);
        REAL(out)[r] = column.isAbsent(k) ? NA_REAL : column.reals[k];
      }
      break;
    case ColumnType::Integer:
      if (fitsRInteger(column)) {
        out = Rf_allocVector(INTSXP, rows);
        for (R_xlen_t r = 0; r < rows; ++r) {
          const auto k = static_cast<size_t>(r);
          INTEGER(out)[r] = column.isAbsent(k) ? NA_INTEGER : static_cast<int>(column.integers[k]);
        }
      } else {
        out = Rf_allocVector(REALSXP, rows);
        for (R_xlen_t r = 0; r < rows; ++r) {
          const auto k = static_cast<size_t>(r);
          REAL(out)[r] = column.isAbsent(k) ? NA_REAL : static_cast<double>(column.integers[k]);
        }
      }
      break;
    case ColumnType::Logical:
      out = Rf_allocVector(LGLSXP, rows);
      for (R_xlen_t r = 0; r < rows; ++r) {
        const auto k = static_cast<size_t>(r);
        LOGICAL(out)[r] = column.isAbsent(k) ? NA_LOGICAL : column.integers[k] != 0;
      }
      break;
    case ColumnType::Text:
      out = PROTECT(Rf_allocVector(STRSXP, rows));
      for (R_xlen_t r = 0; r < rows; ++r) {
        const auto k = static_cast<size_t>(r);
        SET_STRING_ELT(out, r, column.isAbsent(k) ? NA_STRING : rChar(column.texts[k]));
      }
      UNPROTECT(1);
      break;
  }
  return out;
}

// Any table of a result: its row names (NULL when the rows are numbered) and
// its columns by name, in order.
SEXP rTable(const tevrol::ResultTable& table) {
  static const char* const names[] = {"rows", "columns"};
  SEXP out = PROTECT(rList(2, names));
  if (!table.rowNames.empty()) SET_VECTOR_ELT(out, 0, rTexts(table.rowNames));
  const auto count = static_cast<R_xlen_t>(table.columns.size());
  SEXP columns = Rf_allocVector(VECSXP, count);
  SET_VECTOR_ELT(out, 1, columns);
  SEXP labels = Rf_allocVector(STRSXP, count);
  Rf_setAttrib(columns, R_NamesSymbol, labels);
  for (R_xlen_t c = 0; c < count; ++c) {
    const tevrol::TableColumn& column = table.columns[static_cast<size_t>(c)];
    SET_STRING_ELT(labels, c, rChar(column.name));
    SET_VECTOR_ELT(columns, c, rColumn(column));
  }
  UNPROTECT(1);
  return out;
}

void checkTableStrings(const tevrol::ResultTable& table) {
  checkRStrings(table.rowNames, "A row name of " + table.name);
  for (const tevrol::TableColumn& column : table.columns) {
    checkRString(column.name, "A column name of " + table.name);
    checkRStrings(column.texts, "Column " + column.name + " of " + table.name);
  }
}

SEXP resultList(const api::Result& result) {
  static const char* const names[] = {"tables", "factors",     "levels", "individuals", "loci",
                                      "nperm",  "seed",        "report", "notes"};
  SEXP out = PROTECT(rList(9, names));
  const auto count = static_cast<R_xlen_t>(result.tables.size());
  SEXP tables = Rf_allocVector(VECSXP, count);
  SET_VECTOR_ELT(out, 0, tables);
  SEXP labels = Rf_allocVector(STRSXP, count);
  Rf_setAttrib(tables, R_NamesSymbol, labels);
  for (R_xlen_t t = 0; t < count; ++t) {
    const tevrol::ResultTable& table = result.tables[static_cast<size_t>(t)];
    SET_STRING_ELT(labels, t, rChar(table.name));
    SET_VECTOR_ELT(tables, t, rTable(table));
  }
  SEXP factors = Rf_allocVector(STRSXP, 2);
  SET_VECTOR_ELT(out, 1, factors);
  SEXP levels = Rf_allocVector(VECSXP, 2);
  SET_VECTOR_ELT(out, 2, levels);
  for (int f = 0; f < 2; ++f) {
    SET_STRING_ELT(factors, f, rChar(result.factorNames[f]));
    SET_VECTOR_ELT(levels, f, rTexts(result.levels[f]));
  }
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(static_cast<int>(result.individuals)));
  SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(static_cast<int>(result.loci)));
  SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(result.nperm));
  SET_VECTOR_ELT(out, 6, Rf_ScalarReal(result.seed));
  SET_VECTOR_ELT(out, 7, rText(result.report));
  SET_VECTOR_ELT(out, 8, rTexts(result.notes));
  UNPROTECT(1);
  return out;
}

// The header names and the columns of a table read by the core, each column
// a character vector whose cells share one R string per distinct text; a
// missing value is NA.
SEXP readList(const api::ReadResult& read) {
  static const char* const labels[] = {"names", "columns", "notes"};
  const tevrol::DataTable& table = read.table;
  SEXP out = PROTECT(rList(3, labels));
  const auto count = static_cast<R_xlen_t>(read.columns.size());
  SEXP names = Rf_allocVector(STRSXP, count);
  SET_VECTOR_ELT(out, 0, names);
  SEXP list = Rf_allocVector(VECSXP, count);
  SET_VECTOR_ELT(out, 1, list);
  SET_VECTOR_ELT(out, 2, rTexts(read.notes));
  for (R_xlen_t k = 0; k < count; ++k) {
    const int32_t c = read.columns[static_cast<size_t>(k)];
    const std::vector<uint8_t>& missing = read.missing[static_cast<size_t>(k)];
    SET_STRING_ELT(names, k, rChar(table.fieldNames(c)));
    const std::vector<std::string>& distinct = table.distinctValues(c);
    SEXP texts = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(distinct.size())));
    for (size_t t = 0; t < distinct.size(); ++t) {
      SET_STRING_ELT(texts, static_cast<R_xlen_t>(t),
                     missing[t] != 0 ? NA_STRING : rChar(distinct[t]));
    }
    SEXP column = Rf_allocVector(STRSXP, table.rowCount());
    SET_VECTOR_ELT(list, k, column);
    for (int32_t r = 0; r < table.rowCount(); ++r) {
      SET_STRING_ELT(column, r, STRING_ELT(texts, table.code(r, c)));
    }
    UNPROTECT(1);
  }
  UNPROTECT(1);
  return out;
}

}  // namespace

// The keys of the settings the core takes from the packages, in its order.
// [[Rcpp::export(rng = false)]]
Rcpp::CharacterVector setting_keys() {
  Rcpp::CharacterVector keys;
  for (const tevrol::SettingRow* row : api::packageSettings()) keys.push_back(row->key);
  return keys;
}

// The header names, the columns and the notes of an input as the command line
// reads it (a table, or an alignment or a VCF with its sample sheet): every
// missing value NA, loci with too many of them left out. `settings`: the
// input's settings by key, those at their default left out.
// [[Rcpp::export(rng = false)]]
Rcpp::List read_input(const std::string& path, const Rcpp::List& settings) {
  api::ReadResult read;
  guarded([&] {
    api::read(path, coreSettings(settings), read);
    return 0;
  });
  for (size_t k = 0; k < read.columns.size(); ++k) {
    const int32_t c = read.columns[k];
    const std::string& name = read.table.fieldNames(c);
    checkRString(name, "The header");
    const std::vector<std::string>& texts = read.table.distinctValues(c);
    for (size_t t = 0; t < texts.size(); ++t) {
      if (read.missing[k][t] == 0) checkRString(texts[t], "Column " + name);
    }
  }
  // A note names sequences or samples left out.
  checkRStrings(read.notes, path + ": a name that it leaves out");
  return Rcpp::List(makeR([&] { return readList(read); }));
}

// The whole analysis of the columns (character vectors of equal length, NA a
// missing cell) named by `names`, with `settings` by key, those at their
// default left out. The result's tables come by name as the core gives them.
// [[Rcpp::export(rng = false)]]
Rcpp::List run_table(const Rcpp::List& columns, const Rcpp::CharacterVector& names,
                     const Rcpp::List& settings) {
  if (names.size() != columns.size()) throw Rcpp::exception("Every column must have a name", false);
  std::vector<std::string> header;
  std::vector<SEXP> texts;
  std::string scratch;
  for (R_xlen_t c = 0; c < columns.size(); ++c) {
    header.emplace_back(coreText(STRING_ELT(names, c), scratch));
    texts.push_back(columns[c]);
  }
  const R_xlen_t rows = texts.empty() ? 0 : Rf_xlength(texts[0]);
  for (const SEXP column : texts) {
    // Cells are read below without bounds checks.
    if (TYPEOF(column) != STRSXP || Rf_xlength(column) != rows || rows > INT32_MAX) {
      throw Rcpp::exception("Columns must be character vectors of one length", false);
    }
  }
  const api::Settings given = coreSettings(settings);
  api::Hooks hooks;
  hooks.onPass = [](int32_t pass) {
    if (pass % kInterruptPasses == 0) Rcpp::checkUserInterrupt();
  };
  const api::Result result = guarded([&] {
    tevrol::DataTable table(tevrol::kReadBlockBytes);
    table.assign(header, static_cast<int32_t>(rows), [&](int32_t r, int32_t c) {
      const SEXP text = STRING_ELT(texts[static_cast<size_t>(c)], r);
      return text == NA_STRING ? std::string_view(api::kMissingCell) : coreText(text, scratch);
    });
    return api::runTable(table, given, hooks);
  });
  checkRString(result.report, "The report");
  checkRStrings(result.notes, "A note");
  for (int f = 0; f < 2; ++f) {
    checkRString(result.factorNames[f], "A factor's name");
    checkRStrings(result.levels[f], "A level");
  }
  for (const tevrol::ResultTable& table : result.tables) checkTableStrings(table);
  return Rcpp::List(makeR([&] { return resultList(result); }));
}

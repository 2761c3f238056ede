// The package's side of the core: builds tables from data frames and numpy
// arrays, hands the user's settings to the core by key and converts its
// result tables. The core runs on a thread of its own with the GIL released,
// while the calling thread watches for Ctrl-C. Nothing here prints or ends
// the process: errors of the core become tevrol.Error with the core's
// message and the key of the setting it is about.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/tevrol_api.h"

namespace py = pybind11;
namespace api = tevrol::api;

namespace {

// How often the calling thread looks for a signal while the core works.
constexpr auto kSignalPoll = std::chrono::milliseconds(50);

py::handle errorType;  // tevrol.Error, made at import and never freed

py::str textOf(const std::string& text) {
  // Messages may quote the data's bytes: those that are not UTF-8 come
  // through as surrogates, as every other text of the data does.
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// Raises tevrol.Error; `key` is the setting it is about ("": none).
[[noreturn]] void raiseError(const std::string& message, const std::string& key = {}) {
  const py::object error = py::reinterpret_borrow<py::object>(errorType)(textOf(message));
  error.attr("key") = key.empty() ? py::object(py::none()) : py::object(py::str(key));
  PyErr_SetObject(errorType.ptr(), error.ptr());
  throw py::error_already_set();
}

// Runs body(cancel) on a thread of its own with the GIL released and returns
// its value. Every kSignalPoll the calling thread runs Python's signal
// handlers; when one raises (KeyboardInterrupt on Ctrl-C) the cancel flag is
// set, the core stops at its next pass, and that exception is raised here.
// Errors of the core are raised as tevrol.Error.
template <typename T, typename Body>
T runReleased(const Body& body) {
  std::atomic<bool> cancel{false};
  api::Hooks hooks;
  hooks.cancel = &cancel;
  std::optional<T> value;
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  PyObject* signalError[3] = {nullptr, nullptr, nullptr};
  {
    py::gil_scoped_release release;
    std::thread worker([&] {
      try {
        value.emplace(body(hooks));
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
      finished.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, kSignalPoll, [&done] { return done; })) {
      if (signalError[0] != nullptr) continue;
      lock.unlock();
      {
        py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0)
          PyErr_Fetch(&signalError[0], &signalError[1], &signalError[2]);
      }
      if (signalError[0] != nullptr) cancel.store(true);
      lock.lock();
    }
    lock.unlock();
    worker.join();
  }
  if (signalError[0] != nullptr) {
    PyErr_Restore(signalError[0], signalError[1], signalError[2]);
    throw py::error_already_set();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const api::Error& error) {
      raiseError(error.what(), error.key());
    } catch (const std::bad_alloc&) {
      raiseError("Not enough memory for this data set");
    }
  }
  return std::move(*value);
}

// An array of integer codes as the core reads it, without the GIL: where it
// lies, its element size and the byte steps along its two axes.
struct IntegerArray {
  const char* data = nullptr;
  int size = 1;  // bytes per element: 1, 2, 4 or 8
  int64_t rows = 0;
  int64_t columns = 1;
  ptrdiff_t rowStep = 0;
  ptrdiff_t columnStep = 0;

  int64_t at(int64_t r, int64_t c) const {
    const char* p = data + r * rowStep + c * columnStep;
    switch (size) {
      case 1:
        return *reinterpret_cast<const int8_t*>(p);
      case 2:
        return *reinterpret_cast<const int16_t*>(p);
      case 4:
        return *reinterpret_cast<const int32_t*>(p);
      default:
        return *reinterpret_cast<const int64_t*>(p);
    }
  }
};

// dims: the array's dimensions, 1 or 2. Its values are read as they lie,
// so they must be signed and in the machine's byte order.
IntegerArray integerArray(const py::array& array, const char* what, int dims) {
  const py::dtype type = array.dtype();
  const auto size = static_cast<int>(type.itemsize());
  if (type.kind() != 'i' || (size != 1 && size != 2 && size != 4 && size != 8)) {
    raiseError(std::string(what) + " must be integers (int8, int16, int32 or int64)");
  }
  if (size > 1 && !py::cast<bool>(type.attr("isnative"))) {
    raiseError(std::string(what) + " must be in the machine's byte order");
  }
  if (array.ndim() != dims) {
    raiseError(std::string(what) + " must be a " + std::to_string(dims) + "-D array");
  }
  IntegerArray out;
  out.data = static_cast<const char*>(array.data());
  out.size = size;
  out.rows = array.shape(0);
  out.rowStep = array.strides(0);
  if (array.ndim() == 2) {
    out.columns = array.shape(1);
    out.columnStep = array.strides(1);
  }
  return out;
}

// Numbers the values of one column in order of first appearance, as the
// table of a file numbers its texts. Values near zero (allele codes) are
// looked up directly, others in a map.
class FirstSeen {
 public:
  FirstSeen() : direct_(kHigh - kLow, -1) {}

  uint32_t codeOf(int64_t value) {
    if (value >= kLow && value < kHigh) {
      const int32_t code = direct_[static_cast<size_t>(value - kLow)];
      if (code >= 0) return static_cast<uint32_t>(code);
    }
    int32_t* slot = nullptr;
    if (value >= kLow && value < kHigh) {
      slot = &direct_[static_cast<size_t>(value - kLow)];
    } else {
      slot = &others_.try_emplace(value, -1).first->second;
    }
    if (*slot < 0) {
      *slot = static_cast<int32_t>(values_.size());
      values_.push_back(value);
    }
    return static_cast<uint32_t>(*slot);
  }

  const std::vector<int64_t>& values() const { return values_; }

  void clear() {
    for (const int64_t value : values_) {
      if (value >= kLow && value < kHigh) direct_[static_cast<size_t>(value - kLow)] = -1;
    }
    others_.clear();
    values_.clear();
  }

 private:
  static constexpr int64_t kLow = -128;
  static constexpr int64_t kHigh = 384;
  std::vector<int32_t> direct_;
  std::unordered_map<int64_t, int32_t> others_;
  std::vector<int64_t> values_;
};

// Appends columns [first, first + count) of `codes` (elements of type T) to
// the table, the columns of one tile together: each row of the tile is read
// in one sweep. textOf(column, value) gives the text of a code.
template <typename T, typename TextOf>
void appendTile(tevrol::DataTable& table, const IntegerArray& codes, int64_t first, int64_t count,
                std::vector<FirstSeen>& seen, std::vector<std::string>& names,
                const TextOf& textOf) {
  std::vector<tevrol::CodeColumn> columns(static_cast<size_t>(count));
  for (tevrol::CodeColumn& column : columns) column.reserve(static_cast<size_t>(codes.rows));
  const char* row = codes.data + first * codes.columnStep;
  for (int64_t r = 0; r < codes.rows; ++r, row += codes.rowStep) {
    const char* cell = row;
    for (size_t k = 0; k < columns.size(); ++k, cell += codes.columnStep) {
      T value;
      std::memcpy(&value, cell, sizeof value);
      columns[k].push(seen[k].codeOf(value));
    }
  }
  for (int64_t k = 0; k < count; ++k) {
    FirstSeen& values = seen[static_cast<size_t>(k)];
    std::vector<std::string> texts;
    texts.reserve(values.values().size());
    for (const int64_t value : values.values()) texts.push_back(textOf(first + k, value));
    table.appendColumn(std::move(names[static_cast<size_t>(first + k)]), texts,
                       std::move(columns[static_cast<size_t>(k)]));
    values.clear();
  }
}

// Appends every column of `codes` (rows: individuals) to the table. Columns
// whose cells lie next to each other are taken one at a time, others in
// tiles of 64, so that memory is read in order either way.
template <typename TextOf>
void appendColumns(tevrol::DataTable& table, const IntegerArray& codes,
                   std::vector<std::string> names, const TextOf& textOf) {
  const int64_t tile =
      codes.columns == 1 || std::abs(codes.rowStep) <= std::abs(codes.columnStep) ? 1 : int64_t{64};
  std::vector<FirstSeen> seen(static_cast<size_t>(tile));
  for (int64_t first = 0; first < codes.columns; first += tile) {
    const int64_t count = std::min(tile, codes.columns - first);
    switch (codes.size) {
      case 1:
        appendTile<int8_t>(table, codes, first, count, seen, names, textOf);
        break;
      case 2:
        appendTile<int16_t>(table, codes, first, count, seen, names, textOf);
        break;
      case 4:
        appendTile<int32_t>(table, codes, first, count, seen, names, textOf);
        break;
      default:
        appendTile<int64_t>(table, codes, first, count, seen, names, textOf);
    }
  }
}

// One column of a data frame: its name, its codes (-1: missing) and the
// text of each code.
struct Column {
  std::string name;
  IntegerArray codes;
  std::vector<std::string> texts;
};

std::vector<Column> frameColumns(const py::list& columns) {
  std::vector<Column> out;
  for (const py::handle item : columns) {
    const auto tuple = item.cast<py::tuple>();
    Column column;
    column.name = tuple[0].cast<std::string>();
    column.codes = integerArray(tuple[1].cast<py::array>(), "Codes", 1);
    if (column.codes.rows > INT32_MAX) raiseError("Too many individuals");
    column.texts = tuple[2].cast<std::vector<std::string>>();
    out.push_back(std::move(column));
  }
  return out;
}

// Appends columns of a data frame; a missing cell (code -1) becomes the
// core's missing cell, which it takes as a missing value in a locus and
// refuses in a factor.
void appendFrameColumns(tevrol::DataTable& table, std::vector<Column>& columns) {
  for (Column& column : columns) {
    const int64_t known = static_cast<int64_t>(column.texts.size());
    for (int64_t r = 0; r < column.codes.rows; ++r) {
      const int64_t code = column.codes.at(r, 0);
      if (code >= known || code < -1) {
        throw api::Error("Column " + column.name + " has a code out of range", "");
      }
    }
    appendColumns(table, column.codes, {column.name}, [&column](int64_t, int64_t code) {
      return code < 0 ? api::kMissingCell : column.texts[static_cast<size_t>(code)];
    });
  }
}

// The settings as (key, value) pairs, their values already of one of the
// kinds below: the core checks and completes them.
api::Settings settingsOf(const py::list& items) {
  api::Settings out;
  for (const py::handle item : items) {
    const auto pair = item.cast<py::tuple>();
    const auto key = pair[0].cast<std::string>();
    const py::handle value = pair[1];
    tevrol::SettingValue converted;
    if (PyBool_Check(value.ptr())) {
      converted = value.cast<bool>();
    } else if (PyLong_Check(value.ptr())) {
      converted = value.cast<int64_t>();
    } else if (PyFloat_Check(value.ptr())) {
      converted = value.cast<double>();
    } else if (PyBytes_Check(value.ptr())) {
      converted = value.cast<std::string>();
    } else {
      converted = value.cast<std::vector<std::string>>();
    }
    out.emplace_back(key, std::move(converted));
  }
  return out;
}

py::bytes bytesOf(const std::string& text) {
  return py::bytes(text.data(), text.size());
}

py::list bytesList(const std::vector<std::string>& texts) {
  py::list out;
  for (const std::string& text : texts) out.append(bytesOf(text));
  return out;
}

template <typename T, typename Source>
py::array arrayOf(const std::vector<Source>& values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  T* data = out.mutable_data();
  for (size_t k = 0; k < values.size(); ++k) data[k] = static_cast<T>(values[k]);
  return std::move(out);
}

const char* kindOf(tevrol::ColumnType type) {
  switch (type) {
    case tevrol::ColumnType::Real:
      return "real";
    case tevrol::ColumnType::Integer:
      return "integer";
    case tevrol::ColumnType::Logical:
      return "logical";
    case tevrol::ColumnType::Text:
      break;
  }
  return "text";
}

// A result table as (name, rows' name, row names or None, columns), each
// column as (name, kind, cells, absent or None): reals, integers and
// logicals as numpy arrays, texts as bytes.
py::tuple tableOf(const tevrol::ResultTable& table) {
  py::list columns;
  for (const tevrol::TableColumn& column : table.columns) {
    py::object cells;
    switch (column.type) {
      case tevrol::ColumnType::Real:
        cells = arrayOf<double>(column.reals);
        break;
      case tevrol::ColumnType::Integer:
        cells = arrayOf<int64_t>(column.integers);
        break;
      case tevrol::ColumnType::Logical:
        cells = arrayOf<bool>(column.integers);
        break;
      case tevrol::ColumnType::Text:
        cells = bytesList(column.texts);
        break;
    }
    const py::object absent =
        column.absent.empty() ? py::object(py::none()) : py::object(arrayOf<bool>(column.absent));
    columns.append(py::make_tuple(bytesOf(column.name), kindOf(column.type), cells, absent));
  }
  const py::object rows =
      table.rowNames.empty() ? py::object(py::none()) : py::object(bytesList(table.rowNames));
  return py::make_tuple(bytesOf(table.name), bytesOf(table.rowsName), rows, columns);
}

py::dict toPython(const api::Result& result) {
  py::dict out;
  out["json"] = textOf(result.json);
  out["report"] = bytesOf(result.report);
  out["factors"] = py::make_tuple(bytesOf(result.factorNames[0]), bytesOf(result.factorNames[1]));
  out["levels"] = py::make_tuple(bytesList(result.levels[0]), bytesList(result.levels[1]));
  out["notes"] = bytesList(result.notes);
  out["individuals"] = result.individuals;
  out["loci"] = result.loci;
  out["nperm"] = result.nperm;
  out["seed"] = result.seed;
  py::list tables;
  for (const tevrol::ResultTable& table : result.tables) tables.append(tableOf(table));
  out["tables"] = tables;
  return out;
}

// The command line's run of a file.
py::dict runFile(const std::string& path, const py::list& settings) {
  const api::Settings given = settingsOf(settings);
  const api::Result result = runReleased<api::Result>(
      [&](const api::Hooks& hooks) { return api::runFile(path, given, hooks); });
  return toPython(result);
}

// A data frame's columns: (name, codes, texts) each, the factors first.
py::dict runFrame(const py::list& columns, const py::list& settings) {
  std::vector<Column> frame = frameColumns(columns);
  const api::Settings given = settingsOf(settings);
  const api::Result result = runReleased<api::Result>([&](const api::Hooks& hooks) {
    tevrol::DataTable table(tevrol::kReadBlockBytes);
    appendFrameColumns(table, frame);
    return api::runTable(table, given, hooks);
  });
  return toPython(result);
}

// Two factor columns and a matrix of allele codes, individuals x loci or
// (sitesFirst) loci x individuals; negative codes are missing values. The
// table is the one a file with the codes as texts makes, and the negative
// codes present are named missing.
py::dict runCodes(const py::list& factorColumns, const py::array& matrix, bool sitesFirst,
                  const py::list& settings) {
  std::vector<Column> factors = frameColumns(factorColumns);
  IntegerArray codes = integerArray(matrix, "codes", 2);
  if (sitesFirst) {
    std::swap(codes.rows, codes.columns);
    std::swap(codes.rowStep, codes.columnStep);
  }
  if (codes.rows != factors[0].codes.rows) {
    raiseError("codes must have one " + std::string(sitesFirst ? "column" : "row") +
               " per individual: " + std::to_string(codes.rows) + " for " +
               std::to_string(factors[0].codes.rows) + " factor levels");
  }
  if (codes.columns > INT32_MAX - 2) raiseError("codes has too many loci");
  api::Settings given = settingsOf(settings);
  const api::Result result = runReleased<api::Result>([&](const api::Hooks& hooks) {
    tevrol::DataTable table(tevrol::kReadBlockBytes);
    appendFrameColumns(table, factors);
    std::vector<std::string> names;
    for (int64_t c = 0; c < codes.columns; ++c) names.push_back("L" + std::to_string(c + 1));
    std::vector<uint8_t> negative(129, 0);  // -1 ... -128 seen
    std::vector<int64_t> lower;             // below -128
    appendColumns(table, codes, std::move(names), [&](int64_t, int64_t value) {
      if (value < 0 && value >= -128) negative[static_cast<size_t>(-value)] = 1;
      if (value < -128) lower.push_back(value);
      return std::to_string(value);
    });
    std::vector<std::string> missing;
    std::sort(lower.begin(), lower.end());
    lower.erase(std::unique(lower.begin(), lower.end()), lower.end());
    for (int64_t k = 1; k <= 128; ++k) {
      if (negative[static_cast<size_t>(k)] != 0) missing.push_back(std::to_string(-k));
    }
    for (auto it = lower.rbegin(); it != lower.rend(); ++it) missing.push_back(std::to_string(*it));
    if (!missing.empty()) given.emplace_back("missing", std::move(missing));
    return api::runTable(table, given, hooks);
  });
  return toPython(result);
}

// An input as the command line reads it: the header names, and for every
// column the core keeps its codes (-1 where missing, in a type wide enough)
// and the texts of its codes.
py::dict readFile(const std::string& path, const py::list& settings) {
  const api::Settings given = settingsOf(settings);
  const auto read = runReleased<std::unique_ptr<api::ReadResult>>([&](const api::Hooks& hooks) {
    auto out = std::make_unique<api::ReadResult>();
    api::read(path, given, *out, hooks);
    return out;
  });
  const tevrol::DataTable& table = read->table;
  const int32_t rows = table.rowCount();
  py::list names;
  py::list columns;
  for (size_t k = 0; k < read->columns.size(); ++k) {
    const int32_t c = read->columns[k];
    const std::vector<std::string>& texts = table.distinctValues(c);
    const std::vector<uint8_t>& missing = read->missing[k];
    // New codes: missing texts -1, the others numbered in their order.
    std::vector<int32_t> newCode(texts.size(), -1);
    std::vector<std::string> kept;
    for (size_t t = 0; t < texts.size(); ++t) {
      if (missing[t] == 0) {
        newCode[t] = static_cast<int32_t>(kept.size());
        kept.push_back(texts[t]);
      }
    }
    const auto fill = [&](auto codes) {
      using Out = typename decltype(codes)::value_type;
      Out* out = codes.mutable_data();
      tevrol::visitCodes(table.codes(c), [&](const auto* in) {
        for (int32_t r = 0; r < rows; ++r) out[r] = static_cast<Out>(newCode[in[r]]);
      });
      return py::array(codes);
    };
    const auto size = static_cast<py::ssize_t>(rows);
    const py::array codes = kept.size() < 128     ? fill(py::array_t<int8_t>(size))
                            : kept.size() < 32768 ? fill(py::array_t<int16_t>(size))
                                                  : fill(py::array_t<int32_t>(size));
    names.append(bytesOf(table.fieldNames(c)));
    columns.append(py::make_tuple(codes, bytesList(kept)));
  }
  py::dict out;
  out["names"] = names;
  out["columns"] = columns;
  out["notes"] = bytesList(read->notes);
  return out;
}

const char* typeName(tevrol::SettingType type) {
  switch (type) {
    case tevrol::SettingType::Flag:
      return "flag";
    case tevrol::SettingType::Integer:
      return "integer";
    case tevrol::SettingType::Number:
      return "number";
    case tevrol::SettingType::Texts:
      return "texts";
    case tevrol::SettingType::Repeated:
      return "repeated";
    case tevrol::SettingType::Path:
      break;
  }
  return "path";
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() = "The C++ core of tevrol";
  static py::exception<api::Error> error(module, "Error", PyExc_ValueError);
  errorType = error;
  module.attr("version") = TEVROL_VERSION;
  module.def(
      "settings",
      [] {
        py::list out;
        for (const tevrol::SettingRow* row : api::packageSettings()) {
          out.append(py::make_tuple(row->key, typeName(row->type), row->defaultText, row->help));
        }
        return out;
      },
      "The settings the package takes: (key, type, default as help shows it, help) each.");
  module.def("run_file", &runFile, py::arg("path"), py::arg("settings"));
  module.def("run_frame", &runFrame, py::arg("columns"), py::arg("settings"));
  module.def("run_codes", &runCodes, py::arg("factors"), py::arg("codes"), py::arg("sites_first"),
             py::arg("settings"));
  module.def("read", &readFile, py::arg("path"), py::arg("settings"));
  module.def(
      "contigs",
      [](const std::string& path) {
        const std::vector<api::Contig> found =
            runReleased<std::vector<api::Contig>>([&](const api::Hooks&) { return api::contigs(path); });
        py::list out;
        for (const api::Contig& contig : found) {
          out.append(py::make_tuple(py::bytes(contig.name), contig.length, contig.first,
                                    contig.last));
        }
        return out;
      },
      py::arg("path"), "The contigs of an indexed VCF or BCF file: (name, length or 0, first and last record's "
      "position) each.");
  module.def(
      "merge_scans",
      [](const std::vector<std::string>& documents) {
        const std::vector<tevrol::ResultTable> merged = runReleased<std::vector<tevrol::ResultTable>>(
            [&](const api::Hooks&) { return api::mergeScans(documents); });
        py::list out;
        for (const tevrol::ResultTable& table : merged) out.append(tableOf(table));
        return out;
      },
      py::arg("documents"), "Scans of parts of one genome, from their JSON documents, merged.");
}

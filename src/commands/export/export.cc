#include "src/commands/export/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include <xlsxwriter.h>

#include "common/json/writer.h"
#include "src/lib/os_error.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::export_ {

namespace {

using common::Err;
using common::json::Value;

constexpr const char* kUnsupportedFormat = "Unsupported export format: ";
constexpr const char* kExcelLimits = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
constexpr const char* kExcelString = "String exceeds Excel's limit of 32,767 characters.";
constexpr const char* kSheetName = "Sheet{}";
constexpr const char* kExportPanicked = "Export task failed: ";
constexpr std::size_t kBufferSize = 8192;
constexpr std::size_t kExcelMaxChars = 32767;
constexpr lxw_row_t kExcelRows = LXW_ROW_MAX;
constexpr lxw_col_t kExcelCols = LXW_COL_MAX;

// A file written through a buffer; every failure is the operating system's text.
class BufferedFile {
 public:
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  common::Status create(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return Err{lib::os_error_text(errno)};
    return {};
  }
  common::Status write(std::string_view bytes) {
    if (buf_.size() + bytes.size() > kBufferSize) {
      QV_TRY(flush());
      if (bytes.size() >= kBufferSize) return write_all(bytes);
    }
    buf_.append(bytes);
    return {};
  }
  common::Status flush() {
    auto r = write_all(buf_);
    buf_.clear();
    return r;
  }
  // Flushes and closes; a close that reports a delayed write error is a failure too.
  common::Status finish() {
    QV_TRY(flush());
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Err{lib::os_error_text(errno)};
    return {};
  }

 private:
  common::Status write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Err{lib::os_error_text(errno)};
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  int fd_ = -1;
  std::string buf_;
};

void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string csv_record(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    append_csv_field(out, fields[i]);
  }
  // A record of no bytes at all would read back as no record.
  if (out.empty()) out = "\"\"";
  out += '\n';
  return out;
}

const Value* member(const Value& item, const std::string& name) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(name);
  return it == item.end() ? nullptr : &*it;
}

// Characters (code points) of UTF-8 text.
std::size_t utf8_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string xlsx_error_text(lxw_error e) {
  if (e == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) return kExcelLimits;
  if (e == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) return kExcelString;
  return lxw_strerror(e);
}

lxw_error write_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const std::string& text) {
  if (utf8_chars(text) > kExcelMaxChars) return LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED;
  return worksheet_write_string(sheet, row, col, text.c_str(), nullptr);
}

lxw_error write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const Value& v) {
  if (v.is_boolean()) return worksheet_write_boolean(sheet, row, col, v.get<bool>() ? 1 : 0, nullptr);
  if (v.is_number()) return worksheet_write_number(sheet, row, col, v.get<double>(), nullptr);
  if (v.is_string()) return write_text(sheet, row, col, v.get_ref<const std::string&>());
  if (v.is_array() || v.is_object()) return write_text(sheet, row, col, common::json::to_string(v));
  return LXW_NO_ERROR;  // null: no cell
}

// Fills the sheet; the first refused cell's error.
lxw_error fill_sheet(lxw_worksheet* sheet, const Items& items, const Columns& columns) {
  if (columns.empty()) return LXW_NO_ERROR;
  if (columns.size() > kExcelCols) return LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (lxw_error e = write_text(sheet, 0, static_cast<lxw_col_t>(c), columns[c]); e != LXW_NO_ERROR) return e;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_object()) continue;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Value* v = member(items[i], columns[c]);
      if (v == nullptr || v->is_null()) continue;
      if (i + 1 >= kExcelRows) return LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
      lxw_error e = write_cell(sheet, static_cast<lxw_row_t>(i + 1), static_cast<lxw_col_t>(c), *v);
      if (e != LXW_NO_ERROR) return e;
    }
  }
  return LXW_NO_ERROR;
}

std::string sheet_name(int n) {
  std::string pattern = kSheetName;
  return pattern.replace(pattern.find("{}"), 2, std::to_string(n));
}

}  // namespace

std::string value_to_cell_string(const Value& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return common::json::to_string(v);
}

Value filter_item(const Value& item, const Columns& columns) {
  if (!item.is_object()) return nullptr;
  Value out = Value::object();
  for (const auto& name : columns) {
    if (const Value* v = member(item, name)) out[name] = *v;
  }
  return out;
}

common::Status export_csv(const Items& items, const Columns& columns, const std::string& path) {
  BufferedFile file;
  QV_TRY(file.create(path));
  QV_TRY(file.write(csv_record(columns)));
  std::vector<std::string> fields(columns.size());
  for (const auto& item : items) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Value* v = member(item, columns[c]);
      fields[c] = v ? value_to_cell_string(*v) : std::string();
    }
    QV_TRY(file.write(csv_record(fields)));
  }
  return file.finish();
}

common::Status export_json(const Items& items, const Columns& columns, const std::string& path) {
  Value selected = Value::array();
  for (const auto& item : items) selected.push_back(filter_item(item, columns));
  BufferedFile file;
  QV_TRY(file.create(path));
  QV_TRY(file.write(common::json::to_string_pretty(selected)));
  return file.finish();
}

common::Status export_xlsx(const Items& items, const Columns& columns, const std::string& path) {
  lxw_workbook* book = workbook_new(path.c_str());
  if (book == nullptr) return Err{std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED))};
  lxw_worksheet* sheet = workbook_add_worksheet(book, sheet_name(1).c_str());
  if (sheet == nullptr) {
    lxw_workbook_free(book);
    return Err{std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED))};
  }
  if (lxw_error e = fill_sheet(sheet, items, columns); e != LXW_NO_ERROR) {
    // Never saved: no file appears and an existing one is left as it was.
    lxw_workbook_free(book);
    return Err{xlsx_error_text(e)};
  }
  errno = 0;
  lxw_error e = workbook_close(book);
  int os_error = errno;
  if (e == LXW_NO_ERROR) return {};
  if (e == LXW_ERROR_CREATING_XLSX_FILE && os_error != 0) return Err{lib::os_error_text(os_error)};
  return Err{xlsx_error_text(e)};
}

boost::asio::awaitable<lib::CommandResult> export_results(lib::Invocation inv) {
  auto items = inv.arg<Items>("items");
  if (!items) co_return Err{items.error()};
  auto columns = inv.arg<Columns>("columns");
  if (!columns) co_return Err{columns.error()};
  auto format = inv.arg<std::string>("format");
  if (!format) co_return Err{format.error()};
  auto path = inv.arg<std::string>("filePath");
  if (!path) co_return Err{path.error()};

  common::Status (*writer)(const Items&, const Columns&, const std::string&) = nullptr;
  if (*format == "csv") writer = &export_csv;
  if (*format == "json") writer = &export_json;
  if (*format == "xlsx") writer = &export_xlsx;
  if (writer == nullptr) co_return Err{kUnsupportedFormat + *format};

  Items rows = std::move(*items);
  Columns names = std::move(*columns);
  std::string file = std::move(*path);
  // Named before it is awaited: GCC 12 destroys a temporary awaited in place twice.
  auto job = inv.runtime().run_blocking([&] { return writer(rows, names, file); });
  std::optional<common::Status> outcome;
  std::string panic;
  try {
    outcome.emplace(co_await std::move(job));
  } catch (const std::exception& e) {
    panic = e.what();
  }
  if (!outcome) co_return Err{kExportPanicked + panic};
  if (!*outcome) co_return Err{std::move(*outcome).error()};
  co_return lib::ReplyJson(nullptr);
}

void register_commands(lib::CommandTable& table) { table.add_async("export_results", &export_results); }

}  // namespace quorvane::commands::export_

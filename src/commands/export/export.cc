#include "src/commands/export/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <xlsxwriter.h>
#include <zlib.h>

#include "common/ids/uuid.h"
#include "common/json/exact_number.h"
#include "common/json/writer.h"
#include "src/commands/guarded_job.h"
#include "src/lib/file_io.h"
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
constexpr const char* kXlsxCutShort =
    "The spreadsheet could not be written completely; the disk may be full. The old file is kept.";
constexpr std::size_t kBufferSize = 8192;
constexpr std::size_t kExcelMaxChars = 32767;
constexpr lxw_row_t kExcelRows = LXW_ROW_MAX;
constexpr lxw_col_t kExcelCols = LXW_COL_MAX;

// The temporary sibling an export is written to before it replaces the target: hidden,
// with a random part so that it never meets a file of the user's.
std::string temp_beside(const std::string& path) {
  std::filesystem::path target(path);
  std::string name = "." + target.filename().native() + "." + common::ids::new_v4_text() + ".tmp";
  return (target.parent_path() / name).native();
}

// Where an export goes. A link is followed, so that the file it names is replaced rather
// than the link; a target that is there but is no regular file (a device, a pipe) cannot be
// replaced by a rename and is written in place.
struct Target {
  std::string path;
  bool in_place = false;
};

Target target_of(const std::string& path) {
  Target t{path, false};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return t;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (ec || ::stat(real.c_str(), &st) != 0) return t;
    t.path = real.native();
  }
  t.in_place = !S_ISREG(st.st_mode);
  return t;
}

// A file written through a buffer into a temporary sibling (mode 0600) that replaces the
// target only when every byte is on disk; every failure is the operating system's text, and
// leaves the target as it was and no temporary file behind.
class BufferedFile {
 public:
  ~BufferedFile() {
    if (fd_ >= 0 && in_place_) ::close(fd_);
    else if (fd_ >= 0) lib::abandon_private_temp(fd_, temp_);
  }
  common::Status create(const std::string& path) {
    Target target = target_of(path);
    target_ = target.path;
    in_place_ = target.in_place;
    if (in_place_) {
      fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd_ < 0) return Err{lib::os_error_text(errno)};
      return {};
    }
    temp_ = temp_beside(target_);
    auto fd = lib::create_private_temp(temp_);
    if (!fd) return Err{lib::os_error_text(fd.error().error)};
    fd_ = *fd;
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
  // Flushes, closes and renames into place; a close that reports a delayed write error is a
  // failure too.
  common::Status finish() {
    QV_TRY(flush());
    int fd = std::exchange(fd_, -1);
    if (in_place_) {
      if (::close(fd) != 0) return Err{lib::os_error_text(errno)};
      return {};
    }
    auto committed = lib::commit_private_temp(fd, temp_, target_);
    if (!committed) return Err{lib::os_error_text(committed.error().error)};
    return {};
  }

 private:
  common::Status write_all(std::string_view bytes) {
    auto w = lib::write_all_fd(fd_, bytes);
    if (!w) return Err{lib::os_error_text(w.error())};
    return {};
  }

  int fd_ = -1;
  bool in_place_ = false;
  std::string target_, temp_;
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

// The double that holds exactly the integer `v`, or nothing when none does.
template <class I>
std::optional<double> exact_double(I v) {
  constexpr double kTwo64 = 18446744073709551616.0;
  double d = static_cast<double>(v);
  if (d >= kTwo64 || d < -9223372036854775808.0) return std::nullopt;
  if (static_cast<I>(d) != v) return std::nullopt;
  return d;
}

// The sheet's cells that must be empty texts. The writer turns an empty string into no
// cell at all, so each is written as a marker string no item holds and the marker's shared
// string is emptied just before the workbook is saved.
class EmptyTexts {
 public:
  EmptyTexts() : marker_("\x7f" + common::ids::new_v4_text() + "\x7f") {}
  lxw_error write(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col) {
    used_ = true;
    return worksheet_write_string(sheet, row, col, marker_.c_str(), nullptr);
  }
  // Empties the marker's entry in the workbook's shared strings; called once, after the last
  // cell, because the emptied entry no longer sits in its sorted place.
  void apply(lxw_workbook* book) {
    if (!used_ || book->sst == nullptr || book->sst->order_list == nullptr) return;
    struct sst_element* e;
    STAILQ_FOREACH(e, book->sst->order_list, sst_order_pointers) {
      if (e->string != nullptr && marker_ == e->string) {
        e->string[0] = '\0';
        return;
      }
    }
  }

 private:
  const std::string marker_;
  bool used_ = false;
};

// A number keeps every digit: a numeric cell when a double holds it exactly, otherwise a
// text cell with the number's own digits.
lxw_error write_number(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const Value& v) {
  std::optional<double> exact;
  if (v.is_number_float()) exact = v.get<double>();
  else if (v.is_number_unsigned()) exact = exact_double(v.get<std::uint64_t>());
  else exact = exact_double(v.get<std::int64_t>());
  if (exact) return worksheet_write_number(sheet, row, col, *exact, nullptr);
  return write_text(sheet, row, col, common::json::to_string(v));
}

lxw_error write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const Value& v, EmptyTexts& empty) {
  if (v.is_boolean()) return worksheet_write_boolean(sheet, row, col, v.get<bool>() ? 1 : 0, nullptr);
  if (v.is_number()) return write_number(sheet, row, col, v);
  // A number no double holds travels as its text (the reader keeps its digits).
  if (common::json::is_exact_number(v)) return write_text(sheet, row, col, common::json::exact_number_text(v));
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    if (text.empty()) return empty.write(sheet, row, col);
    return write_text(sheet, row, col, text);
  }
  if (v.is_array() || v.is_object()) return write_text(sheet, row, col, common::json::to_string(v));
  return LXW_NO_ERROR;  // null: no cell
}

// Fills the sheet; the first refused cell's error.
lxw_error fill_sheet(lxw_worksheet* sheet, const Items& items, const Columns& columns, EmptyTexts& empty) {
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
      lxw_error e = write_cell(sheet, static_cast<lxw_row_t>(i + 1), static_cast<lxw_col_t>(c), *v, empty);
      if (e != LXW_NO_ERROR) return e;
    }
  }
  return LXW_NO_ERROR;
}

// Little-endian fields of a ZIP record.
std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The inflated bytes of a deflated (8) or stored (0) member, or nothing.
std::optional<std::string> member_bytes(std::string_view data, unsigned method, std::size_t out_size) {
  if (method == 0) return std::string(data);
  if (method != 8) return std::nullopt;
  std::string out(out_size, '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  std::size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || produced != out_size) return std::nullopt;
  return out;
}

// Whether the saved workbook holds its sheet and shared strings whole. The spreadsheet
// writer does not check its writes (to the archive or to its own scratch files), so a full
// disk can leave a short archive, or a whole archive of short parts, and still answer
// success: each part must end with its closing tag.
bool workbook_is_whole(const std::string& path) {
  auto bytes = lib::read_whole_file(path.c_str());
  if (!bytes) return false;
  const std::string& zip = *bytes;
  const auto* u = reinterpret_cast<const unsigned char*>(zip.data());
  constexpr std::size_t kEnd = 22;  // the end record, without an archive comment
  if (zip.size() < kEnd || std::memcmp(u + zip.size() - kEnd, "PK\x05\x06", 4) != 0) return false;
  const unsigned char* end = u + zip.size() - kEnd;
  std::size_t entries = le16(end + 10), at = le32(end + 16);
  struct Part {
    const char* name;
    const char* closing;
    bool seen = false;
  };
  Part parts[] = {{"xl/worksheets/sheet1.xml", "</worksheet>"}, {"xl/sharedStrings.xml", "</sst>"}};
  for (std::size_t i = 0; i < entries; ++i) {
    if (at + 46 > zip.size() || std::memcmp(u + at, "PK\x01\x02", 4) != 0) return false;
    const unsigned char* c = u + at;
    unsigned method = le16(c + 10);
    std::size_t packed = le32(c + 20), size = le32(c + 24), name_len = le16(c + 28);
    std::size_t extra_len = le16(c + 30), comment_len = le16(c + 32), local = le32(c + 42);
    if (at + 46 + name_len > zip.size()) return false;
    std::string_view name(zip.data() + at + 46, name_len);
    at += 46 + name_len + extra_len + comment_len;
    for (Part& part : parts) {
      if (name != part.name) continue;
      if (local + 30 > zip.size()) return false;
      std::size_t data_at = local + 30 + le16(u + local + 26) + le16(u + local + 28);
      if (data_at + packed > zip.size()) return false;
      auto text = member_bytes(std::string_view(zip.data() + data_at, packed), method, size);
      std::string_view closing(part.closing);
      if (!text || text->size() < closing.size() || text->compare(text->size() - closing.size(), closing.size(), closing) != 0) {
        return false;
      }
      part.seen = true;
    }
  }
  // A sheet without text cells has no shared strings; the sheet itself is always there.
  return parts[0].seen;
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
  lxw_workbook* book = nullptr;
  lxw_worksheet* sheet = nullptr;
  EmptyTexts empty;
  // The workbook is only assembled here; nothing touches the disk until it is saved.
  auto assemble = [&](const std::string& file) -> common::Status {
    book = workbook_new(file.c_str());
    if (book == nullptr) return Err{std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED))};
    sheet = workbook_add_worksheet(book, sheet_name(1).c_str());
    if (sheet == nullptr) return Err{std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED))};
    if (lxw_error e = fill_sheet(sheet, items, columns, empty); e != LXW_NO_ERROR) return Err{xlsx_error_text(e)};
    return {};
  };
  const Target target = target_of(path);
  const std::string temp = target.in_place ? target.path : temp_beside(target.path);
  if (auto built = assemble(temp); !built) {
    // Never saved: no file appears and an existing one is left as it was.
    if (book != nullptr) lxw_workbook_free(book);
    return built;
  }
  empty.apply(book);
  // Saving frees the workbook, whatever its outcome.
  auto save = [&]() -> common::Status {
    errno = 0;
    lxw_error e = workbook_close(book);
    int os_error = errno;
    if (e == LXW_NO_ERROR) return {};
    if (e == LXW_ERROR_CREATING_XLSX_FILE && os_error != 0) return Err{lib::os_error_text(os_error)};
    return Err{xlsx_error_text(e)};
  };
  if (target.in_place) return save();
  // The writer saves into a temporary sibling made owner-only first (it truncates and keeps
  // the mode), which replaces the target only once it is complete.
  auto fd = lib::create_private_temp(temp);
  if (!fd) {
    lxw_workbook_free(book);
    return Err{lib::os_error_text(fd.error().error)};
  }
  ::close(*fd);
  if (auto saved = save(); !saved) {
    ::unlink(temp.c_str());
    return saved;
  }
  if (!workbook_is_whole(temp)) {
    ::unlink(temp.c_str());
    return Err{std::string(kXlsxCutShort)};
  }
  int reopened = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (reopened < 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Err{lib::os_error_text(err)};
  }
  auto committed = lib::commit_private_temp(reopened, temp, target.path);
  if (!committed) return Err{lib::os_error_text(committed.error().error)};
  return {};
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
  auto job = run_guarded(inv.runtime(), [&] { return writer(rows, names, file); }, kExportPanicked);
  auto outcome = co_await std::move(job);
  if (!outcome) co_return Err{std::move(outcome).error()};
  co_return lib::ReplyJson(nullptr);
}

void register_commands(lib::CommandTable& table) { table.add_async("export_results", &export_results); }

}  // namespace quorvane::commands::export_

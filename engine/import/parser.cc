/*
 * Finds the data files of an export directory and turns their lines into typed items. Reading
 * stacks three layers: a Source gives plain or inflated bytes, LineReader cuts them into lines,
 * and parse_line passes the JSON to two functions that call each other for nested maps. Errors
 * travel up as text, with context put in front on the way. A problem within one line ends as a
 * warning in parse_export_file_streaming, whereas an error from the Source or a line that is not
 * UTF-8 ends the file.
 */
#include "engine/import/parser.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/text/ascii.h"
#include "common/encoding/base64.h"
#include "common/json/record.h"
#include "engine/import/text.h"

namespace tessaloy::import::parser {
using text::fill;
using text::valid_utf8;
namespace fs = std::filesystem;
using common::Err;
using common::json::Value;

namespace {

constexpr std::size_t kReadBuffer = 262144;
constexpr std::size_t kGzipBuffer = 32768;
constexpr std::size_t kLineStart = 4096;

constexpr const char* kNotADirectory = "{} is not a directory";
// Holds literal braces and is used as finished text, not as a fill template.
constexpr const char* kExpectedTypedObject = R"(expected DynamoDB-typed object (e.g., {"S": "value"}))";



// Takes errno as a value, so callers must read it right after the failing call, before another
// call can change it.
std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// ---- byte sources ------------------------------------------------------------------------

class Source {
 public:
  virtual ~Source() = default;
  // Up to `n` bytes into `buf`; 0 at the end of input; an error text on failure.
  virtual common::Result<std::size_t> read(char* buf, std::size_t n) = 0;
};

class FileSource : public Source {
 public:
  // Takes over the descriptor, which must be open and must not be closed by anyone else.
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override { ::close(fd_); }
  common::Result<std::size_t> read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      // A signal that interrupts the read before any byte arrived is no failure, so the call is
      // repeated.
      if (errno != EINTR) return Err{os_error(errno)};
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One gzip member through zlib; input is read through a 32 KiB buffer.
class GzipSource : public Source {
 public:
  GzipSource(std::unique_ptr<FileSource> file, std::uint64_t cap) : file_(std::move(file)), cap_(cap) {
    // inflateInit2 reads the allocator and input fields, so they must be cleared first. Adding 16
    // to the window bits selects the gzip format alone.
    std::memset(&z_, 0, sizeof z_);
    // A constructor cannot return an error: ok_ carries it to the first read and keeps the
    // destructor from ending a stream that was not started.
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipSource() override {
    if (ok_) inflateEnd(&z_);
  }
  common::Result<std::size_t> read(char* buf, std::size_t n) override {
    if (!ok_) return Err{std::string("failed to start the gzip decoder")};
    if (done_ || n == 0) return std::size_t{0};
    // Asks for up to one byte more than the cap still allows, because that byte tells too much
    // data from just enough. With a cap of 10 and 8 bytes produced, at most 3 are requested: 2 and
    // then the stream's end pass, a third makes 11 and fails below. The subtraction cannot wrap,
    // as the caller stops reading after that failure.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, cap_ - produced_ + 1));
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = static_cast<uInt>(n);
    // Goes on until at least one byte comes out. Inflate can use up input, such as the gzip
    // header, without giving output, and returning 0 then would look like the end of the data.
    while (z_.avail_out == n) {
      if (z_.avail_in == 0 && !eof_) {
        auto got = file_->read(in_, kGzipBuffer);
        if (!got) return Err{std::move(got).error()};
        if (*got == 0) eof_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(in_);
        z_.avail_in = static_cast<uInt>(*got);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // The last call can deliver bytes too, so they are still counted below; the read after it
        // returns 0.
        done_ = true;
        break;
      }
      // Z_BUF_ERROR means no progress was possible. While the file has more to give that is
      // harmless, but at its end the stream was cut off. An empty .gz file fails here, whereas an
      // empty plain file is one with no lines.
      if (rc == Z_BUF_ERROR && z_.avail_in == 0 && eof_) return Err{std::string("unexpected end of gzip stream")};
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        return Err{std::string("corrupt gzip stream: ") + (z_.msg ? z_.msg : "unknown error")};
    }
    std::size_t got = n - z_.avail_out;
    produced_ += got;
    // Decompressed data past the cap is refused rather than taken for the end of input:
    // a silently shortened file would import as if it were complete.
    if (produced_ > cap_) return Err{cap_text()};
    return got;
  }

 private:
  std::string cap_text() const {
    return "decompressed data exceeds the limit of " + std::to_string(cap_) + " bytes";
  }
  std::unique_ptr<FileSource> file_;
  std::uint64_t cap_;
  z_stream z_;
  bool ok_ = false;
  bool eof_ = false;
  bool done_ = false;
  std::uint64_t produced_ = 0;
  // z_.next_in points in here between reads, so input not yet used carries over to the next call.
  char in_[kGzipBuffer];
};

// Lines of at most kMaxLineBytes are kept; longer ones are only measured.
class LineReader {
 public:
  // Borrows the source, which must outlive the reader.
  explicit LineReader(Source& src) : src_(src), buf_(new char[kReadBuffer]) {}
  // False at the end of input. `length` counts the line feed; `line` holds the line
  // without it (empty when the line is longer than the limit).
  common::Result<bool> next(std::string& line, std::uint64_t& length) {
    line.clear();
    length = 0;
    // A line can span several refills, each round adding the part found in the buffer. The input
    // "ab", line feed, "cd" gives "ab" with length 3, then "cd" with length 2.
    for (;;) {
      if (pos_ == end_) {
        auto got = src_.read(buf_.get(), kReadBuffer);
        if (!got) return Err{std::move(got).error()};
        // A last line without a line feed still counts as a line. The call after it starts again
        // at length 0, reads nothing and reports the end.
        if (*got == 0) return length > 0;
        pos_ = 0;
        end_ = *got;
      }
      const char* start = buf_.get() + pos_;
      const void* nl = std::memchr(start, '\n', end_ - pos_);
      std::size_t take = nl ? static_cast<const char*>(nl) - start + 1 : end_ - pos_;
      length += take;
      // Tested before appending, so the text kept stays within the limit however long the line is.
      // Once over, length goes on rising until the line feed is found.
      if (length <= kMaxLineBytes) line.append(start, nl ? take - 1 : take);
      else line.clear();
      pos_ += take;
      if (nl) return true;
    }
  }

 private:
  Source& src_;
  std::unique_ptr<char[]> buf_;
  // Bytes from pos_ up to end_ are read but not yet handed out; equal values mean a refill is due.
  std::size_t pos_ = 0, end_ = 0;
};

bool is_export_file_name(const std::string& name) {
  auto ends = [&](std::string_view suffix) {
    // The size test comes first, as the subtraction would wrap for a name shorter than the suffix.
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // Case matters: y.JSON does not match. A file name that is not UTF-8 is passed over without a
  // word, while a table directory with such a name is an error.
  return valid_utf8(name) && (ends(".json.gz") || ends(".json"));
}

}  // namespace

// ---- discovery -------------------------------------------------------------------------

common::Result<std::vector<fs::path>> collect_data_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Err{fill("Failed to read {}: {}", {dir.string(), ec.message()})};
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Kept apart from ec, so an entry that cannot be examined is skipped without ending the
    // listing.
    std::error_code fec;
    if (!fs::is_regular_file(it->path(), fec)) continue;
    if (is_export_file_name(it->path().filename().string())) files.push_back(it->path());
  }
  // A failed increment can also leave the iterator at its end, so the error is looked at after the
  // loop too. Otherwise a listing cut short would pass as complete.
  if (ec) return Err{fill("Failed to read entry: {}", {ec.message()})};
  // Byte order, whatever order the system lists them in: B.json comes before a.json.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return files;
}

common::Result<std::vector<TableFiles>> discover_export_files(
    const fs::path& dir, const std::optional<std::vector<std::string>>& tables) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Err{fill(kNotADirectory, {dir.string()})};
  fs::directory_iterator it(dir, ec);
  if (ec) return Err{fill("Failed to read {}: {}", {dir.string(), ec.message()})};
  std::vector<TableFiles> found;
  bool export_layout = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    const fs::path& entry = it->path();
    if (!fs::is_directory(entry, dec) || !fs::is_directory(entry / "data", dec)) continue;
    std::string name = entry.filename().string();
    if (!valid_utf8(name)) return Err{fill("Invalid directory name: {}", {entry.string()})};
    // Set before the selection and the files are looked at: a table that is not selected or has no
    // files still marks the export layout and so rules out the flat fallback.
    export_layout = true;
    if (tables && std::find(tables->begin(), tables->end(), name) == tables->end()) continue;
    auto files = collect_data_files(entry / "data");
    if (!files) return Err{std::move(files).error()};
    if (!files->empty()) found.emplace_back(std::move(name), std::move(files).value());
  }
  if (ec) return Err{fill("Failed to read entry: {}", {ec.message()})};
  if (!export_layout) {
    auto files = collect_data_files(dir);
    if (!files) return Err{std::move(files).error()};
    if (!files->empty()) {
      // The file name of a path ending in a slash is empty, so exports/Orders/ is cut to
      // exports/Orders to give Orders. A path such as "." or the root gives no usable name and
      // becomes "default".
      std::string trimmed = dir.native();
      while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
      std::string name = fs::path(trimmed).filename().string();
      if (name.empty() || name == "." || name == ".." || name == "/" || !valid_utf8(name)) name = "default";
      found.emplace_back(std::move(name), std::move(files).value());
    }
  }
  std::sort(found.begin(), found.end(), [](const TableFiles& a, const TableFiles& b) { return a.first < b.first; });
  return found;
}

// ---- items and values ------------------------------------------------------------------

common::Result<Item> parse_dynamodb_item_with_depth(const Value& object, int depth) {
  // Each M or L on the way down adds one to the depth, but the test is made on entering a map. The
  // 33rd map below the item is refused, and so is a map inside 32 nested lists.
  if (depth > kMaxDepth)
    return Err{fill("nesting depth exceeds maximum of {} levels", {std::to_string(kMaxDepth)})};
  Item item;
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto v = parse_attribute_value_with_depth(it.value(), depth);
    // The first bad attribute gives up the whole item. Nested maps each add their name, as in:
    // attribute 'x': attribute 'y': N value must be a string.
    if (!v) return Err{fill("attribute '{}': {}", {it.key(), v.error()})};
    item.emplace_hint(item.end(), it.key(), std::move(v).value());
  }
  return item;
}

namespace {

// Shared by SS, NS and BS. bad_base64 is a fill template used just when base64 is set, so the
// other two pass an empty text. An empty array gives an empty set, and repeated elements are kept.
common::Result<AttributeValue::Strings> read_strings(const Value& data, const char* not_array,
                                                     const char* not_string, bool base64,
                                                     const char* bad_base64) {
  if (!data.is_array()) return Err{std::string(not_array)};
  AttributeValue::Strings out;
  out.reserve(data.size());
  for (const auto& e : data) {
    if (!e.is_string()) return Err{std::string(not_string)};
    if (!base64) {
      out.push_back(e.get<std::string>());
      continue;
    }
    auto bytes = common::encoding::decode(e.get_ref<const std::string&>());
    if (!bytes) return Err{fill(bad_base64, {bytes.error()})};
    out.push_back(std::move(bytes).value());
  }
  return out;
}

}  // namespace

common::Result<AttributeValue> parse_attribute_value_with_depth(const Value& value, int depth) {
  if (!value.is_object()) return Err{std::string(kExpectedTypedObject)};
  // Must come before the first member is read, since an empty object has none; it is reported as
  // "got 0".
  if (value.size() != 1)
    return Err{fill("expected exactly one type descriptor, got {}", {std::to_string(value.size())})};
  auto member = value.begin();
  const std::string& type = member.key();
  const Value& data = member.value();
  if (type == "S") {
    if (!data.is_string()) return Err{std::string("S value must be a string")};
    return AttributeValue::s(data.get<std::string>());
  }
  if (type == "N") {
    if (!data.is_string()) return Err{std::string("N value must be a string")};
    // The text is not checked to be a number, so "abc" passes.
    return AttributeValue::n(data.get<std::string>());
  }
  if (type == "B") {
    if (!data.is_string()) return Err{std::string("B value must be a base64 string")};
    auto bytes = common::encoding::decode(data.get_ref<const std::string&>());
    if (!bytes) return Err{fill("invalid base64 in B value: {}", {bytes.error()})};
    return AttributeValue::b(std::move(bytes).value());
  }
  if (type == "BOOL") {
    if (!data.is_boolean()) return Err{std::string("BOOL value must be a boolean")};
    return AttributeValue::boolean(data.get<bool>());
  }
  // The data is not looked at: false gives the same null as true.
  if (type == "NULL") return AttributeValue::null(true);
  if (type == "SS") {
    auto m = read_strings(data, "SS value must be an array", "SS elements must be strings", false, "");
    if (!m) return Err{std::move(m).error()};
    return AttributeValue::ss(std::move(m).value());
  }
  if (type == "NS") {
    auto m = read_strings(data, "NS value must be an array", "NS elements must be strings", false, "");
    if (!m) return Err{std::move(m).error()};
    return AttributeValue::ns(std::move(m).value());
  }
  if (type == "BS") {
    auto m = read_strings(data, "BS value must be an array", "BS elements must be base64 strings", true,
                          "invalid base64 in BS value: {}");
    if (!m) return Err{std::move(m).error()};
    return AttributeValue::bs(std::move(m).value());
  }
  if (type == "L") {
    if (!data.is_array()) return Err{std::string("L value must be an array")};
    AttributeValue::List list;
    list.reserve(data.size());
    for (const auto& e : data) {
      auto v = parse_attribute_value_with_depth(e, depth + 1);
      if (!v) return Err{std::move(v).error()};
      list.push_back(std::move(v).value());
    }
    return AttributeValue::l(std::move(list));
  }
  if (type == "M") {
    if (!data.is_object()) return Err{std::string("M value must be an object")};
    auto m = parse_dynamodb_item_with_depth(data, depth + 1);
    if (!m) return Err{std::move(m).error()};
    return AttributeValue::m(std::move(m).value());
  }
  return Err{fill("unknown type descriptor: '{}'", {type})};
}

// ---- reading a file --------------------------------------------------------------------

namespace {

// The problem of one line, or its item.
common::Result<Item> parse_line(std::string_view text) {
  auto parsed = common::json::parse(text);
  if (!parsed) return Err{"invalid JSON: " + parsed.error().to_string()};
  const Value& line = *parsed;
  if (!line.is_object()) return Err{std::string("expected JSON object")};
  auto item = line.find("Item");
  if (item == line.end()) return Err{std::string("missing 'Item' field in export line")};
  if (!item->is_object()) return Err{std::string("'Item' field is not an object")};
  return parse_dynamodb_item_with_depth(*item, 0);
}

}  // namespace

common::Result<FileReport> parse_export_file_streaming(const fs::path& path, const ItemHandler& handle) {
  return parse_export_file_streaming(path, handle, kMaxDecompressedBytes);
}

// handle runs during the call, before the next line is read. If the file fails later, items
// already handed over are not taken back, and the warnings gathered so far are lost with the
// report.
common::Result<FileReport> parse_export_file_streaming(const fs::path& path, const ItemHandler& handle,
                                                       std::uint64_t max_decompressed_bytes) {
  const std::string shown = path.string();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{fill("Failed to open {}: {}", {shown, os_error(errno)})};
  auto file = std::make_unique<FileSource>(fd);
  std::unique_ptr<Source> source;
  // The cap applies to .gz files; a plain file is read without one.
  if (path.extension() == ".gz") source = std::make_unique<GzipSource>(std::move(file), max_decompressed_bytes);
  else source = std::move(file);

  LineReader reader(*source);
  FileReport report;
  std::string line;
  line.reserve(kLineStart);
  std::uint64_t line_no = 0;
  for (;;) {
    std::uint64_t length = 0;
    auto more = reader.next(line, length);
    auto read_failure = [&](const std::string& why) {
      // line_no counts the lines finished, so the one being read is one further: a failure after
      // two good lines is reported at 3.
      return Err{fill("{}:{}: failed to read line: {}", {shown, std::to_string(line_no + 1), why})};
    };
    if (!more) return read_failure(more.error());
    if (!*more) return report;
    // An overlong line arrives empty, so its bytes are not tested and it stays a warning.
    if (length <= kMaxLineBytes && !valid_utf8(line)) return read_failure(std::string(text::kNotUtf8));
    // Counted ahead of the length and blank checks, so the numbers match the lines of the file.
    ++line_no;
    if (length > kMaxLineBytes) {
      report.warnings.push_back(fill("{}:{}: line exceeds maximum length of {} bytes ({} bytes)",
                                     {shown, std::to_string(line_no), std::to_string(kMaxLineBytes),
                                      std::to_string(length)}));
      ++report.skipped;
      continue;
    }
    std::string_view text = common::text::trim_ascii_space(line);
    if (text.empty()) continue;
    auto item = parse_line(text);
    if (!item) {
      report.warnings.push_back(fill("{}:{}: {}", {shown, std::to_string(line_no), item.error()}));
      ++report.skipped;
      continue;
    }
    handle(std::move(item).value());
  }
}

}  // namespace tessaloy::import::parser

/*
 * Turns a fatal signal, a terminate call or a direct request into a small JSON file. Installation
 * puts the folder path, spare random bytes and the previous handlers into globals, so the signal
 * path finds them ready. Both fatal paths go through record_once, whose flag lets the first one
 * write; terminate ends in an abort, and the SIGABRT handler then finds the flag set and just
 * passes the error on. write_crash_record shares the writer but neither reads nor sets that flag.
 */
#include "src/lib/crash_hook.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace quorvane::lib {

namespace {

constexpr std::size_t kMaxChars = 200;
constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kRecordMax = 4096;

constexpr const char* kTerminateLocation = "<terminate>:0";

// --- fixed-buffer text building, safe inside a signal handler -------------------------

struct Buf {
  char* data;
  std::size_t cap;
  std::size_t len = 0;
  bool overflow = false;

  // One byte of cap stays free for the terminator, so a buffer of 4096 holds at most 4095
  // characters. What does not fit is dropped and recorded in overflow, which callers that need the
  // whole text must check.
  void put(char c) {
    if (len + 1 < cap) {
      data[len++] = c;
    } else {
      overflow = true;
    }
  }
  void put(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(s[i]);
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void terminate() { data[len < cap ? len : cap - 1] = '\0'; }
};

void put_uint(Buf& b, unsigned long v) {
  char digits[24];
  int n = 0;
  // Digits come out lowest first and are emitted backwards below. The loop body runs once even for
  // 0, which gives "0".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) b.put(digits[--n]);
}

// The byte length of the first `max_chars` Unicode scalar values of `s` (UTF-8).
std::size_t prefix_of_chars(const char* s, std::size_t n, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls just
    // before a lead byte, so no character is split: for "a\xC3\xA9b" and a limit of 2 the result
    // is 3.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return i;
      ++chars;
    }
  }
  return n;
}

// A JSON string body as the project's writer escapes it.
void put_json_escaped(Buf& b, const char* s, std::size_t n) {
  static const char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': b.put("\\\"", 2); break;
      case '\\': b.put("\\\\", 2); break;
      case '\b': b.put("\\b", 2); break;
      case '\f': b.put("\\f", 2); break;
      case '\n': b.put("\\n", 2); break;
      case '\r': b.put("\\r", 2); break;
      case '\t': b.put("\\t", 2); break;
      default:
        if (c < 0x20) {
          b.put("\\u00", 4);
          b.put(hex[c >> 4]);
          b.put(hex[c & 0xF]);
        } else {
          b.put(static_cast<char>(c));
        }
    }
  }
}

void put_uuid_v4(Buf& b, const unsigned char raw_in[16]) {
  static const char hex[] = "0123456789abcdef";
  unsigned char raw[16];
  std::memcpy(raw, raw_in, 16);
  // Sets the version and variant bits of a random UUID: 0xFF in byte 6 becomes 0x4F, and 0xFF in
  // byte 8 becomes 0xBF.
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) b.put('-');
    b.put(hex[raw[i] >> 4]);
    b.put(hex[raw[i] & 0xF]);
  }
}

// Random bytes without allocation: the getrandom system call; when it cannot answer, the
// bytes prepared at install time mixed with the clock and the process id.
unsigned char g_spare_random[16];

void random_bytes(unsigned char out[16]) {
  std::size_t got = 0;
  while (got < 16) {
    // GRND_NONBLOCK makes the call fail rather than wait when the kernel has no randomness ready.
    // A short answer is continued where it ended.
    ssize_t n = getrandom(out + got, 16 - got, GRND_NONBLOCK);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 16) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  std::uint64_t mix = static_cast<std::uint64_t>(ts.tv_nsec) ^
                      (static_cast<std::uint64_t>(ts.tv_sec) << 20) ^
                      (static_cast<std::uint64_t>(getpid()) << 40);
  // The eight bytes of mix are used twice, for bytes 0 to 7 and again for 8 to 15, and overwrite
  // whatever the loop above had filled.
  for (int i = 0; i < 16; ++i) {
    out[i] = static_cast<unsigned char>(g_spare_random[i] ^ (mix >> ((i % 8) * 8)));
  }
}

// Creates `dir` and its missing parents with mkdir only.
bool make_dirs(const char* dir, std::size_t len) {
  char path[kPathMax];
  if (len == 0 || len >= sizeof path) return false;
  std::memcpy(path, dir, len);
  path[len] = '\0';
  // Starting at 1 keeps the leading slash of an absolute path from being cut to an empty name. For
  // "/a/b" this makes "/a" and then "/a/b".
  for (std::size_t i = 1; i <= len; ++i) {
    if (i == len || path[i] == '/') {
      char saved = path[i];
      path[i] = '\0';
      if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
      path[i] = saved;
    }
  }
  // EEXIST is also what mkdir answers when a plain file has the name, so the end result must be
  // checked to be a directory.
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The record writer shared by the signal path and `write_crash_record`: no allocation.
void write_record_raw(const char* crash_dir, std::size_t dir_len, const char* category,
                      std::size_t category_len, const char* location, std::size_t location_len) {
  if (!make_dirs(crash_dir, dir_len)) return;

  char path_mem[kPathMax];
  Buf path{path_mem, sizeof path_mem};
  path.put(crash_dir, dir_len);
  path.put('/');
  unsigned char raw[16];
  random_bytes(raw);
  put_uuid_v4(path, raw);
  path.put(".json");
  // A cut path would name a different file, so nothing is written.
  if (path.overflow) return;
  path.terminate();

  char rec_mem[kRecordMax];
  Buf rec{rec_mem, sizeof rec_mem};
  rec.put("{\"error_category\":\"");
  // The cut comes before the escaping, so the limit counts source characters and cannot split an
  // escape. In valid UTF-8, 200 characters escape to at most 1200 bytes (six per control
  // character), so both texts fit into the record buffer.
  put_json_escaped(rec, category, prefix_of_chars(category, category_len, kMaxChars));
  rec.put("\",\"location\":\"");
  put_json_escaped(rec, location, prefix_of_chars(location, location_len, kMaxChars));
  rec.put("\"}");
  if (rec.overflow) return;

  // O_EXCL refuses a name that exists, so an earlier record is not overwritten.
  int fd = open(path_mem, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  // A short write goes on with the remaining bytes, and an interrupted one is retried.
  while (done < rec.len) {
    ssize_t n = write(fd, rec_mem + done, rec.len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// --- installed state ---------------------------------------------------------------------

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Must keep the order of kSignals: one index serves both arrays and g_previous.
constexpr const char* kSignalNames[] = {"SIGSEGV", "SIGABRT", "SIGBUS", "SIGFPE", "SIGILL"};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

std::atomic<bool> g_installed{false};
std::atomic<bool> g_recorded{false};
char g_crash_dir[kPathMax];
std::size_t g_crash_dir_len = 0;
struct sigaction g_previous[kSignalCount];
std::terminate_handler g_previous_terminate = nullptr;

std::atomic<const char*> g_panic_file{nullptr};
std::atomic<int> g_panic_line{0};

void record_once(const char* location, std::size_t location_len) {
  // The exchange lets a single caller through even when two threads fail at once. As the flag is
  // set before the writing, a fault inside the writer does not start a second record.
  if (g_recorded.exchange(true)) return;
  write_record_raw(g_crash_dir, g_crash_dir_len, kPanicCategory, std::strlen(kPanicCategory),
                   location, location_len);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  // The calls below may change errno, and the interrupted code may go on when this handler
  // returns.
  const int saved_errno = errno;
  int index = 0;
  while (index < kSignalCount && kSignals[index] != sig) ++index;
  if (index == kSignalCount) return;

  char loc_mem[kPathMax];
  Buf loc{loc_mem, sizeof loc_mem};
  const char* file = g_panic_file.load();
  if (file != nullptr) {
    loc.put(file);
    loc.put(':');
    put_uint(loc, static_cast<unsigned long>(g_panic_line.load()));
  } else {
    loc.put("<signal ");
    loc.put(kSignalNames[index]);
    loc.put(">:0");
  }
  record_once(loc_mem, loc.len);

  // Pass the error on to the handler that was there before.
  const struct sigaction& prev = g_previous[index];
  // SA_SIGINFO tells which of the two handler members is valid; they may share storage, so the
  // flag is tested before either is used.
  if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
    prev.sa_sigaction(sig, info, context);
  } else if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler != SIG_DFL &&
             prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
    prev.sa_handler(sig);
  } else {
    // Default or ignore: put it back and let the signal take its course. A fault repeats
    // on return; a raised signal is raised again and is delivered once this handler ends.
    sigaction(sig, &prev, nullptr);
    // A si_code of zero or less marks a signal sent by a process, for example through raise, which
    // would not come again by itself.
    if (info == nullptr || info->si_code <= 0) raise(sig);
  }
  errno = saved_errno;
}

void on_terminate() {
  record_once(kTerminateLocation, std::strlen(kTerminateLocation));
  if (g_previous_terminate != nullptr) g_previous_terminate();
  // Reached when there was no previous handler or when it returned.
  std::abort();
}

}  // namespace

bool install_crash_hook(const std::filesystem::path& data_dir) {
  if (g_installed.exchange(true)) return false;
  const std::string dir = (data_dir / kCrashFolder).string();
  // With a longer path the stored length stays 0, which make_dirs refuses: the handlers are still
  // installed and pass errors on, but write no record.
  if (dir.size() < sizeof g_crash_dir) {
    std::memcpy(g_crash_dir, dir.data(), dir.size());
    g_crash_dir[dir.size()] = '\0';
    g_crash_dir_len = dir.size();
  }
  // Filled before the handlers go in, since a signal may need these bytes from then on.
  random_bytes(g_spare_random);

  // A stack of its own for the handler, so an overflow of this thread's stack still writes
  // its record.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);

  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction sa{};
    sa.sa_sigaction = &on_fatal_signal;
    // SA_ONSTACK selects the alternate stack, which sigaltstack sets for the calling thread alone;
    // a thread without one runs the handler on its normal stack.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &g_previous[i]);
  }
  g_previous_terminate = std::set_terminate(&on_terminate);
  return true;
}

void write_crash_record(const std::filesystem::path& data_dir, std::string_view error_category,
                        std::string_view location) {
  const std::string dir = (data_dir / kCrashFolder).string();
  write_record_raw(dir.data(), dir.size(), error_category.data(), error_category.size(),
                   location.data(), location.size());
}

void panic_at(const char* file, int line) {
  // The line is stored before the file because the handler takes a non-null file as the sign that
  // both are set.
  g_panic_line.store(line);
  g_panic_file.store(file);
  std::abort();
}

}  // namespace quorvane::lib

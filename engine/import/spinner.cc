/*
 * Draws a progress line that is rewritten in place until an end line is printed. The constructor
 * and tick call draw, which combines the current frame, the time since construction and the stored
 * message; set_message only stores, so its text appears at the next draw. The first finish or
 * abandon sets done_, and later draws print nothing.
 */
#include "engine/import/spinner.h"

#include <unistd.h>

#include <array>
#include <string_view>

namespace tessaloy::import {
namespace {
// "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏", one frame each.
constexpr std::array<std::string_view, 10> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kReset = "\x1b[0m";
// Erases the whole line, so a shorter message leaves no remains of a longer one.
constexpr const char* kClearLine = "\r\x1b[2K";
}  // namespace

Spinner::Spinner(std::FILE* out, bool terminal, std::string message)
    : out_(out), terminal_(terminal), message_(std::move(message)), start_(std::chrono::steady_clock::now()) {
  draw(false);
}

Spinner Spinner::on_stderr(std::string message) { return Spinner(stderr, ::isatty(STDERR_FILENO) == 1, std::move(message)); }

void Spinner::set_message(std::string message) { message_ = std::move(message); }

void Spinner::tick() {
  frame_ = (frame_ + 1) % kFrames.size();
  draw(false);
}

void Spinner::finish_with_message(std::string message) {
  message_ = std::move(message);
  draw(true);
}

void Spinner::abandon_with_message(std::string message) {
  message_ = std::move(message);
  draw(true);
}

void Spinner::draw(bool final_line) {
  if (done_) return;
  if (!terminal_) {
    if (final_line) std::fprintf(out_, "%s\n", message_.c_str());
  } else {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
    // The precision counts bytes, hence the frame's size. For 3725 seconds the time reads
    // 01:02:05.
    std::fprintf(out_, "%s%s%.*s%s [%02lld:%02lld:%02lld] %s%s", kClearLine, kGreen,
                 static_cast<int>(kFrames[frame_].size()), kFrames[frame_].data(), kReset,
                 static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                 static_cast<long long>(secs % 60), message_.c_str(), final_line ? "\n" : "");
  }
  std::fflush(out_);
  done_ = final_line;
}

}  // namespace tessaloy::import

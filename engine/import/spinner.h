// A terminal progress spinner for one table on standard error: a green frame, the elapsed
// time as [hh:mm:ss] and a message, redrawn only when the importer ticks it. When standard
// error is not a terminal nothing is drawn until the end line. Used by one thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace tessaloy::import {

class Spinner {
 public:
  // `out` is written to; `terminal` says whether frames are drawn.
  Spinner(std::FILE* out, bool terminal, std::string message);
  // A spinner on standard error, drawing frames when it is a terminal.
  static Spinner on_stderr(std::string message);

  void set_message(std::string message);
  // Advances one frame and redraws.
  void tick();
  // Ends with the line drawn for good.
  void finish_with_message(std::string message);
  void abandon_with_message(std::string message);

 private:
  void draw(bool final_line);
  std::FILE* out_;
  bool terminal_;
  std::string message_;
  std::size_t frame_ = 0;
  std::chrono::steady_clock::time_point start_;
  bool done_ = false;
};

}  // namespace tessaloy::import

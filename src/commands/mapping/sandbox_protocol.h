// What the mapping command and its sandbox child say to each other over one socket.
//
// Parent to child, then the parent shuts its side for writing:
//   "{source length in bytes}\n{source}" then each row's compact JSON on a line of its own.
// Child to parent, one message a line, in this order:
//   "L {data limit}"                 the address-space limit the child set on itself
//   "S m {i}" / "S f {i}"           a MapRows / FilterRows step for row i begins
//   "E {JSON string}"               one error line
//   "R {compact JSON}" / "I"       the current map step's row: a new one, or the input kept
//   "D {i}"                         FilterRows dropped mapped row i
//   "Z done" / "Z map-stopped" / "Z filter-stopped"   the run ended (a stop: time limit)
//   "X {JSON string}"               the whole command fails with this text
// A child that ends without "Z" or "X" died in the step of its last "S" line.
#pragma once

namespace quorvane::commands::mapping::protocol {

inline constexpr const char* kSandboxProgram = "quorvane-mapping-sandbox";

inline constexpr char kLimit = 'L';
inline constexpr char kStep = 'S';
inline constexpr char kError = 'E';
inline constexpr char kRow = 'R';
inline constexpr char kInputKept = 'I';
inline constexpr char kDropped = 'D';
inline constexpr char kEnd = 'Z';
inline constexpr char kFailed = 'X';

inline constexpr char kMapPhase = 'm';
inline constexpr char kFilterPhase = 'f';

inline constexpr const char* kEndDone = "done";
inline constexpr const char* kEndMapStopped = "map-stopped";
inline constexpr const char* kEndFilterStopped = "filter-stopped";

}  // namespace quorvane::commands::mapping::protocol

// Reading the expression tests' case files (testdata/*.txt): where they are, and the escapes
// their texts use. For tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloy::expressions::case_files {

// The file `name` in engine/expressions/testdata: through QUORVANE_SOURCE_DIR when ctest runs
// the tests, else the source folder the binary was built from.
inline std::filesystem::path case_file(std::string_view name) {
  const char* dir = std::getenv("QUORVANE_SOURCE_DIR");
  const std::filesystem::path root =
      dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path(QUORVANE_BUILT_FROM);
  return root / "engine/expressions/testdata" / name;
}

// A case text with its escapes read: \xHH is that byte, \\ a backslash; any other byte
// stands as written.
inline std::string read_case_escapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One case of a case file: the line it starts on, its keyword, its text (escapes read) and
// the outcome line after it as written.
struct Case {
  int line = 0;
  std::string keyword;
  std::string text;
  std::string outcome;
};

// The cases of the file `name`: lines "KEYWORD TEXT", each followed by its outcome line;
// blank lines and lines beginning with '#' are skipped. A file that does not open, holds no
// case or ends after a case's first line fails the calling test.
inline std::vector<Case> read_cases(std::string_view name) {
  const std::filesystem::path file = case_file(name);
  std::ifstream in(file);
  std::vector<Case> cases;
  if (!in) {
    ADD_FAILURE() << "cannot open " << file;
    return cases;
  }
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (line.empty() || line.starts_with('#')) continue;
    Case c;
    c.line = line_number;
    const std::size_t blank = line.find(' ');
    c.keyword = line.substr(0, blank);
    if (blank != std::string::npos) c.text = read_case_escapes(std::string_view(line).substr(blank + 1));
    if (!std::getline(in, c.outcome)) {
      ADD_FAILURE() << file << " line " << line_number << ": no outcome follows";
      break;
    }
    ++line_number;
    cases.push_back(std::move(c));
  }
  if (cases.empty()) ADD_FAILURE() << file << " holds no case";
  return cases;
}

}  // namespace tessaloy::expressions::case_files

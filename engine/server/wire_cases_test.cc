// Wire cases kept as data: each file in testdata/wire_cases holds a list of cases, a
// request (after the set-up requests it needs) and the exact answer a client gets for it.
// Every case runs on its own in-memory database through the router, the door the server
// itself uses, so it holds whatever the layers behind that door become.
//
// A file is a list of cases, or {"setup": [requests], "then": [checks], "cases": [...]}
// when every case starts from the same tables and leaves them as the checks say. A case:
//   {"name": "MissingMembers",              letters, digits and _ only: the test's name
//    "setup": [{"target": "CreateTable", "body": "..."}],   each must answer 200
//    "request": {"target": "PutItem", "body": "{}"},
//    "expect": {"status": 400, "type": "com.amazon.coral.validate#ValidationException",
//               "message": "..."},          or {"status": 200, "body": "..."}
//    "then": [{"target": "GetItem", "body": "...", "expect": {...}}]}   checks run after it
// A request body is a text, sent byte for byte, where a case needs a member twice, a given
// column, an order of members or trailing bytes; else a JSON value, sent compact with its
// members in byte order. An expected "body" is a text compared byte for byte; "type" and
// "message" are the members of the error body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "engine/server/router.h"

namespace tessaloy::server {
namespace {

namespace fs = std::filesystem;
using common::json::Value;

struct WireCase {
  std::string name;  // file stem and case name: "put_item_MissingMembers"
  std::string file;
  Value data;            // the case as written
  std::string problem;   // why the case file could not be read, if it could not
};

// gtest names a failing case by this, not by the bytes of the value.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

// The case folder: through QUORVANE_SOURCE_DIR when ctest runs the tests, else the source
// folder the binary was built from (test discovery and runs by hand).
fs::path case_folder() {
  const char* dir = std::getenv("QUORVANE_SOURCE_DIR");
  fs::path root = dir != nullptr ? fs::path(dir) : fs::path(QUORVANE_BUILT_FROM);
  return root / "engine/server/testdata/wire_cases";
}

bool valid_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_';
  });
}

// An answer checked by its status alone would pass for any text.
bool checked(const Value& step) {
  return step.is_object() && step.contains("expect") && step["expect"].is_object() &&
         (step["expect"].contains("body") || step["expect"].contains("type"));
}

std::vector<WireCase> load_cases() {
  std::vector<WireCase> out;
  const fs::path folder = case_folder();
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    out.push_back({"no_case_files", folder.string(), {}, "no case files in " + folder.string()});
    return out;
  }
  for (const auto& file : files) {
    const std::string stem = file.stem().string();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // A list of cases, or an object whose set-up runs before each case's own and whose
    // checks run after each case's own.
    Value read = Value::parse(text.str(), nullptr, false);
    Value shared_setup = Value::array();
    Value shared_then = Value::array();
    Value cases = read;
    if (read.is_object() && read.contains("cases")) {
      cases = read["cases"];
      if (read.contains("setup")) shared_setup = read["setup"];
      if (read.contains("then")) shared_then = read["then"];
    }
    if (!cases.is_array() || !shared_setup.is_array() || !shared_then.is_array()) {
      out.push_back({stem + "_unreadable", file.string(), {}, "neither a list of cases nor {setup, then, cases}"});
      continue;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Value c = cases[i];
      std::string name = c.is_object() && c.contains("name") && c["name"].is_string() ? c["name"].get<std::string>() : "";
      if (!valid_name(name)) {
        out.push_back({stem + "_case_" + std::to_string(i), file.string(), {}, "a case without a valid name"});
        continue;
      }
      Value setup = shared_setup;
      if (c.contains("setup")) setup.insert(setup.end(), c["setup"].begin(), c["setup"].end());
      c["setup"] = std::move(setup);
      Value then = shared_then;
      if (c.contains("then")) then.insert(then.end(), c["then"].begin(), c["then"].end());
      c["then"] = std::move(then);
      if (!checked(c) || !std::all_of(c["then"].begin(), c["then"].end(), checked)) {
        out.push_back({stem + "_" + name, file.string(), {}, "an expect without a body or a type"});
        continue;
      }
      out.push_back({stem + "_" + name, file.string(), std::move(c), ""});
    }
  }
  return out;
}

Request wire_request(const Value& request) {
  Request r{http::verb::post, "/", 11};
  r.set(http::field::host, "127.0.0.1:8000");
  r.set(http::field::content_type, "application/x-amz-json-1.0");
  r.set(http::field::authorization, "AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/dynamodb/aws4_request, "
                                     "SignedHeaders=host;x-amz-date, Signature=abc");
  r.set("x-amz-date", "20240101T000000Z");
  r.set("x-amz-target", "DynamoDB_20120810." + request.at("target").get<std::string>());
  const Value& body = request.at("body");
  r.body() = body.is_string() ? body.get<std::string>() : body.dump();
  r.prepare_payload();
  return r;
}

void expect_answer(const Response& res, const Value& expect) {
  EXPECT_EQ(res.result_int(), expect.at("status").get<unsigned>()) << res.body();
  if (expect.contains("body")) EXPECT_EQ(res.body(), expect.at("body").get<std::string>());
  if (expect.contains("type") || expect.contains("message")) {
    Value body = Value::parse(res.body(), nullptr, false);
    ASSERT_TRUE(body.is_object()) << res.body();
    if (expect.contains("type")) EXPECT_EQ(body.value("__type", ""), expect.at("type"));
    if (expect.contains("message")) {
      ASSERT_TRUE(body.contains("message")) << res.body();
      EXPECT_EQ(body.at("message"), expect.at("message"));
    }
  }
}

class WireCases : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireCases, AnswerAsWritten) {
  const WireCase& c = GetParam();
  ASSERT_TRUE(c.problem.empty()) << c.file << ": " << c.problem;
  Router router(Database::memory().value());
  for (const Value& step : c.data.at("setup")) {
    Response res = router.handle(wire_request(step));
    ASSERT_EQ(res.result_int(), 200u) << "set-up " << step.dump() << " answered " << res.body();
  }
  expect_answer(router.handle(wire_request(c.data.at("request"))), c.data.at("expect"));
  for (const Value& step : c.data.at("then")) {
    SCOPED_TRACE("then " + step.at("target").get<std::string>() + " " + step.at("body").dump());
    expect_answer(router.handle(wire_request(step)), step.at("expect"));
  }
}

INSTANTIATE_TEST_SUITE_P(Data, WireCases, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<WireCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tessaloy::server

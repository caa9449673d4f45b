// grellon: seeds "test-table" on a local DynamoDB-compatible endpoint. Arguments are ignored;
// DYNAMODB_LOCAL_ENDPOINT or LOCAL_DYNAMO choose the endpoint.
#include <iostream>
#include <system_error>
#include <thread>

#include "src/bin/grellon/seed.h"

namespace {
constexpr const char* kRuntimeFailure = "Failed building the Runtime";
}

int main() {
  int status = 1;
  // The body runs on a worker of its own, awaiting each request and pause in turn; a
  // worker that cannot be started is the one failure before any step of the run.
  try {
    std::thread body([&status] {
      status = quorvane::grellon::run(quorvane::grellon::process_env, std::cout, std::cerr, {},
                                      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    });
    body.join();
  } catch (const std::system_error& e) {
    std::cerr << kRuntimeFailure << ": " << e.what() << "\n";
    return 101;
  }
  return status;
}

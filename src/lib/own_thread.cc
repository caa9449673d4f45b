/*
 * Runs a function on a new pthread with a requested stack size and hands its status back to the
 * caller. The job record lives on the caller's stack, which works because the caller joins the
 * thread before reading the result or returning.
 */
#include "src/lib/own_thread.h"

#include <pthread.h>

#include <exception>
#include <string>

#include "src/lib/os_error.h"

namespace quorvane::lib {

namespace {

struct ThreadJob {
  const std::function<common::Status()>* fn;
  common::Status result;
};

void* run_thread_job(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // An exception leaving a thread's start function would end the process, so each one is turned
  // into an error status here.
  try {
    job->result = (*job->fn)();
  } catch (const std::exception& e) {
    job->result = common::Err{std::string(e.what())};
  } catch (...) {
    job->result = common::Err{std::string("unknown failure")};
  }
  return nullptr;
}

}  // namespace

common::Status run_on_own_thread(std::size_t stack_bytes,
                                 const std::function<common::Status()>& fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return common::Err{os_error_text(rc)};
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
    pthread_attr_destroy(&attr);
    return common::Err{os_error_text(rc)};
  }
  ThreadJob job{&fn, {}};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &run_thread_job, &job);
  // The attributes matter only while the thread is being created, so they are released before
  // either outcome is handled.
  pthread_attr_destroy(&attr);
  if (rc != 0) return common::Err{os_error_text(rc)};
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace quorvane::lib

/*
 * Keeps the runtime, the start-up observer and the application together in one object that the
 * shell drives as a Program.
 */
#include "src/shell/program_wiring.h"

#include "src/app/startup.h"
#include "src/lib/runtime.h"

namespace quorvane::shell {

namespace {

class StartedProgram : public Program {
 public:
  lib::CommandSink& commands() override { return app_->dispatcher(); }
  void main_window_closed() override { app::close_with_main_window(*app_); }
  // The steps run once, however often this is called; after a failed start-up app_ is still null
  // and the destructor's call does nothing.
  void exit() override {
    if (exited_ || !app_) return;
    exited_ = true;
    app::on_exit(*app_);
    // The runtime's tasks use the services: stop it before they go away.
    runtime_.stop();
  }
  ~StartedProgram() override { exit(); }

  // Declared before app_, so destroyed after it.
  lib::Runtime runtime_;
  app::StartupObserver observer_;
  std::unique_ptr<app::App> app_;
  bool exited_ = false;
};

}  // namespace

common::Result<std::unique_ptr<Program>> start_program(lib::ShellHost& shell) {
  // Created before setup, which is given its members; being on the heap, they keep their addresses
  // when ownership moves.
  auto program = std::make_unique<StartedProgram>();
  auto app = app::setup(shell, program->runtime_, program->observer_, {});
  if (!app) return common::Err{std::move(app).error()};
  program->app_ = std::move(*app);
  return std::unique_ptr<Program>(std::move(program));
}

}  // namespace quorvane::shell

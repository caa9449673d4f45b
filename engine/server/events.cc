/*
 * Keeps one process-wide event callback behind a mutex, with an atomic flag in front so that
 * emitting takes no lock while none is installed.
 */
#include "engine/server/events.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace tessaloy::server {

namespace {

std::atomic<bool> g_enabled{false};
std::mutex g_mu;
std::shared_ptr<const EventReceiver> g_receiver;

}  // namespace

void set_event_receiver(EventReceiver receiver) {
  std::lock_guard lock(g_mu);
  if (receiver) {
    g_receiver = std::make_shared<const EventReceiver>(std::move(receiver));
    g_enabled.store(true, std::memory_order_release);
  } else {
    g_receiver.reset();
    g_enabled.store(false, std::memory_order_release);
  }
}

bool events_enabled() { return g_enabled.load(std::memory_order_acquire); }

void emit_event(const Event& event) {
  if (!events_enabled()) return;
  // The local copy keeps the receiver alive through the call, which runs unlocked so that a
  // receiver may itself replace the installed one.
  std::shared_ptr<const EventReceiver> receiver;
  {
    std::lock_guard lock(g_mu);
    receiver = g_receiver;
  }
  if (receiver) (*receiver)(event);
}

}  // namespace tessaloy::server

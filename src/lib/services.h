// Managed services: the one instance of each shared service, created at start-up and kept
// by its type where the program is put together. Command handlers never look them up: each
// area's register function names the services it needs as parameters, and `Registration`
// hands them over once, when the command table is filled.
//
//   services.put(std::make_shared<SessionMetrics>());
//   SessionMetrics* m = services.find<SessionMetrics>();   // nullptr when not registered
//
//   Registration r(table, services);
//   r.add(&history::register_history_commands);  // (CommandTable&, HistoryDb&, SessionMetrics&)
//   QV_TRY(r.status());                          // names the first service that was missing
//
// A register function takes a service by reference, or as a std::shared_ptr when a task it
// starts may still use the service after the call that started it has answered.
//
// Thread safety: `put` and `find` may be called from any thread; a registered service is
// never replaced or removed, so the pointer `find` gives stays valid for the registry's life.
// A registration runs on one thread, before the table goes to the dispatcher.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "common/result.h"
#include "src/lib/dispatcher.h"

namespace quorvane::lib {

class Services {
 public:
  // Registers `service` under its type. A second registration of the same type is refused
  // (false): each service is created once.
  template <class T>
  bool put(std::shared_ptr<T> service) {
    std::lock_guard lock(mu_);
    return entries_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(service)))
        .second;
  }

  template <class T>
  T* find() const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  std::shared_ptr<T> shared() const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  bool has() const {
    return find<T>() != nullptr;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> entries_;
};

// How a register function's parameter receives its service: `S&` as a reference to it,
// `std::shared_ptr<S>` as a share of it.
template <class P>
struct ServiceParameter;
template <class S>
struct ServiceParameter<S&> {
  using Service = std::remove_const_t<S>;
  static S& pass(const std::shared_ptr<Service>& service) { return *service; }
};
template <class S>
struct ServiceParameter<std::shared_ptr<S>> {
  using Service = std::remove_const_t<S>;
  static std::shared_ptr<S> pass(const std::shared_ptr<Service>& service) { return service; }
};

// Fills a command table area by area, each with the services its register function names.
class Registration {
 public:
  Registration(CommandTable& table, const Services& services) : table_(table), services_(services) {}

  // Registers the area when every service it names is there; otherwise the area is left out
  // and the first missing service is kept for `status` (false).
  template <class... P>
  bool add(void (*register_area)(CommandTable&, P...)) {
    std::tuple<std::shared_ptr<typename ServiceParameter<P>::Service>...> found{
        services_.shared<typename ServiceParameter<P>::Service>()...};
    bool complete = std::apply([](const auto&... s) { return (true && ... && (s != nullptr)); }, found);
    if (!complete) {
      (note_if_missing<typename ServiceParameter<P>::Service>(), ...);
      return false;
    }
    std::apply([&](const auto&... s) { register_area(table_, ServiceParameter<P>::pass(s)...); }, found);
    return true;
  }

  // Every area registered, or "service {type} is not available" for the first that was not.
  common::Status status() const {
    if (missing_.empty()) return {};
    return common::Err{"service " + missing_ + " is not available"};
  }

 private:
  template <class T>
  void note_if_missing() {
    if (missing_.empty() && services_.find<T>() == nullptr) {
      missing_ = boost::core::demangle(typeid(T).name());
    }
  }

  CommandTable& table_;
  const Services& services_;
  std::string missing_;
};

}  // namespace quorvane::lib

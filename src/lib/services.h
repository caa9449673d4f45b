// Managed services: the one instance of each shared service, created at start-up and handed
// to the command handlers that name it, looked up by its type.
//
//   services.put(std::make_shared<SessionMetrics>());
//   SessionMetrics* m = services.find<SessionMetrics>();   // nullptr when not registered
//
// Thread safety: `put` and `find` may be called from any thread; a registered service is
// never replaced or removed, so the pointer `find` gives stays valid for the registry's life.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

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

}  // namespace quorvane::lib

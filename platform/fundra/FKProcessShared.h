// Process-wide objects that live until the process ends: work still running on other threads
// while the process exits (a queue's last block, a logger's save) may reach them after static
// destructors have run, so they are never destroyed.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <utility>

// An object kept in place and never destroyed (for globals and function-local statics).
template <class T>
class FKNoDestroy {
  public:
    template <class... A>
    explicit FKNoDestroy(A&&... a) {
        new (storage_) T(std::forward<A>(a)...);
    }
    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

// A shared object made once for the process and never destroyed.
template <class T, class... Args>
const std::shared_ptr<T>& FKMakeProcessShared(Args&&... args) {
    return *new std::shared_ptr<T>(std::make_shared<T>(std::forward<Args>(args)...));
}

// A process-wide object that tests may replace: first a `Default`, made on first use; set() puts
// another in its place, and set(nullptr) a new `Default`. Kept in a never-destroyed holder
// (`static FKNoDestroy<FKReplaceableShared<Base, Default>>`), so a caller still running while the
// process exits finds it.
template <class Base, class Default>
class FKReplaceableShared {
  public:
    std::shared_ptr<Base> get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return object_;
    }
    void set(std::shared_ptr<Base> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        object_ = object ? std::move(object) : std::make_shared<Default>();
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<Base> object_ = std::make_shared<Default>();
};

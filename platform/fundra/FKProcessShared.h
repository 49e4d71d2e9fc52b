// Process-wide objects that live until the process ends: work still running on other threads
// while the process exits (a queue's last block, a logger's save) may reach them after static
// destructors have run, so they are never destroyed.
#pragma once

#include <memory>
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

// Process-wide shared objects that live until the process ends: work still running on other
// threads while the process exits (a queue's last block, a logger's save) may reach them after
// static destructors have run, so they are never destroyed.
#pragma once

#include <memory>
#include <utility>

template <class T, class... Args>
const std::shared_ptr<T>& FKMakeProcessShared(Args&&... args) {
    return *new std::shared_ptr<T>(std::make_shared<T>(std::forward<Args>(args)...));
}

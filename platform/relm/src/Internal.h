// Pieces shared by the sources of the message service; not part of its interface.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <utility>

#include "fundra/FKProcessShared.h"
#include "relm/Queue.h"
#include "relm/ServicePaths.h"

namespace relm {

// A process-wide object that is never destroyed: the socket thread and queue workers may still
// use it while the process exits.
template <class T>
using Immortal = FKNoDestroy<T>;

// Runs work on queue (the default delivery queue when queue is null).
void queueAsync(const relm_queue_t& queue, std::function<void()> work);
const relm_queue_t& defaultQueue();

enum class LogLevel { Debug, Info, Default, Error, Fault };
void log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A listening socket handed over for the service, or -1 (each is handed out once).
int takeInheritedListener(const std::string& name);

}  // namespace relm

// Tells cheaply whether a file may have changed since it was last looked at, in place of a
// `stat` of it per look: one inotify watch per directory for the whole process, read without
// blocking when asked. The kernel queues a change's event before the call that made it returns,
// so a change made before the question, by any process, is always seen.
#pragma once

#include <cstdint>
#include <string>

class FKFileChanges {
  public:
    // A number that moves whenever the file at `path` may have changed: written, created,
    // replaced, removed, or its directory moved or removed. 0 when the directory cannot be
    // watched (missing, out of watches): then every answer counts as a change. A number also
    // moves once it is 100 ms old, so that what the watch cannot see (a parent directory moved
    // and another put in its place) is seen within that time.
    static uint64_t stamp(const std::string& path);

    // One call's questions, asked on one thread while a scope lives, read the watch once, at
    // the first of them: they see every change made before the call began (a change made while
    // it runs, the next call sees).
    class CallScope {
      public:
        CallScope();
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;
    };
};

/*
 * Moves the task into an asynchronous dispatch, so the caller does not wait.
 */
#include "Async.h"

void HXRunTask(std::function<void()> task) {
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), std::move(task));
}

/*
 * Builds the indexer host in two steps, construction and then start-up, because start-up hands out
 * shared_from_this(), which needs an owning shared_ptr. Start-up creates the queues, registers the
 * host as delegate of the indexer and of the signal handler, and only then activates the index
 * queue and starts the indexer. After that, signals, memory pressure and forwarded messages pass
 * through the host to the indexer.
 */
#include "GLXIndexer.h"

#include <new>

#include "fundra/FKFileManager.h"
#include "system/Log.h"

namespace {
constexpr const char* kIndexQueueLabel = "com.korvane.glimora.index";
}

std::shared_ptr<GLXIndexer> GLXIndexer::make() {
    std::shared_ptr<GLXIndexer> indexer;
    try {
        indexer = std::make_shared<GLXIndexer>(Token{});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    indexer->initialise();
    return indexer;
}

void GLXIndexer::initialise() {
    dispatch_queue_attr_t background = dispatch_queue_attr_make_with_qos_class(
        dispatch_queue_attr_make_with_autorelease_frequency(
            DISPATCH_QUEUE_SERIAL, DISPATCH_AUTORELEASE_FREQUENCY_WORK_ITEM),
        QOS_CLASS_BACKGROUND, 0);
    // Created inactive, so blocks submitted during start-up wait until dispatch_activate near the
    // end of this method.
    indexQueue_ = dispatch_queue_create(
        kIndexQueueLabel, dispatch_queue_attr_make_initially_inactive(
                              dispatch_queue_attr_make_with_overcommit(background, true)));
    notificationQueue_ = dispatch_queue_create("com.korvane.glimora.locknotification", background);
    firstUnlockQueue_ = dispatch_queue_create_with_target(
        "com.korvane.glimora.index.firstUnlock",
        dispatch_queue_attr_make_initially_inactive(
            dispatch_queue_attr_make_with_autorelease_frequency(
                DISPATCH_QUEUE_SERIAL, DISPATCH_AUTORELEASE_FREQUENCY_WORK_ITEM)),
        indexQueue_);

    GMCoreGlimoraIndexer::setIndexerDelegate(shared_from_this());
    // Blocks on this queue still wait after this call, since it targets the index queue, which is
    // not active yet.
    dispatch_activate(firstUnlockQueue_);

    // Set before start(), so both first-unlock questions already answer true when the indexer
    // runs.
    deviceFirstUnlockedInVTB_ = true;
    indexer_ = GMCoreGlimoraIndexer::sharedInstance();

    GDSignalHandler::setDelegate(shared_from_this(), kMemoryStatusFlags);
    GDSignalHandler::setupHandlers();

    os_log_info(logForGSLogCategoryIndex(), "Activating \"%s\" queue", "com.korvane.glimora.index");
    dispatch_activate(indexQueue_);
    indexer_->start();
}

void GLXIndexer::didReceiveSignal(int signal) {
    // 1 is SIGHUP and 15 is SIGTERM; other signals are ignored.
    if (signal == 1)
        GMCoreGlimoraIndexer::sync();
    else if (signal == 15)
        GMCoreGlimoraIndexer::shutdown();
}

void GLXIndexer::didReceiveMemoryPressureNotification(uint64_t status) {
    GMCoreGlimoraIndexer::setMemoryPressureStatus(status);
    // Status 1 is only recorded, while 4, for example, is recorded and then passed to shrink(4).
    if (status != 1) GMCoreGlimoraIndexer::shrink(status);
}

void GLXIndexer::shutdown() {
    GMCoreGlimoraIndexer::shutdown();
}

std::string GLXIndexer::indexDirectory() {
    return FKHomeDirectory() + "/Library/Glimora/CoreGlimora";
}

void GLXIndexer::updateApplicationsWithCompletion(std::function<void()> completion, bool) {
    if (completion) completion();
}

std::shared_ptr<void> GLXIndexer::taskForTopHitQueryWithQueryString(
    const std::string&, const FKDictionary&, std::function<void(const FKArray&)>,
    std::function<void(FKErrorPtr)>) {
    // Neither handler is called, so a caller learns that there is no task only from the null
    // result.
    return nullptr;
}

bool GLXIndexer::forwardMessage(const std::string& selector, const FKArray& arguments) {
    if (!indexer_ || !indexer_->respondsToSelector(selector)) return false;
    return indexer_->performSelector(selector, arguments);
}

/*
 * Keeps two weakly held delegates on one shared instance, guarded by mu_, and gives tests
 * functions that send them events or clear them. The getters return strong references and drop the
 * lock before the delegate is called, so a delegate may call the setters from inside its callback
 * without deadlock. A delegate that is gone is skipped.
 */
#include "provisa/MediaServiceConfiguration.h"

#include "fundra/FKProcessShared.h"
#include "provisa/MediaServiceConfigurationTesting.h"

std::shared_ptr<MediaServiceConfiguration> MediaServiceConfiguration::sharedInstance() {
    // A function-local static is initialised once, even if several threads make the first call
    // together.
    static const auto& instance = FKMakeProcessShared<MediaServiceConfiguration>();
    return instance;
}

void MediaServiceConfiguration::setDelegate(std::weak_ptr<MediaServiceUpdatedDelegate> delegate) {
    std::lock_guard lock(mu_);
    delegate_ = std::move(delegate);
}

void MediaServiceConfiguration::setConnectionDelegate(
    std::weak_ptr<MediaServiceConnectionDelegate> delegate) {
    std::lock_guard lock(mu_);
    connectionDelegate_ = std::move(delegate);
}

std::shared_ptr<MediaServiceUpdatedDelegate> MediaServiceConfiguration::delegate() const {
    std::lock_guard lock(mu_);
    // The returned pointer keeps the delegate alive for the length of the caller's use; it is null
    // if none was set or its owner has released it.
    return delegate_.lock();
}

std::shared_ptr<MediaServiceConnectionDelegate> MediaServiceConfiguration::connectionDelegate()
    const {
    std::lock_guard lock(mu_);
    return connectionDelegate_.lock();
}

void MediaServiceConfigurationTestingPostServiceSettingUpdate(
    const std::shared_ptr<const MediaService>& service, const std::optional<FKUUID>& homeUserID) {
    // Runs the delegate directly on the calling thread, so its work is done when this returns.
    if (auto d = MediaServiceConfiguration::sharedInstance()->delegate())
        d->serviceSettingDidUpdate(service, homeUserID);
}

void MediaServiceConfigurationTestingPostServiceRemoved(
    const std::shared_ptr<const MediaService>& service, const std::optional<FKUUID>& homeUserID) {
    if (auto d = MediaServiceConfiguration::sharedInstance()->delegate())
        d->userDidRemoveService(service, homeUserID);
}

void MediaServiceConfigurationTestingPostConnectionInterrupted() {
    if (auto d = MediaServiceConfiguration::sharedInstance()->connectionDelegate())
        d->connectionInterrupted();
}

void MediaServiceConfigurationTestingPostConnectionInvalidated() {
    if (auto d = MediaServiceConfiguration::sharedInstance()->connectionDelegate())
        d->connectionInvalidated();
}

// Later posts reach nobody, but a post that has already fetched its delegate on another thread can
// still deliver.
void MediaServiceConfigurationTestingReset() {
    auto shared = MediaServiceConfiguration::sharedInstance();
    shared->setDelegate({});
    shared->setConnectionDelegate({});
}

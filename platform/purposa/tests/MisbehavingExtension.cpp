// An intents extension that breaks the completion rules, for the host's tests: a stop is answered
// twice, a play-sound answer comes after the host's time limit.
#include <memory>
#include <string>

#include "purposa/PUAnnouncementIntentHandling.h"
#include "purposa/PUExtension.h"
#include "system/Dispatch.h"

namespace {

// One object serves both intents by inheriting both handling interfaces beside the extension base.
class Misbehaving : public PUExtension,
                    public PUStopAnnouncementIntentHandling,
                    public PUPlayAnnouncementSoundIntentHandling {
  public:
    const char* className() const override { return "Misbehaving"; }
    void handleStopAnnouncement(
        const PUStopAnnouncementIntentHandling::Intent&,
        std::function<void(std::shared_ptr<PUStopAnnouncementIntentResponse>)> completion)
        override {
        // Both calls happen before the handler returns, and the different codes, 3 and then 4, let
        // the host's output show which answer was kept.
        completion(PUStopAnnouncementIntentResponse::initWithCode(3, nullptr));
        completion(PUStopAnnouncementIntentResponse::initWithCode(4, nullptr));
    }
    void handlePlayAnnouncementSound(
        const PUPlayAnnouncementSoundIntentHandling::Intent&,
        std::function<void(std::shared_ptr<PUPlayAnnouncementSoundIntentResponse>)> completion)
        override {
        // The delay is in nanoseconds, so this is 3 s. The handler returns at once, and the block
        // copies completion because the parameter is gone by the time it runs.
        dispatch_after(
            dispatch_time(DISPATCH_TIME_NOW, 3'000'000'000),
            dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [completion] {
                completion(PUPlayAnnouncementSoundIntentResponse::initWithCode(3, nullptr));
            });
    }
};

}  // namespace

// C linkage and default visibility keep the symbol findable by its plain name. For any other class
// name, out is left untouched.
extern "C" __attribute__((visibility("default"))) void FKExtensionMakePrincipalObject(
    const char* principalClass, std::shared_ptr<void>* out) {
    // The pointer becomes a PUExtension pointer before its type is erased, so the stored address
    // is that of the base and must be cast back to PUExtension, not to Misbehaving. The object is
    // still destroyed as a Misbehaving.
    if (std::string(principalClass) == "Misbehaving")
        *out = std::shared_ptr<PUExtension>(std::make_shared<Misbehaving>());
}

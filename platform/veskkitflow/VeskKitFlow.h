// The frameworks a settings flow plug-in calls on: the settings framework's domain
// classification and flow providers, the playback-control flows, the assistant's environment
// and command service, and the intent-signal and settings-intent classes. Answered from the
// fixture below the device root; signals and flow requests are journalled (VeskKitFlowTesting.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veskkitflow/Flow.h"

class SupportedFlowDomainProvider {
  public:
    static std::shared_ptr<SupportedFlowDomainProvider> shared();
    // 0 ... 5, the fixture's "classifications" entry of the parse (0 when it has none).
    int64_t classification(const Parse& parse) const;
};

class FlowProvider {
  public:
    static std::shared_ptr<FlowProvider> shared();
    // A flow, or nothing when the fixture's "settingsFlow" / "lucidpaneFlow" is false.
    std::shared_ptr<Flow> settingsFlow(const Parse& parse) const;
    std::shared_ptr<Flow> lucidpaneFlow(const Parse& parse) const;
};

class ControlsFlowProvider {
  public:
    // An AnyFlow, or nothing when the fixture's "controlsFlow" is false.
    std::optional<AnyFlow> makeFlow(const Parse& parse) const;
};

struct VeskRequest {
    std::optional<std::string> resultCandidateId;
};

class VeskEnvironment {
  public:
    // The environment of the current task, or none.
    static std::shared_ptr<VeskEnvironment> forCurrentTask();
    // The host's side: the environment of the task it runs now (null: none).
    static void setForCurrentTask(std::shared_ptr<VeskEnvironment> environment);
    VeskRequest currentRequest;
};

class PUSetBinarySettingIntent;

struct PUBackingStore {
    std::optional<std::string> data;
    std::string typeName;
};

class PUSetBinarySettingIntent {
  public:
    static std::shared_ptr<PUSetBinarySettingIntent> initWithSettingMetadata(
        std::shared_ptr<const void> settingMetadata, int64_t binaryValue,
        std::shared_ptr<const void> temporalEventTrigger);
    void _setExtensionBundleId(std::string identifier) {
        extensionBundleId_ = std::move(identifier);
    }
    const std::string& extensionBundleId() const { return extensionBundleId_; }
    int64_t binaryValue() const { return binaryValue_; }
    // The serialised intent and its type name.
    PUBackingStore backingStore() const;
    std::string typeName() const { return "PUSetBinarySettingIntent"; }

  private:
    int64_t binaryValue_ = 0;
    std::string extensionBundleId_;
};

class VQIntentGroupProtobufMessage {
  public:
    void setData(std::optional<std::string> data) { data_ = std::move(data); }
    void setTypeName(std::string typeName) { typeName_ = std::move(typeName); }
    const std::optional<std::string>& data() const { return data_; }
    const std::string& typeName() const { return typeName_; }

  private:
    std::optional<std::string> data_;
    std::string typeName_;
};

class VQIntentGroupIntentSignal {
  public:
    void setIntent(std::shared_ptr<VQIntentGroupProtobufMessage> intent) {
        intent_ = std::move(intent);
    }
    const std::shared_ptr<VQIntentGroupProtobufMessage>& intent() const { return intent_; }

  private:
    std::shared_ptr<VQIntentGroupProtobufMessage> intent_;
};

class QuelmService {
  public:
    static std::shared_ptr<QuelmService> current();
    // Journals the signal; no answer is awaited.
    void submitAndForget(const std::shared_ptr<VQIntentGroupIntentSignal>& signal);
};

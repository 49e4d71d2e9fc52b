// Intents: what the assistant asks an intents extension to resolve, confirm and handle.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The device idioms an intent may carry (`_idiom`).
enum PUDeviceIdiom : int64_t {
    PUDeviceIdiomUnknown = 0,
    PUDeviceIdiomPhone = 1,
    PUDeviceIdiomPad = 2,
    PUDeviceIdiomWatch = 3,
    PUDeviceIdiomSpeaker = 4,
    PUDeviceIdiomCar = 5,
    PUDeviceIdiomTV = 6,
};
// "unknown", "phone", "pad", "watch", "speaker", "car", "tv", or the number as text.
std::string PUDeviceIdiomDescription(int64_t idiom);

// The private metadata of an intent.
struct PUIntentMetadata {
    // UUID string of the asking voice endpoint.
    std::optional<std::string> endpointId;
};

class PUIntent {
  public:
    virtual ~PUIntent() = default;

    // The class name, as the JSON form and the extension descriptions name it.
    virtual const char* className() const { return "PUIntent"; }
    // "<ClassName: identifier=..., idiom=..., ...>"
    std::string description() const;

    std::optional<std::string> identifier;
    int64_t _idiom = PUDeviceIdiomUnknown;
    std::optional<PUIntentMetadata> _metadata;
    std::optional<std::string> _endpointId;

  protected:
    // The class's own properties, ", key=value" each.
    virtual std::string propertiesDescription() const { return {}; }
};

using PUIntentPtr = std::shared_ptr<const PUIntent>;

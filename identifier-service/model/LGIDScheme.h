// An identifier scheme: the namespace, kind and rotation of one client identifier. A plain value;
// the service only decodes schemes and never changes one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKValue.h"

enum : int64_t {
    LGIDTypeClient = 1,
    LGIDTypeUser = 2,
};
enum : int64_t {
    LGIDRotationFixed = 0,
    LGIDRotationDaily = 1,
};

class LGIDScheme final : public FKObject {
  public:
    static constexpr const char* kClassName = "LGIDScheme";

    // Client-side constructors.
    static std::shared_ptr<LGIDScheme> initWithNamespace(const std::string& idNamespace,
                                                         const FKValue& options);
    static std::shared_ptr<LGIDScheme> initWithNamespace(const std::string& idNamespace,
                                                         int64_t idType);

    bool isDefault = false;
    std::optional<std::string> idNamespace;
    int64_t idType = 0;
    int64_t rotationSchedule = 0;
    int64_t lifespan = 0;
    std::optional<std::vector<std::string>> correlations;
    std::optional<std::string> version;
    std::optional<std::string> explicitContainerIdentifier;
    uint64_t localHash = 0;
    uint64_t correlationHash = 0;
    std::optional<std::vector<std::string>> topics;

    // The explicit container; else the user-scheme container for a user scheme; else the host
    // process's bundle identifier.
    std::string containerIdentifier() const;
    std::string namespaceString() const { return idNamespace.value_or(""); }
    uint64_t storagePoolSize() const;
    double maxPastTimeInterval() const;
    double maxFutureTimeInterval() const;
    uint64_t hash() const { return localHash ^ correlationHash; }
    uint64_t calculateHash() const;
    FKDictionary dictionaryRepresentation() const;

    std::string className() const override { return kClassName; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<LGIDScheme> initWithCoder(FKDecoder& decoder);
    // Registers the archive coding (idempotent).
    static void registerCoding();

  private:
    void applyLifespanOverride();
};
using LGIDSchemePtr = std::shared_ptr<const LGIDScheme>;

// The platform's stable string hash (64-bit FNV-1a of the UTF-8 bytes).
uint64_t LGStringHash(const std::string& text);

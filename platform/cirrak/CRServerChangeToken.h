// An opaque change token: which server epoch it belongs to, the position in the change sequence
// it stands for and what it was issued for. Archivable; archives read back from preferences are
// outside input, and a token that cannot be read is answered with CRErrorChangeTokenExpired.
#pragma once

#include <memory>

#include "fundra/FKKeyedArchiver.h"

class CRServerChangeToken final : public FKObject {
  public:
    explicit CRServerChangeToken(FKData data) : data_(std::move(data)) {}
    const FKData& data() const { return data_; }

    std::string className() const override { return "CRServerChangeToken"; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<CRServerChangeToken> initWithCoder(FKDecoder& decoder);

    // Longest token data accepted.
    static constexpr size_t kMaxBytes = 64;

  private:
    FKData data_;
};
using CRServerChangeTokenPtr = std::shared_ptr<const CRServerChangeToken>;

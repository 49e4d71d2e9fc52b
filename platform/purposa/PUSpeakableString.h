// A text as the assistant speaks and hears it.
#pragma once

#include <memory>
#include <string>

// The phrase has no setter and the factory returns a pointer to const, so holders can share one
// object without seeing it change.
class PUSpeakableString {
  public:
    explicit PUSpeakableString(std::string spokenPhrase) : spokenPhrase_(std::move(spokenPhrase)) {}
    static std::shared_ptr<const PUSpeakableString> initWithSpokenPhrase(std::string spokenPhrase) {
        return std::make_shared<const PUSpeakableString>(std::move(spokenPhrase));
    }

    const std::string& spokenPhrase() const { return spokenPhrase_; }
    // Gives the bare phrase, without quotes or a class name.
    std::string description() const { return spokenPhrase_; }

  private:
    std::string spokenPhrase_;
};

using PUSpeakableStringPtr = std::shared_ptr<const PUSpeakableString>;

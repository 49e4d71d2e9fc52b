/*
 * Builds constant, shared error objects made of a domain, a code and a dictionary of details. The
 * factories lead to one constructor, and the message and the underlying cause travel in the
 * dictionary, from which the accessors read them back. A small helper stores an error in a
 * caller's optional slot.
 */
#include "fundra/FKError.h"

#include <cstring>

const char* const FKLocalizedDescriptionKey = "FKLocalizedDescription";
const char* const FKUnderlyingErrorKey = "FKUnderlyingError";
const char* const FKFilePathErrorKey = "FKFilePath";
const char* const FKMorvoErrorDomain = "FKMorvoErrorDomain";
const char* const FKPOSIXErrorDomain = "FKPOSIXErrorDomain";

FKError::FKError(std::string domain, int64_t code, FKDictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

FKErrorPtr FKError::errorWithDomain(std::string domain, int64_t code, FKDictionary userInfo) {
    return std::make_shared<const FKError>(std::move(domain), code, std::move(userInfo));
}

FKErrorPtr FKError::make(std::string domain, int64_t code, std::string description,
                         FKErrorPtr underlying) {
    FKDictionary info;
    // An empty description or a null cause leaves its key out, so localizedDescription() uses its
    // generic sentence and underlyingError() returns null.
    if (!description.empty()) info[FKLocalizedDescriptionKey] = FKValue(std::move(description));
    if (underlying) info[FKUnderlyingErrorKey] = FKValue(FKObjectPtr(underlying));
    return errorWithDomain(std::move(domain), code, std::move(info));
}

FKErrorPtr FKError::posix(int err, std::string description) {
    // The error number comes in as an argument, so a later change to errno does not affect the
    // text.
    if (description.empty()) description = std::strerror(err);
    return make(FKPOSIXErrorDomain, err, std::move(description));
}

std::string FKError::localizedDescription() const {
    auto it = userInfo_.find(FKLocalizedDescriptionKey);
    // A value that is not a string is passed over too. Domain "D" with code 4 then ends in "(D
    // error 4.)".
    if (it != userInfo_.end() && it->second.asString()) return *it->second.asString();
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) +
           ".)";
}

FKErrorPtr FKError::underlyingError() const {
    auto it = userInfo_.find(FKUnderlyingErrorKey);
    if (it == userInfo_.end()) return nullptr;
    return it->second.asObject<FKError>();
}

std::string FKError::description() const {
    std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
                      localizedDescription() + "\"";
    // With details the result looks like: Error Domain=D Code=4 "text" UserInfo={a=1, b=2}.
    if (!userInfo_.empty()) {
        out += " UserInfo={";
        bool first = true;
        for (const auto& [k, v] : userInfo_) {
            if (!first) out += ", ";
            first = false;
            out += k + "=" + v.description();
        }
        out += "}";
    }
    return out;
}

bool FKError::isEqual(const FKObject& other) const {
    // The cast gives null for an object of another class. The details count as well, so errors
    // with the same code but different messages differ.
    auto o = dynamic_cast<const FKError*>(&other);
    return o && o->domain_ == domain_ && o->code_ == code_ && o->userInfo_ == userInfo_;
}

// The constant false lets a failing function end with "return FKSetError(...)". A null slot drops
// the error.
bool FKSetError(FKErrorPtr* slot, FKErrorPtr err) {
    if (slot) *slot = std::move(err);
    return false;
}

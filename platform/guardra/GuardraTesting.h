// Testing face of the keychain: where the file lives, and a throw-away identity to store.
#pragma once

#include <string>

#include "fundra/FKValue.h"

// The keychain file of the current device root.
std::string GuardraTestingKeychainPath();

// A fresh self-signed EC P-256 certificate and its private key (PKCS #8), both DER.
struct GuardraTestingIdentity {
    FKData certificate;
    FKData privateKey;
};
GuardraTestingIdentity GuardraTestingMakeIdentity(const std::string& commonName);

// Whether signature is a valid signature of data by the certificate's key (SHA-256).
bool GuardraTestingVerify(const FKData& certificate, const FKData& data, const FKData& signature);

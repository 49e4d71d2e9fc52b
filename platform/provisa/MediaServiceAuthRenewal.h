// What the set-up framework's client answers about a service for playback: its cached record
// and renewed authorisation. The answers come from the fixture suite
// kMediaServiceInfoFixtureDomain ("com.korvane.provisa.mediaservices") below the device root,
// one dictionary per service app (bundle identifier):
//
//   "com.example.tunes" = {
//       serviceID = "<UUID>"; serviceName = "Tunes"; configPublicKey = "<key>";
//       homeUserID = "<UUID>";            the home user the lookup answers (else the one asked)
//       lookupError = 4;                  the lookup fails with this code
//       lookupGivesNothing = true;        the lookup answers neither record nor error
//       lookupNeverAnswers = true;        the lookup never calls back (a hung client)
//       renewal = { authToken = "..."; authHeader = "Bearer ..."; tokenType = "Bearer";
//                   error = 7; };         the renewal's credential and/or error
//   }
//
// The suite holds tokens: write it 0600. Errors are of MediaServiceConfigurationErrorDomain.
#pragma once

#include <optional>
#include <string>

extern const char* const kMediaServiceInfoFixtureDomain;  // "com.korvane.provisa.mediaservices"
extern const char* const
    MediaServiceConfigurationErrorDomain;  // "MediaServiceConfigurationErrorDomain"
enum : long long {
    MediaServiceConfigurationErrorNoSuchService = 1,
    MediaServiceConfigurationErrorNoServiceIdentifier = 2,
};

// A renewed authorisation (secrets: never logged).
struct MediaServiceRenewedCredential {
    std::optional<std::string> authToken;
    std::optional<std::string> authHeader;
    std::optional<std::string> tokenType;
};

struct MediaServiceAuthRenewalResult {
    MediaServiceRenewedCredential authCredential;
};

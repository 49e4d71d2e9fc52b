// What the socket factory and the interface manager share: reading names and address records
// from requests, and answering with a descriptor.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

#include "relm/relm.h"

// A string of the request that names an interface: nothing when absent, and *tooLong set when
// it does not fit a 16-byte name field (it is refused rather than cut).
std::optional<std::string> interfaceNameOf(const relm_object_t& message, const char* key,
                                           bool* tooLong);
// The text of an address for logs ("192.0.2.1:500", "[2001:db8::1]:500").
std::string describeAddress(const sockaddr* address);
// Replies 0 with the descriptor, then closes the daemon's copy.
void replyWithDescriptor(const relm_object_t& message, int fd);

/*
 * Reads interface names and socket addresses and hands descriptors over in replies. The three
 * functions share no state.
 */
#include "PrivilegedRequests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PlexauxServer.h"
#include "corvex/Corvex.h"

// An absent or non-string value leaves *tooLong untouched. A name with an embedded NUL also sets
// it, and the name is still returned, so callers must check the flag.
std::optional<std::string> interfaceNameOf(const relm_object_t& message, const char* key,
                                           bool* tooLong) {
    relm_object_t v = relm_dictionary_get_value(message, key);
    if (!v || relm_get_type(v) != RELM_TYPE_STRING) return std::nullopt;
    std::string name(relm_string_get_string_ptr(v), relm_string_get_length(v));
    if (name.size() > kCVInterfaceNameMax || name.find('\0') != std::string::npos) *tooLong = true;
    return name;
}

// Ports are stored in network order, so bytes 01 F4 print as 500. A family other than IPv4 or IPv6
// gives only its number, such as "<family 1>".
std::string describeAddress(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (address->sa_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
    }
    if (address->sa_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    return "<family " + std::to_string(address->sa_family) + ">";
}

void replyWithDescriptor(const relm_object_t& message, int fd) {
    relm_object_t descriptor = relm_fd_create(fd);
    // errno is read before close(), which could overwrite it; EBADF stands in for zero, so a
    // failure is not reported as success.
    int error = descriptor ? 0 : (errno ? errno : EBADF);
    ::close(fd);
    if (error)
        PlexauxServer::sendReplyToMessage(message, error);
    else
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultSuccess, descriptor);
}

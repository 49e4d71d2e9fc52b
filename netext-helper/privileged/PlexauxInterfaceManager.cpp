/*
 * Serves requests to create, configure and destroy network interfaces by turning message fields
 * into corvex calls. delegateClass decides who gets an instance; after that, handleMessage picks
 * the command, checks the fields it needs, runs one helper or corvex call and sends one reply. The
 * helpers return 0 or an error number, which goes straight into that reply. Nothing about an
 * interface is stored between messages, so later requests have to name it again.
 */
#include "PlexauxInterfaceManager.h"

#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "PlexauxServer.h"
#include "PrivilegedRequests.h"
#include "corvex/Corvex.h"
#include "plexon/PXLog.h"
#include "plexon/PXSockaddr.h"

namespace {

constexpr const char* kPrivilegedEntitlement = "com.korvane.private.plexaux.privileged";
constexpr uint64_t kCreate = 1, kSetAddress = 2, kSetMTU = 3, kSetOption = 4, kRemoveAddress = 5,
                   kSetDelegate = 6, kDestroy = 7, kSetDescription = 8;
constexpr uint64_t kInterfaceType = 4;
// Just covers the two 4-byte lifetimes read at offsets 16 and 20: 20 + 4 = 24.
constexpr size_t kLifetimeRecordSize = 24;
constexpr uint32_t kInfiniteLifetime = 0xFFFFFFFF;

void reply(const relm_object_t& message, int64_t code) {
    PlexauxServer::sendReplyToMessage(message, code);
}

// A borrowed view: nothing here copies or frees the bytes. Null bytes mark an absent value, which
// is how the optional netmask and lifetime are told apart from present ones.
struct Record {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};
Record recordOf(const relm_object_t& message, const char* key) {
    Record r;
    r.bytes = static_cast<const uint8_t*>(relm_dictionary_get_data(message, key, &r.length));
    return r;
}

// Maps the request's functional type to the value cv_interface_create takes: 1 and 3 become 2, and
// 2 becomes 15. Other values are refused with EINVAL before any call is made.
int createInterface(const relm_object_t& message, const std::string& name, std::string* created) {
    uint64_t ftype = relm_dictionary_get_uint64(message, "interface-ftype");
    uint32_t mapped = 0;
    switch (ftype) {
        case 1:
        case 3:
            mapped = 2;
            break;
        case 2:
            mapped = 15;
            break;
        default:
            os_log_error(px_log_obj(), "invalid functional type %u", unsigned(ftype));
            return EINVAL;
    }
    int e = cv_interface_create(name, mapped, created);
    if (e) os_log_error(px_log_obj(), "SIOCIFCREATE2 failed: %s\n", std::strerror(e));
    return e;
}

// setInterfaceAddress.
int setInterfaceAddress(const std::string& name, const Record& address, const Record& netmask,
                        const Record& lifetime) {
    // Byte 0 of a record is its length and byte 1 its family; the IPv4 address starts at byte 4
    // and the IPv6 address at byte 8. No lengths are checked in this function, so the caller has
    // to validate address, netmask and lifetime first.
    if (address.bytes[1] == kCVFamilyInet) {
        in_addr a{};
        std::memcpy(&a, address.bytes + 4, 4);
        std::optional<in_addr> mask;
        if (netmask.bytes) {
            if (netmask.bytes[1] != kCVFamilyInet) return EINVAL;
            in_addr m{};
            std::memcpy(&m, netmask.bytes + 4, 4);
            mask = m;
        }
        int e = cv_interface_add_inet(name, a, mask);
        // An IPv4 address that is there already counts as success, so a client can repeat the
        // request. The IPv6 branch has no such case and returns the error.
        if (e == EEXIST) {
            os_log_error(px_log_obj(), "Couldn't set interface address, already exists");
            return 0;
        }
        if (e) os_log_error(px_log_obj(), "Couldn't set interface address");
        return e;
    }
    if (address.bytes[1] == kCVFamilyInet6) {
        in6_addr a{};
        std::memcpy(&a, address.bytes + 8, 16);
        std::optional<in6_addr> mask;
        if (netmask.bytes) {
            if (netmask.bytes[1] != kCVFamilyInet6) return EINVAL;
            in6_addr m{};
            std::memcpy(&m, netmask.bytes + 8, 16);
            mask = m;
        }
        // Without a lifetime record, both lifetimes of the IPv6 address are infinite.
        uint32_t valid = kInfiniteLifetime, preferred = kInfiniteLifetime;
        if (lifetime.bytes) {
            std::memcpy(&valid, lifetime.bytes + 16, 4);
            std::memcpy(&preferred, lifetime.bytes + 20, 4);
        }
        // True for fe80::/10, which fixes the first ten bits: a second byte of 0xBF passes (0xBF &
        // 0xC0 is 0x80), while 0xC0 does not. The result only picks the log text.
        bool linkLocal = a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80;
        int e = cv_interface_add_inet6(name, a, mask, valid, preferred);
        if (e && linkLocal)
            os_log_error(px_log_obj(), "Couldn't set link-local IPv6 address, %s",
                         std::strerror(e));
        else if (e)
            os_log_error(px_log_obj(), "Couldn't set IPv6 address, %s", std::strerror(e));
        return e;
    }
    return EINVAL;
}

int removeInterfaceAddress(const std::string& name, const Record& address) {
    if (address.bytes[1] == kCVFamilyInet6) {
        // The handler compares just the record's own length byte with the data size on this path,
        // so the size needed is checked here: 16 address bytes at offset 8 end at 24.
        if (address.length < 24) return EINVAL;
        in6_addr a{};
        std::memcpy(&a, address.bytes + 8, 16);
        int e = cv_interface_remove_inet6(name, a);
        if (e) os_log_error(px_log_obj(), "Couldn't remove IPv6 interface address");
        return e;
    }
    if (address.bytes[1] == kCVFamilyInet) {
        // The 4 address bytes at offset 4 end at 8.
        if (address.length < 8) return EINVAL;
        in_addr a{};
        std::memcpy(&a, address.bytes + 4, 4);
        int e = cv_interface_remove_inet(name, a);
        if (e) os_log_error(px_log_obj(), "Couldn't remove IPv4 interface address");
        return e;
    }
    return EINVAL;
}

}  // namespace

// The factory gives null when the first message has no remote connection or
// PlexauxServer::connection turns it down for the privileged entitlement. handleMessage doesn't
// check the entitlement again, so the decision is made here.
const PlexauxDelegateClass& PlexauxInterfaceManager::delegateClass() {
    static const PlexauxDelegateClass cls{
        "PlexauxInterfaceManager",
        [](const relm_object_t& first) -> std::shared_ptr<PlexauxDelegate> {
            relm_connection_t c = relm_dictionary_get_remote_connection(first);
            if (!c || !PlexauxServer::connection(c, kPrivilegedEntitlement)) return nullptr;
            return std::make_shared<PlexauxInterfaceManager>();
        }};
    return cls;
}

void PlexauxInterfaceManager::handleMessage(const relm_object_t& message) {
    bool tooLong = false;
    std::optional<std::string> name = interfaceNameOf(message, "interface-name", &tooLong);
    uint64_t type = relm_dictionary_get_uint64(message, "interface-type");
    uint64_t command = relm_dictionary_get_uint64(message, "interface-command");
    // An overlong interface name fails the request before the command is looked at, even for a
    // command that uses no name.
    if (tooLong) return reply(message, EINVAL);

    switch (command) {
        case kCreate: {
            if (type != kInterfaceType) return reply(message, EINVAL);
            std::string created;
            // A request without a name passes "rd". The name put in created goes back in the
            // reply, as later commands find the interface by name.
            if (int e = createInterface(message, name.value_or("rd"), &created))
                return reply(message, e);
            PlexauxServer::sendReplyToMessage(message, kPlexauxResultSuccess,
                                              relm_string_create(created.c_str()));
            return;
        }
        case kSetAddress: {
            Record address = recordOf(message, "interface-address");
            Record netmask = recordOf(message, "interface-netmask");
            Record lifetime = recordOf(message, "interface-lifetime");
            // Netmask and lifetime may be absent, but one that is present must pass its check.
            // setInterfaceAddress relies on these tests before it reads fixed offsets.
            if (!name || !address.bytes || !px_is_sockaddr_valid(address.bytes, address.length) ||
                (netmask.bytes && !px_is_sockaddr_valid(netmask.bytes, netmask.length)) ||
                (lifetime.bytes && lifetime.length != kLifetimeRecordSize))
                return reply(message, EINVAL);
            return reply(message, setInterfaceAddress(*name, address, netmask, lifetime));
        }
        case kSetMTU: {
            uint64_t mtu = relm_dictionary_get_uint64(message, "interface-mtu");
            if (mtu == 0 || !name) return reply(message, EINVAL);
            // The range is checked before the cast, which would keep just the low 32 bits:
            // 4294968796 would turn into 1500.
            int e = mtu > INT32_MAX ? EINVAL : cv_interface_set_mtu(*name, uint32_t(mtu));
            if (e) os_log_error(px_log_obj(), "Cannot set MTU, %s", std::strerror(e));
            return reply(message, e);
        }
        case kSetOption: {
            // The duplicate belongs to this handler, so both the refusal below and the normal path
            // close it.
            int fd = relm_dictionary_dup_fd(message, "interface-socket");
            uint64_t option = relm_dictionary_get_uint64(message, "interface-option");
            if (fd < 0 || option == 0) {
                if (fd >= 0) ::close(fd);
                return reply(message, EINVAL);
            }
            size_t length = 0;
            const void* data = relm_dictionary_get_data(message, "interface-option-data", &length);
            // An option number above INT_MAX gets ENOPROTOOPT without a call, as it doesn't fit
            // the int parameter.
            int e = option > INT_MAX ? ENOPROTOOPT : cv_ctl_setopt(fd, int(option), data, length);
            ::close(fd);
            if (e)
                os_log_error(px_log_obj(), "Couldn't set socket option %d, %s", int(option),
                             std::strerror(e));
            return reply(message, e);
        }
        case kRemoveAddress: {
            Record address = recordOf(message, "interface-address");
            // Two bytes are needed to read length and family, and a record may not claim to be
            // longer than the data received.
            if (!name || !address.bytes || address.length < 2 || address.bytes[0] > address.length)
                return reply(message, EINVAL);
            return reply(message, removeInterfaceAddress(*name, address));
        }
        case kSetDelegate: {
            bool delegateTooLong = false;
            std::optional<std::string> delegate =
                interfaceNameOf(message, "interface-delegate-name", &delegateTooLong);
            if (type != kInterfaceType || !name || !delegate || delegateTooLong)
                return reply(message, EINVAL);
            int e = cv_interface_set_delegate(*name, *delegate);
            if (e)
                os_log_error(px_log_obj(), "SIOCSDRVSPEC set delegate failed: %s, delegate %s\n",
                             std::strerror(e), *delegate);
            return reply(message, e);
        }
        case kDestroy: {
            if (!name) return reply(message, EINVAL);
            int e = cv_interface_destroy(*name);
            if (e) os_log_error(px_log_obj(), "SIOCIFDESTROY failed: %s\n", std::strerror(e));
            return reply(message, e);
        }
        case kSetDescription: {
            const char* description = relm_dictionary_get_string(message, "interface-description");
            if (type != kInterfaceType || !name || !description) return reply(message, EINVAL);
            int e = cv_interface_set_description(*name, description);
            if (e)
                os_log_error(px_log_obj(), "SIOCSIFDESC failed: %s, description %s\n",
                             std::strerror(e), description);
            return reply(message, e);
        }
        default:
            return reply(message, EINVAL);
    }
}

/*
 * Translates the platform's socket, tunnel and interface requests into Linux socket calls, TUN
 * ioctls and rtnetlink messages, or into journal lines. Interface functions first check the name;
 * those that speak rtnetlink then resolve it to an index, build a message in a byte vector and
 * send it over a short-lived Netlink socket. A control socket is used in order: open it, look up
 * the control's id, connect, and then read the interface name. Little state outlives a call: the
 * journal file, and the facility ends of policy sessions.
 */
#include "corvex/Corvex.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
// After <net/if.h>, whose interface request it shares.
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "fundra/FKJournal.h"

#ifndef PF_KEY
#define PF_KEY 15
#endif
// Source address preferences of <linux/in6.h>, which clashes with <netinet/in.h>.
#ifndef IPV6_ADDR_PREFERENCES
#define IPV6_ADDR_PREFERENCES 72
#endif
#ifndef IPV6_PREFER_SRC_TMP
#define IPV6_PREFER_SRC_TMP 0x0001
#define IPV6_PREFER_SRC_PUBLIC 0x0002
#endif

namespace {

constexpr const char* kTunDevice = "/dev/net/tun";

// Ties a control name to the prefix of the interfaces it makes. The position in the table fixes
// the id, utun 1 and ipsec 2, so reordering the entries changes the ids that cv_ctl_info hands
// out.
struct Control {
    const char* name;
    const char* interfacePrefix;
};
// Control ids are the index plus one.
constexpr Control kControls[] = {{"com.korvane.net.utun_control", "utun"},
                                 {"com.korvane.net.ipsec_control", "ipsec"}};

void journal(const std::string& line) {
    FKJournalAppendLine(kCorvexJournalPath, line);
}

// The length limit leaves room for the NUL when a name is copied into a zeroed 16-byte ifr_name. A
// "%" is refused because the TUN driver would take it as a unit template, and a newline because it
// would split a journal line.
bool validName(const std::string& name) {
    return !name.empty() && name.size() <= kCVInterfaceNameMax &&
           name.find_first_of("/ \t\n%:") == std::string::npos;
}

// Must be called right after the failing call, before anything else can change errno. The fallback
// keeps a failure from being reported as 0, which callers read as success.
int errnoOr(int fallback) {
    return errno ? errno : fallback;
}

// rtnetlink requests: each answered by an acknowledgement, or (a dump) by records and a
// final record.
class Netlink {
  public:
    // May fail, so callers check ok() straight after construction, while errno still tells why.
    Netlink() { fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE); }
    ~Netlink() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Sends the request and waits for its acknowledgement: 0 or the error number.
    int request(std::vector<uint8_t>& message) {
        // Or-ing keeps flags such as NLM_F_CREATE that the message builder set. Without NLM_F_ACK
        // a successful request would get no answer, and exchange() would wait in recv.
        reinterpret_cast<nlmsghdr*>(message.data())->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
        return exchange(message, [](const nlmsghdr*) {});
    }

    // Finds the prefix length of an address (family-sized bytes) of an interface: 0, or
    // EADDRNOTAVAIL when the interface has no such address, or the error number.
    int findAddress(int family, unsigned index, const void* address, size_t length,
                    uint8_t* prefixLength) {
        std::vector<uint8_t> m(NLMSG_SPACE(sizeof(ifaddrmsg)));
        auto* h = reinterpret_cast<nlmsghdr*>(m.data());
        h->nlmsg_type = RTM_GETADDR;
        // The dump lists the addresses of the family on every interface, so the callback does the
        // filtering by index.
        h->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        static_cast<ifaddrmsg*>(NLMSG_DATA(h))->ifa_family = uint8_t(family);
        bool found = false;
        int e = exchange(m, [&](const nlmsghdr* r) {
            if (r->nlmsg_type != RTM_NEWADDR || r->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
                return;
            auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(r));
            if (a->ifa_index != index) return;
            int left = int(IFA_PAYLOAD(r));
            // IPv4 records carry the local address in IFA_LOCAL, while IPv6 ones often have just
            // IFA_ADDRESS, so either may match. A match does not stop the dump: it is read to its
            // end, which leaves the socket ready for the next request.
            for (auto* rta = IFA_RTA(a); RTA_OK(rta, left); rta = RTA_NEXT(rta, left))
                if ((rta->rta_type == IFA_ADDRESS || rta->rta_type == IFA_LOCAL) &&
                    RTA_PAYLOAD(rta) == length &&
                    std::memcmp(RTA_DATA(rta), address, length) == 0) {
                    *prefixLength = a->ifa_prefixlen;
                    found = true;
                }
        });
        // An exchange error outranks the search result, since a broken dump proves nothing about
        // the address.
        return e ? e : found ? 0 : EADDRNOTAVAIL;
    }

  private:
    // Sends the message and hands each record of the answer to onRecord until the
    // acknowledgement or the end of a dump: 0 or the error number.
    template <class F>
    int exchange(std::vector<uint8_t>& message, F onRecord) {
        auto* h = reinterpret_cast<nlmsghdr*>(message.data());
        // Length and sequence number are filled in here, once the attributes are in place, so
        // builders need not keep the length up to date.
        h->nlmsg_len = uint32_t(message.size());
        h->nlmsg_seq = ++seq_;
        if (::send(fd_, message.data(), message.size(), 0) < 0) return errnoOr(EIO);
        std::vector<uint8_t> buffer(32768);
        for (;;) {
            ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errnoOr(EIO);
            }
            // One datagram can hold several records, and a dump can span several datagrams, hence
            // the two loops.
            int left = int(n);
            for (auto* r = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(r, size_t(left));
                 r = NLMSG_NEXT(r, left)) {
                // Skips answers to an earlier request on this socket, which carry a smaller
                // sequence number.
                if (r->nlmsg_seq != seq_) continue;
                if (r->nlmsg_type == NLMSG_DONE) return 0;
                if (r->nlmsg_type == NLMSG_ERROR) {
                    if (r->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EIO;
                    // The kernel sends a negative error number, and 0 as plain acknowledgement:
                    // -17 becomes 17 (EEXIST), and 0 stays 0.
                    return -static_cast<const nlmsgerr*>(NLMSG_DATA(r))->error;
                }
                onRecord(r);
            }
        }
    }

    int fd_ = -1;
    uint32_t seq_ = 0;
};

// Appends one attribute at the next 4-byte boundary. An IPv4 address message starts at 24 bytes,
// and each 4-byte address adds 8, giving 32 and then 40. The resize may move the buffer, so header
// pointers that a caller took earlier must not be used afterwards.
void addAttribute(std::vector<uint8_t>& m, uint16_t type, const void* data, size_t length) {
    size_t at = NLMSG_ALIGN(m.size());
    m.resize(at + RTA_SPACE(length));
    auto* rta = reinterpret_cast<rtattr*>(m.data() + at);
    rta->rta_type = type;
    // The stated length leaves out the padding: 5 bytes of data give rta_len 9 but occupy 12.
    rta->rta_len = uint16_t(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(rta), data, length);
}

// Builds the header and fixed part of an address message; fields not set here stay zero. The
// request and acknowledgement flags are added later by Netlink::request().
std::vector<uint8_t> addressMessage(uint16_t type, uint16_t flags, int family, uint8_t prefix,
                                    unsigned index) {
    std::vector<uint8_t> m(NLMSG_SPACE(sizeof(ifaddrmsg)));
    auto* h = reinterpret_cast<nlmsghdr*>(m.data());
    h->nlmsg_type = type;
    h->nlmsg_flags = flags;
    auto* ifa = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
    ifa->ifa_family = uint8_t(family);
    ifa->ifa_prefixlen = prefix;
    ifa->ifa_index = index;
    return m;
}

// A malformed name gives EINVAL, a well-formed one without an interface ENXIO. The index is 0 in
// that second case, as the kernel numbers interfaces from 1.
int indexOf(const std::string& name, unsigned* index) {
    if (!validName(name)) return EINVAL;
    *index = ::if_nametoindex(name.c_str());
    return *index ? 0 : ENXIO;
}

template <size_t N>
uint8_t prefixOf(const uint8_t (&mask)[N]) {
    uint8_t bits = 0;
    for (uint8_t byte : mask) {
        if (byte == 0xFF) {
            bits += 8;
            continue;
        }
        bits += uint8_t(std::countl_one(byte));
        break;
    }
    return bits;
}

}  // namespace

bool cv_record_is_valid(const void* record, size_t length) {
    const auto* r = static_cast<const uint8_t*>(record);
    // The size test comes before the first two bytes are read. A record may state less than the
    // buffer holds but not more: a stated 28 in a 16-byte buffer fails, while a stated 16 in a
    // 28-byte buffer passes for IPv4.
    if (!r || length < 2 || r[0] > length) return false;
    if (r[1] == kCVFamilyInet) return r[0] >= kCVSockaddrInSize;
    if (r[1] == kCVFamilyInet6) return r[0] >= kCVSockaddrIn6Size;
    return false;
}

bool cv_sockaddr_from_record(const void* record, size_t length, sockaddr_storage* out,
                             socklen_t* outLength) {
    if (!cv_record_is_valid(record, length) || !out || !outLength) return false;
    const auto* r = static_cast<const uint8_t*>(record);
    // Clears the padding and whatever the chosen address type does not fill.
    std::memset(out, 0, sizeof *out);
    if (r[1] == kCVFamilyInet) {
        auto* a = reinterpret_cast<sockaddr_in*>(out);
        a->sin_family = AF_INET;
        // Port and address are copied without swapping, as both layouts keep them in network
        // order. The length reported is that of the Linux structure, not the one stated in the
        // record.
        std::memcpy(&a->sin_port, r + 2, 2);
        std::memcpy(&a->sin_addr, r + 4, 4);
        *outLength = sizeof(sockaddr_in);
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(out);
        a->sin6_family = AF_INET6;
        std::memcpy(&a->sin6_port, r + 2, 2);
        std::memcpy(&a->sin6_flowinfo, r + 4, 4);
        std::memcpy(&a->sin6_addr, r + 8, 16);
        std::memcpy(&a->sin6_scope_id, r + 24, 4);
        *outLength = sizeof(sockaddr_in6);
    }
    return true;
}

int cv_pfkey_socket() {
    int fd = ::socket(PF_KEY, SOCK_RAW | SOCK_CLOEXEC, 2 /* PF_KEY_V2 */);
    return fd >= 0 ? fd : -errnoOr(EINVAL);
}

int cv_sysctl_set(const std::string& name, int64_t value) {
    // Writes a line such as "sysctl net.inet.ipsec.esp_port=4500"; no kernel setting changes.
    journal("sysctl " + name + "=" + std::to_string(value));
    return 0;
}

int cv_set_delegated(int fd, int32_t pid) {
    journal("SO_DELEGATED fd=" + std::to_string(fd) + " pid=" + std::to_string(pid));
    return 0;
}

int cv_set_no_sigpipe(int fd) {
    journal("SO_NOSIGPIPE fd=" + std::to_string(fd));
    return 0;
}

int cv_set_prefer_temporary_address(int fd, bool prefer) {
    // False actively asks for public source addresses instead of leaving the socket's preference
    // as it was.
    int value = prefer ? IPV6_PREFER_SRC_TMP : IPV6_PREFER_SRC_PUBLIC;
    return ::setsockopt(fd, IPPROTO_IPV6, IPV6_ADDR_PREFERENCES, &value, sizeof value) == 0
               ? 0
               : errnoOr(EINVAL);
}

// The first failing step ends the call, and earlier steps are not undone: after a failed connect
// the socket is still bound to its source and interface.
int cv_connectx(int fd, unsigned interfaceIndex, const sockaddr* source, socklen_t sourceLength,
                const sockaddr* destination, socklen_t destinationLength) {
    if (!destination) return EINVAL;
    if (source && ::bind(fd, source, sourceLength) != 0) return errnoOr(EINVAL);
    if (interfaceIndex != 0) {
        int index = int(interfaceIndex);
        if (::setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) != 0)
            return errnoOr(EINVAL);
    }
    // A non-blocking socket reports EINPROGRESS while the connection is being set up. That counts
    // as success here, so the caller learns the outcome from the socket later.
    if (::connect(fd, destination, destinationLength) != 0 && errno != EINPROGRESS)
        return errnoOr(EINVAL);
    return 0;
}

int cv_ctl_socket() {
    // The descriptor has no interface yet; cv_ctl_connect() attaches one.
    int fd = ::open(kTunDevice, O_RDWR | O_CLOEXEC);
    return fd >= 0 ? fd : -errnoOr(ENOENT);
}

int cv_ctl_info(int, const std::string& name, uint32_t* id) {
    if (name.size() > kCVControlNameMax) return EINVAL;
    for (size_t i = 0; i < std::size(kControls); ++i)
        if (name == kControls[i].name) {
            *id = uint32_t(i + 1);
            return 0;
        }
    return ENOENT;
}

// Only checks the id. The unit takes effect in cv_ctl_connect(), which must be given it again.
int cv_ctl_bind(int, uint32_t id, uint32_t) {
    return id >= 1 && id <= std::size(kControls) ? 0 : EINVAL;
}

int cv_ctl_connect(int fd, uint32_t id, uint32_t unit) {
    if (id < 1 || id > std::size(kControls)) return EINVAL;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::string name = kControls[id - 1].interfacePrefix;
    // Units count from one and interface numbers from zero: unit 5 on the utun control asks for
    // "utun4". Unit 0 passes "utun%d", and the kernel picks a free number. Even the largest unit
    // fits, as "ipsec4294967294" is exactly 15 bytes.
    name += unit == 0 ? "%d" : std::to_string(unit - 1);
    if (name.size() > kCVInterfaceNameMax) return EINVAL;
    std::memcpy(ifr.ifr_name, name.c_str(), name.size());
    return ::ioctl(fd, TUNSETIFF, &ifr) == 0 ? 0 : errnoOr(EINVAL);
}

int cv_ctl_setopt(int fd, int option, const void* data, size_t length) {
    if (option == kCVControlOptionChannelBindPid) {
        int32_t pid = 0;
        if (length != sizeof pid || !data) return EINVAL;
        // Copied bytewise because the caller's buffer need not be aligned for an int32_t.
        std::memcpy(&pid, data, sizeof pid);
        journal("channel-bind-pid fd=" + std::to_string(fd) + " pid=" + std::to_string(pid));
        return 0;
    }
    if (option == kCVControlOptionChannelBindUUID) {
        if (length != 16 || !data) return EINVAL;
        static const char kHex[] = "0123456789ABCDEF";
        std::string hex;
        for (size_t i = 0; i < 16; ++i) {
            uint8_t b = static_cast<const uint8_t*>(data)[i];
            // High half first: the byte 0xA7 becomes "A7", so 16 bytes give 32 digits without
            // separators.
            hex += kHex[b >> 4];
            hex += kHex[b & 15];
        }
        journal("channel-bind-uuid fd=" + std::to_string(fd) + " uuid=" + hex);
        return 0;
    }
    return ENOPROTOOPT;
}

int cv_ctl_get_interface_name(int fd, std::string* name) {
    ifreq ifr{};
    // Fails on a descriptor that cv_ctl_connect() has not yet attached to an interface.
    if (::ioctl(fd, TUNGETIFF, &ifr) != 0) return errnoOr(EINVAL);
    *name = std::string(ifr.ifr_name, strnlen(ifr.ifr_name, IFNAMSIZ));
    return 0;
}

int cv_set_no_traffic_shaping(const std::string& interfaceName) {
    if (!validName(interfaceName)) return EINVAL;
    journal("no-traffic-shaping interface=" + interfaceName);
    return 0;
}

int cv_interface_create(const std::string& name, uint32_t functionalType, std::string* created) {
    if (!validName(name)) return EINVAL;
    // A name without digits is taken as a prefix: "ipsec" becomes "ipsec%d", while "ipsec3" is
    // requested as it stands. The added "%d" counts towards the limit, so a prefix can have at
    // most 13 bytes.
    bool prefix = name.find_first_of("0123456789") == std::string::npos;
    std::string requested = prefix ? name + "%d" : name;
    if (requested.size() > kCVInterfaceNameMax) return EINVAL;
    int fd = ::open(kTunDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) return errnoOr(ENOENT);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::memcpy(ifr.ifr_name, requested.c_str(), requested.size());
    int result = 0;
    // Persistence lets the interface outlive the close below. The error number is saved before
    // that close, which could overwrite errno.
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0 || ::ioctl(fd, TUNSETPERSIST, 1) != 0)
        result = errnoOr(EINVAL);
    ::close(fd);
    if (result) return result;
    *created = std::string(ifr.ifr_name, strnlen(ifr.ifr_name, IFNAMSIZ));
    // Reached only after success, with the name the kernel wrote back, so a failed clone leaves no
    // journal line.
    journal("functional-type interface=" + *created + " type=" + std::to_string(functionalType));
    return 0;
}

int cv_interface_destroy(const std::string& name) {
    unsigned index = 0;
    if (int e = indexOf(name, &index)) return e;
    Netlink nl;
    if (!nl.ok()) return errnoOr(EIO);
    std::vector<uint8_t> m(NLMSG_SPACE(sizeof(ifinfomsg)));
    auto* h = reinterpret_cast<nlmsghdr*>(m.data());
    // A persistent interface does not go away with its descriptor, so it is deleted explicitly by
    // index.
    h->nlmsg_type = RTM_DELLINK;
    auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(h));
    ifi->ifi_family = AF_UNSPEC;
    ifi->ifi_index = int(index);
    return nl.request(m);
}

int cv_interface_add_inet(const std::string& name, const in_addr& address,
                          const std::optional<in_addr>& netmask) {
    unsigned index = 0;
    if (int e = indexOf(name, &index)) return e;
    uint8_t prefix = 32;
    if (netmask) {
        uint8_t mask[4];
        std::memcpy(mask, &netmask->s_addr, 4);
        prefix = prefixOf(mask);
    }
    Netlink nl;
    if (!nl.ok()) return errnoOr(EIO);
    // NLM_F_EXCL makes adding an address the interface already has fail with EEXIST instead of
    // changing it.
    auto m = addressMessage(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, AF_INET, prefix, index);
    addAttribute(m, IFA_LOCAL, &address, sizeof address);
    addAttribute(m, IFA_ADDRESS, &address, sizeof address);
    return nl.request(m);
}

int cv_interface_add_inet6(const std::string& name, const in6_addr& address,
                           const std::optional<in6_addr>& prefixMask, uint32_t validLifetime,
                           uint32_t preferredLifetime) {
    unsigned index = 0;
    if (int e = indexOf(name, &index)) return e;
    uint8_t prefix = 64;
    if (prefixMask) prefix = prefixOf(prefixMask->s6_addr);
    Netlink nl;
    if (!nl.ok()) return errnoOr(EIO);
    // Unlike IPv4, an address that is already present is updated, so a repeated call can renew its
    // lifetimes.
    auto m = addressMessage(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, AF_INET6, prefix, index);
    addAttribute(m, IFA_LOCAL, &address, sizeof address);
    addAttribute(m, IFA_ADDRESS, &address, sizeof address);
    ifa_cacheinfo lifetimes{};
    lifetimes.ifa_valid = validLifetime;
    // The kernel refuses a preferred lifetime longer than the valid one, so it is capped: valid
    // 600 with preferred 0xFFFFFFFF gives 600.
    lifetimes.ifa_prefered = std::min(preferredLifetime, validLifetime);
    addAttribute(m, IFA_CACHEINFO, &lifetimes, sizeof lifetimes);
    return nl.request(m);
}

namespace {

// Serves both families. Deleting an IPv6 address needs the prefix length it was added with, which
// callers do not supply, so it is looked up first on the same socket. An address the interface
// lacks ends with EADDRNOTAVAIL before a delete is sent.
int removeAddress(const std::string& name, int family, const void* address, size_t length) {
    unsigned index = 0;
    if (int e = indexOf(name, &index)) return e;
    Netlink nl;
    if (!nl.ok()) return errnoOr(EIO);
    uint8_t prefix = 0;
    if (int e = nl.findAddress(family, index, address, length, &prefix)) return e;
    auto m = addressMessage(RTM_DELADDR, 0, family, prefix, index);
    addAttribute(m, IFA_LOCAL, address, length);
    if (family == AF_INET6) addAttribute(m, IFA_ADDRESS, address, length);
    return nl.request(m);
}

}  // namespace

int cv_interface_remove_inet(const std::string& name, const in_addr& address) {
    return removeAddress(name, AF_INET, &address, sizeof address);
}

int cv_interface_remove_inet6(const std::string& name, const in6_addr& address) {
    return removeAddress(name, AF_INET6, &address, sizeof address);
}

int cv_interface_set_mtu(const std::string& name, uint32_t mtu) {
    // ifr_mtu is a signed int, so a larger value would turn negative in the conversion. Whether
    // the interface accepts the size is left to the kernel.
    if (!validName(name) || mtu > INT32_MAX) return EINVAL;
    // The socket carries no traffic; it only gives the ioctl a descriptor to work on.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errnoOr(EIO);
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name.c_str(), name.size());
    ifr.ifr_mtu = int(mtu);
    int result = ::ioctl(fd, SIOCSIFMTU, &ifr) == 0 ? 0 : errnoOr(EINVAL);
    ::close(fd);
    return result;
}

int cv_interface_set_description(const std::string& name, const std::string& description) {
    unsigned index = 0;
    if (int e = indexOf(name, &index)) return e;
    // The cut counts bytes, not characters. With its NUL the attribute holds at most 129 bytes.
    std::string text = description.substr(0, 128);
    Netlink nl;
    if (!nl.ok()) return errnoOr(EIO);
    std::vector<uint8_t> m(NLMSG_SPACE(sizeof(ifinfomsg)));
    auto* h = reinterpret_cast<nlmsghdr*>(m.data());
    h->nlmsg_type = RTM_NEWLINK;
    auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(h));
    ifi->ifi_family = AF_UNSPEC;
    ifi->ifi_index = int(index);
    addAttribute(m, IFLA_IFALIAS, text.c_str(), text.size() + 1);
    return nl.request(m);
}

// The interface must exist, whereas the delegate's name is only checked for its form.
int cv_interface_set_delegate(const std::string& name, const std::string& delegate) {
    if (!validName(name) || !validName(delegate)) return EINVAL;
    unsigned index = 0;
    if (int e = indexOf(name, &index)) return e;
    journal("delegate interface=" + name + " delegate=" + delegate);
    return 0;
}

// The caller owns the returned end and closes it when done. The other end is kept in a static
// list, because closing it would look like a hang-up to the client.
int pxcp_session_open() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -errnoOr(EIO);
    static std::mutex mu;
    static std::vector<int> facilityEnds;
    std::lock_guard<std::mutex> guard(mu);
    // Ends whose client has hung up are done with.
    std::erase_if(facilityEnds, [](int end) {
        // No events are requested, since poll reports POLLHUP and POLLERR regardless, and the zero
        // timeout keeps it from blocking under the lock. The sweep runs only when a session is
        // opened, so a dead end stays until the next open.
        pollfd p{end, 0, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) {
            ::close(end);
            return true;
        }
        return false;
    });
    facilityEnds.push_back(pair[1]);
    return pair[0];
}

// The platform kernel's requests that the network-extension helper makes for its clients,
// carried out with what Linux offers:
//
//   - platform socket address records (byte 0 the length, byte 1 the family: 2 IPv4, 30 IPv6,
//     bytes 2-3 the port in network order, the IPv4 address at 4-7, the IPv6 flow information
//     at 4-7, its address at 8-23 and its scope at 24-27) become Linux socket addresses;
//   - key-management sockets are PF_KEY sockets as the kernel offers them;
//   - connectx is bind to the source, SO_BINDTOIFINDEX (when an index is given), connect;
//   - a kernel control socket is a TUN queue: its controls are "com.korvane.net.utun_control"
//     (interfaces "utun<n>") and "com.korvane.net.ipsec_control" ("ipsec<n>"), connecting
//     attaches the queue to a new interface, and control option 2 reads that interface's name;
//   - cloned interfaces are persistent TUN interfaces; addresses (with IPv6 lifetimes),
//     removal, destruction and descriptions (the interface alias) go through rtnetlink, the MTU
//     through SIOCSIFMTU;
//   - what Linux lacks (delegated sockets, functional types, delegate interfaces, traffic
//     shaping, the "net.inet.ipsec.esp_port" setting, channel bindings) is written as a line to
//     the journal "/var/db/corvex/requests.journal" below the device root and succeeds.
//
// Every call answers 0 or an error number; nothing a caller passes reaches the kernel as a raw
// option number, level or buffer.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* kCorvexJournalPath = "/var/db/corvex/requests.journal";

// Platform families and record sizes.
inline constexpr uint8_t kCVFamilyInet = 2;
inline constexpr uint8_t kCVFamilyInet6 = 30;
inline constexpr size_t kCVSockaddrInSize = 16;
inline constexpr size_t kCVSockaddrIn6Size = 28;
// The longest interface name (without its NUL) and kernel control name.
inline constexpr size_t kCVInterfaceNameMax = 15;
inline constexpr size_t kCVControlNameMax = 95;
// Control-level options.
inline constexpr int kCVControlLevel = 2;
inline constexpr int kCVControlOptionInterfaceName = 2;
inline constexpr int kCVControlOptionChannelBindPid = 17;
inline constexpr int kCVControlOptionChannelBindUUID = 20;

// A Linux address of a platform record; false for a record that is not a well-formed address of
// its stated length and family.
bool cv_sockaddr_from_record(const void* record, size_t length, sockaddr_storage* out,
                             socklen_t* outLength);
// The same check alone.
bool cv_record_is_valid(const void* record, size_t length);

// Key management: a PF_KEY (version 2) socket, or -errno.
int cv_pfkey_socket();
// A system setting by its platform name (journalled).
int cv_sysctl_set(const std::string& name, int64_t value);

// IKE sockets.
int cv_set_delegated(int fd, int32_t pid);  // journalled
int cv_set_no_sigpipe(int fd);              // journalled (sends on Linux say MSG_NOSIGNAL)
int cv_set_prefer_temporary_address(int fd, bool prefer);
int cv_connectx(int fd, unsigned interfaceIndex, const sockaddr* source, socklen_t sourceLength,
                const sockaddr* destination, socklen_t destinationLength);

// Kernel control sockets.
int cv_ctl_socket();  // a descriptor, or -errno
// CTLIOCGINFO: the control's id by name; ENOENT for an unknown control, EINVAL for a name
// longer than 95 bytes.
int cv_ctl_info(int fd, const std::string& name, uint32_t* id);
int cv_ctl_bind(int fd, uint32_t id, uint32_t unit);
int cv_ctl_connect(int fd, uint32_t id, uint32_t unit);
// Control-level options: 17 and 20 are journalled, anything else is ENOPROTOOPT.
int cv_ctl_setopt(int fd, int option, const void* data, size_t length);
// Option 2: the interface name of a connected control socket.
int cv_ctl_get_interface_name(int fd, std::string* name);
int cv_set_no_traffic_shaping(const std::string& interfaceName);  // journalled

// Interfaces. Names longer than 15 bytes answer EINVAL.
// Clones an interface: name is the requested name, or a prefix (letters only) that the kernel
// completes with a unit number. The functional type is journalled.
int cv_interface_create(const std::string& name, uint32_t functionalType, std::string* created);
int cv_interface_destroy(const std::string& name);
// IPv4: the address as local and destination, the netmask's prefix (32 without one).
int cv_interface_add_inet(const std::string& name, const in_addr& address,
                          const std::optional<in_addr>& netmask);
// IPv6: the prefix from the mask (64 without one), lifetimes in seconds (0xFFFFFFFF forever).
int cv_interface_add_inet6(const std::string& name, const in6_addr& address,
                           const std::optional<in6_addr>& prefixMask, uint32_t validLifetime,
                           uint32_t preferredLifetime);
int cv_interface_remove_inet(const std::string& name, const in_addr& address);
int cv_interface_remove_inet6(const std::string& name, const in6_addr& address);
int cv_interface_set_mtu(const std::string& name, uint32_t mtu);
// At most 128 bytes of the description are used.
int cv_interface_set_description(const std::string& name, const std::string& description);
int cv_interface_set_delegate(const std::string& name, const std::string& delegate);  // journalled

// A policy session: one end of an AF_UNIX sequenced-packet pair (the other end stays with the
// policy facility for the life of the process), or -errno.
int pxcp_session_open();

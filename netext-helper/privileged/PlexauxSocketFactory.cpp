/*
 * Opens sockets on behalf of clients and sends them the descriptors. delegateClass admits a client
 * that holds either of two entitlements and stores in the instance whether it had the privileged
 * one; handleMessage then branches on the socket type. Each branch opens a descriptor, sets it up
 * where needed, and answers with the descriptor or an error code. Until it is handed to the reply,
 * the descriptor belongs to the function that opened it, so a failure in between has to close it.
 */
#include "PlexauxSocketFactory.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "PlexauxServer.h"
#include "PrivilegedRequests.h"
#include "corvex/Corvex.h"
#include "libproc/libproc.h"
#include "plexon/PXLog.h"
#include "plexon/PXSockaddr.h"
#include "relm/PeerRights.h"

namespace {

constexpr const char* kPrivilegedEntitlement = "com.korvane.private.plexaux.privileged";
constexpr const char* kAgentEntitlement = "com.korvane.private.pxagent";
constexpr uint64_t kKeyManagement = 1, kIKE = 2, kKernelControl = 3, kPolicySession = 4;
// The reply to a kernel control request from a client that was admitted by the agent entitlement
// alone.
constexpr int64_t kUnprivileged = 1;

// A failing step's error number: 22 when the call left none.
int failure() {
    // Has to run right after the failing call, before logging or close can change errno. The
    // fallback keeps the result nonzero, since callers take 0 as success.
    return errno ? errno : EINVAL;
}

void keyManagementSocket(const relm_object_t& message) {
    int fd = cv_pfkey_socket();
    // A failed cv_pfkey_socket gives the error number as a negative value instead of leaving it in
    // errno.
    if (fd < 0) {
        os_log_error(px_log_obj(), "socket(PF_KEY, SOCK_RAW, PF_KEY_V2) failed: %d", -fd);
        PlexauxServer::sendReplyToMessage(message, -fd ? -fd : EINVAL);
        return;
    }
    // The reply carries the object made here, so the local fd is closed at once, before the check,
    // and neither outcome leaks it.
    relm_object_t descriptor = relm_fd_create(fd);
    ::close(fd);
    if (!descriptor) {
        PlexauxServer::sendReplyToMessage(message, EBADF);
        return;
    }
    (void)cv_sysctl_set("net.inet.ipsec.esp_port", 4500);
    // The port setting above is best effort: its result is dropped and the client still gets the
    // socket.
    PlexauxServer::sendReplyToMessage(message, kPlexauxResultSuccess, descriptor);
}

// connect_udp_ike_socket: 0 with *out, or the error number.
int connect_udp_ike_socket(const sockaddr* local, socklen_t localLength, const sockaddr* remote,
                           socklen_t remoteLength, const std::string& interface, int32_t pid,
                           int* out) {
    static const char* const kFunction = "connect_udp_ike_socket";
    if (!local) {
        os_log_fault(px_log_obj(), "%s called with null local", kFunction);
        return EINVAL;
    }
    if (!remote) {
        os_log_fault(px_log_obj(), "%s called with null remote", kFunction);
        return EINVAL;
    }
    std::string localText = describeAddress(local), remoteText = describeAddress(remote);
    if (local->sa_family != remote->sa_family) {
        os_log_error(px_log_obj(),
                     "Local address %@ and remote address %@ are of different families", localText,
                     remoteText);
        return EINVAL;
    }
    os_log_debug(px_log_obj(), "Creating IKE socket to (%@, %@, \"%s\", %d)", localText, remoteText,
                 interface, int(pid));
    unsigned index = 0;
    if (!interface.empty()) {
        index = ::if_nametoindex(interface.c_str());
        if (index == 0) {
            // Saved first, because logging may change errno.
            int e = errno;
            os_log_error(px_log_obj(), "Failed to find interface \"%s\": [%d] %s", interface, e,
                         std::strerror(e));
        }
    }
    int fd = ::socket(remote->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int e = failure();
        os_log_error(px_log_obj(), "Failed to create socket(%u, SOCK_DGRAM, 0): [%d] %s",
                     unsigned(remote->sa_family), e, std::strerror(e));
        return e;
    }
    // Non-blocking mode and the SIGPIPE option are best effort: a failure is logged and the set-up
    // goes on. The options after them are required, and a failure there ends the call.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        int e = failure();
        os_log_error(px_log_obj(), "Failed to put socket in non-blocking mode: [%d] %s", e,
                     std::strerror(e));
    }
    if (int e = cv_set_no_sigpipe(fd))
        os_log_error(px_log_obj(), "Failed to set NOSIGPIPE option: [%d] %s", e, std::strerror(e));

    // Logs, closes the socket and gives back the code, so a caller can return the result directly.
    // Arguments are evaluated before the body runs, so failure() reads errno before the log or the
    // close can change it.
    auto fail = [fd](const char* format, int e) {
        os_log_error(px_log_obj(), format, e, std::strerror(e));
        ::close(fd);
        return e;
    };
    // Address and port reuse must be set before the socket is bound, and the local address isn't
    // applied until cv_connectx below.
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return fail("setsockopt SO_REUSEADDR failed: [%d] %s", failure());
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
        return fail("setsockopt SO_REUSEPORT failed: [%d] %s", failure());
    // A pid of 0 means that no delegation was asked for.
    if (pid != 0)
        if (int e = cv_set_delegated(fd, pid))
            return fail("setsockopt SO_DELEGATED failed: [%d] %s", e);
    // The option belongs to IPv6, so an IPv4 socket skips it.
    if (remote->sa_family == AF_INET6)
        if (int e = cv_set_prefer_temporary_address(fd, false))
            return fail("setsockopt IPV6_PREFER_TEMPADDR failed: [%d] %s", e);
    // Takes the local address, the interface index and the remote address in one call. An empty
    // interface name leaves the index at 0.
    if (int e = cv_connectx(fd, index, local, localLength, remote, remoteLength)) {
        os_log_error(px_log_obj(), "connectx(%@, %@, \"%s\") failed: [%d] %s", localText,
                     remoteText, interface, e, std::strerror(e));
        ::close(fd);
        return e;
    }
    *out = fd;
    return 0;
}

void ikeSocket(const relm_object_t& message) {
    size_t localLength = 0, remoteLength = 0;
    const void* local = relm_dictionary_get_data(message, "socket-localaddr", &localLength);
    const void* remote = relm_dictionary_get_data(message, "socket-remoteaddr", &remoteLength);
    bool tooLong = false;
    std::string interface = interfaceNameOf(message, "socket-interface", &tooLong).value_or("");
    sockaddr_storage localAddress{}, remoteAddress{};
    socklen_t localSize = 0, remoteSize = 0;
    // The checks run left to right: null first, then validity, then the conversion into aligned
    // sockaddr_storage. No record reaches cv_sockaddr_from_record before px_is_sockaddr_valid has
    // accepted both.
    if (!local || !remote || !px_is_sockaddr_valid(local, localLength) ||
        !px_is_sockaddr_valid(remote, remoteLength) || tooLong ||
        !cv_sockaddr_from_record(local, localLength, &localAddress, &localSize) ||
        !cv_sockaddr_from_record(remote, remoteLength, &remoteAddress, &remoteSize)) {
        os_log_error(px_log_obj(), "kPlexauxMessageSocketTypeIKE received invalid parameters");
        PlexauxServer::sendReplyToMessage(message, EINVAL);
        return;
    }
    int32_t pid = int32_t(uint32_t(relm_dictionary_get_uint64(message, "socket-effective-pid")));
    int fd = -1;
    int e = connect_udp_ike_socket(reinterpret_cast<sockaddr*>(&localAddress), localSize,
                                   reinterpret_cast<sockaddr*>(&remoteAddress), remoteSize,
                                   interface, pid, &fd);
    if (e) {
        os_log_error(px_log_obj(), "kPlexauxMessageSocketTypeIKE connect_udp_ike_socket failed");
        PlexauxServer::sendReplyToMessage(message, e);
        return;
    }
    // connect_udp_ike_socket sets fd only on success and closes its socket on failure, so the
    // error path above has nothing to close.
    replyWithDescriptor(message, fd);
}

// applyKernelControlOption: one entry; failures are logged and the walk goes on. Answers the
// entry's "DisableTrafficShaping".
bool applyKernelControlOption(int fd, const relm_object_t& entry, const relm_object_t& message) {
    constexpr const char* kFailed =
        "Failed to set socket option %d on kernel control socket: [%d] %s";
    uint64_t option = relm_dictionary_get_uint64(entry, "interface-option");
    // Option 0 means that the entry sets no plain option; it may still bind a channel or carry the
    // traffic shaping flag.
    if (option != 0) {
        size_t length = 0;
        const void* data = relm_dictionary_get_data(entry, "interface-option-data", &length);
        // Checked before the cast to int, where 4294967297 would come out as option 1.
        int e = option > INT_MAX ? ENOPROTOOPT : cv_ctl_setopt(fd, int(option), data, length);
        if (e) os_log_error(px_log_obj(), kFailed, int(option), e, std::strerror(e));
    }
    // Both channel bindings below need an interface type of 2; for other types their keys have no
    // effect.
    bool channel = relm_dictionary_get_uint64(entry, "interface-type") == 2;
    if (channel && relm_dictionary_get_bool(entry, "interface-bind-channel-pid")) {
        relm_connection_t peer = relm_dictionary_get_remote_connection(message);
        if (!peer) {
            os_log_error(px_log_obj(), "Could not get remote connection for message: %@",
                         relm_copy_description(message));
        } else {
            // Taken from the connection, not from the message, so the channel is bound to the
            // process at the other end and not to one that the message names.
            int32_t pid = relm_connection_get_pid(peer);
            os_log_info(px_log_obj(), "binding ipsec channel to pid: %d", int(pid));
            if (int e = cv_ctl_setopt(fd, kCVControlOptionChannelBindPid, &pid, sizeof pid))
                os_log_error(px_log_obj(), kFailed, kCVControlOptionChannelBindPid, e,
                             std::strerror(e));
        }
    }
    // Independent of the pid binding: an entry may ask for either, both or none. The length passed
    // is 16, the size of a UUID.
    const uint8_t* uuid = relm_dictionary_get_uuid(entry, "interface-bind-channel-exec-uuid");
    if (channel && uuid)
        if (int e = cv_ctl_setopt(fd, kCVControlOptionChannelBindUUID, uuid, 16))
            os_log_error(px_log_obj(), kFailed, kCVControlOptionChannelBindUUID, e,
                         std::strerror(e));
    return relm_dictionary_get_bool(entry, "DisableTrafficShaping");
}

}  // namespace

const PlexauxDelegateClass& PlexauxSocketFactory::delegateClass() {
    static const PlexauxDelegateClass cls{
        "PlexauxSocketFactory", [](const relm_object_t& first) -> std::shared_ptr<PlexauxDelegate> {
            relm_connection_t c = relm_dictionary_get_remote_connection(first);
            // The result is kept in the instance, as kernelControlSocket needs it later. A client
            // with the agent entitlement alone is admitted too, with privileged false.
            bool privileged = relm::holdsTrueEntitlement(c, kPrivilegedEntitlement);
            if (privileged || relm::holdsTrueEntitlement(c, kAgentEntitlement))
                return std::make_shared<PlexauxSocketFactory>(privileged);
            // The pid and the process name serve the log alone; the client is already refused at
            // this point.
            pid_t pid = c ? relm_connection_get_pid(c) : 0;
            char name[256] = {0};
            if (pid > 0 && proc_name(pid, name, sizeof name) > 0)
                os_log_error(px_log_obj(),
                             "Denying connection from %s (%d) because it is missing the %s "
                             "entitlement and the %s entitlement",
                             name, int(pid), kPrivilegedEntitlement, kAgentEntitlement);
            else
                os_log_error(px_log_obj(),
                             "Denying connection from process %d because it is missing the %s "
                             "entitlement and the %s entitlement",
                             int(pid), kPrivilegedEntitlement, kAgentEntitlement);
            return nullptr;
        }};
    return cls;
}

// Each case sends its own reply, directly or through a helper, so code added after the switch must
// not send another.
void PlexauxSocketFactory::handleMessage(const relm_object_t& message) {
    uint64_t type = relm_dictionary_get_uint64(message, "socket-type");
    switch (type) {
        case kKeyManagement:
            keyManagementSocket(message);
            return;
        case kIKE:
            ikeSocket(message);
            return;
        case kKernelControl:
            kernelControlSocket(message);
            return;
        case kPolicySession: {
            int fd = pxcp_session_open();
            if (fd < 0) {
                os_log_fault(px_log_obj(), "Cannot create pxcp session fd: [%d] %s", -fd,
                             std::strerror(-fd));
                PlexauxServer::sendReplyToMessage(message, -fd);
                return;
            }
            replyWithDescriptor(message, fd);
            return;
        }
        default:
            os_log_error(px_log_obj(), "PlexauxSocketFactory received invalid socketType %llu",
                         (unsigned long long)type);
            PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
    }
}

// Works in a fixed order: look up the control's id by name, bind and set options if there are any,
// connect, and then turn off traffic shaping if asked. The privileged check comes before any field
// of the message is read.
void PlexauxSocketFactory::kernelControlSocket(const relm_object_t& message) {
    if (!privileged_) {
        os_log_error(px_log_obj(),
                     "Rejecting kernel control socket request from un-privileged client");
        PlexauxServer::sendReplyToMessage(message, kUnprivileged);
        return;
    }
    relm_object_t nameValue = relm_dictionary_get_value(message, "socket-control-name");
    // The type is tested first because the string calls after it expect a string. A name of
    // exactly kCVControlNameMax bytes still passes.
    if (!nameValue || relm_get_type(nameValue) != RELM_TYPE_STRING ||
        relm_string_get_length(nameValue) > kCVControlNameMax) {
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
        return;
    }
    std::string controlName(relm_string_get_string_ptr(nameValue),
                            relm_string_get_length(nameValue));

    int fd = cv_ctl_socket();
    if (fd < 0) {
        os_log_error(px_log_obj(), "Cannot create kernel control socket: [%d] %s", -fd,
                     std::strerror(-fd));
        PlexauxServer::sendReplyToMessage(message, -fd);
        return;
    }
    // Closes fd and sends the reply, so each caller must return at once; going on would use a
    // closed descriptor and reply twice.
    auto fail = [&](const char* format, int e) {
        os_log_error(px_log_obj(), format, e, std::strerror(e));
        ::close(fd);
        PlexauxServer::sendReplyToMessage(message, e);
    };
    uint32_t id = 0;
    if (int e = cv_ctl_info(fd, controlName, &id))
        return fail("ioctl(CTLIOCGINFO) failed: [%d] %s", e);

    relm_object_t options = relm_dictionary_get_array(message, "socket-options");
    size_t count = options ? relm_array_get_count(options) : 0;
    bool disableTrafficShaping = false;
    // Options are set between the bind and the connect. With an empty or absent list, both steps
    // are skipped and the socket goes straight to the connect.
    if (count > 0) {
        if (int e = cv_ctl_bind(fd, id, 0))
            return fail("bind failed on kernel control socket: [%d] %s", e);
        for (size_t i = 0; i < count; ++i) {
            relm_object_t entry = relm_array_get_value(options, i);
            // An entry that isn't a dictionary is skipped, not treated as an error.
            if (!entry || relm_get_type(entry) != RELM_TYPE_DICTIONARY) continue;
            disableTrafficShaping = applyKernelControlOption(fd, entry, message);
        }
    }
    if (int e = cv_ctl_connect(fd, id, 0))
        return fail("connect failed on kernel control socket: [%d] %s", e);
    // Comes after the connect because the new interface's name is read from the connected socket.
    if (disableTrafficShaping) {
        std::string interface;
        if (int e = cv_ctl_get_interface_name(fd, &interface))
            return fail("Failed to get the name of the new virtual interface: [%d] %s", e);
        // Written out instead of using fail, whose format takes just the error number and its
        // text, while this log also names the interface.
        if (int e = cv_set_no_traffic_shaping(interface)) {
            os_log_error(px_log_obj(), "Failed to set SIOCSIFNOTRAFFICSHAPING to 1 for %s: [%d] %s",
                         interface, e, std::strerror(e));
            ::close(fd);
            PlexauxServer::sendReplyToMessage(message, e);
            return;
        }
    }
    replyWithDescriptor(message, fd);
}

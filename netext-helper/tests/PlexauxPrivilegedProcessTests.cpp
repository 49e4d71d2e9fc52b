// The socket factory and the interface manager of the daemon, in a private network namespace:
// the whole test program enters a new namespace before any test starts (so the launcher and the
// daemon it starts live there too), brings its loopback up, and reads what the daemon did back
// through rtnetlink. Without root, or where TUN interfaces are refused, the tests skip.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "PlexauxProcessSupport.h"
#include "corvex/CorvexTesting.h"

namespace {

// Set once, before main: why the tests cannot run here ("" when they can).
struct Namespace {
    std::string noNamespace;  // no private namespace: nothing may run
    std::string noTun;        // no TUN interfaces: interface tests skip
    // Leaves both strings empty on full success. A failure to enter the namespace fills both,
    // while a TUN failure fills noTun alone, so the socket tests can still run. unshare moves just
    // the calling thread; threads and processes created afterwards inherit the namespace, so this
    // must come before the launcher starts.
    Namespace() {
        if (::geteuid() != 0) {
            noNamespace = "needs root for a private network namespace";
            noTun = noNamespace;
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            noNamespace = std::string("unshare(CLONE_NEWNET) refused: ") + std::strerror(errno);
            noTun = noNamespace;
            return;
        }
        // A new namespace starts with its loopback down. The datagram socket carries no traffic
        // and serves as a handle for the interface ioctls.
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "lo");
        // Short-circuit order matters: the flags are read first, IFF_UP is added to what was read,
        // and the result is written back, so the other flags survive.
        if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0 ||
            (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) != 0))
            noNamespace = std::string("cannot bring lo up: ") + std::strerror(errno);
        if (s >= 0) ::close(s);
        int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (tun < 0) {
            noTun = std::string("/dev/net/tun: ") + std::strerror(errno);
            return;
        }
        // Opening the device does not prove that an interface may be created, so one is created as
        // a trial. The kernel replaces %d with a free number, and the interface disappears when
        // the descriptor closes.
        ifreq t{};
        t.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strcpy(t.ifr_name, "probe%d");
        if (::ioctl(tun, TUNSETIFF, &t) != 0)
            noTun = std::string("TUNSETIFF: ") + std::strerror(errno);
        ::close(tun);
    }
};
const Namespace gNamespace;

// rtnetlink read-back of one interface: its alias and its addresses with their lifetimes.
struct Address {
    std::string text;
    int prefix;
    // Both lifetimes are in seconds, and 0xFFFFFFFF means forever.
    uint32_t valid, preferred;
};
// The records of an rtnetlink dump, as the chunks the kernel sent.
std::vector<std::vector<uint8_t>> dump(int type) {
    std::vector<std::vector<uint8_t>> chunks;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    struct {
        nlmsghdr h;
        rtgenmsg g;
    } req{};
    // The length covers the padded structure: 16 bytes of header plus a one-byte body, rounded up
    // to 20.
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = uint16_t(type);
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // AF_UNSPEC asks for every address family, so one address dump holds both IPv4 and IPv6
    // entries.
    req.g.rtgen_family = AF_UNSPEC;
    ::send(fd, &req, sizeof req, 0);
    // The kernel spreads a dump over several datagrams and ends it with NLMSG_DONE. An error
    // record or a failed receive also ends the loop, so a refused request cannot hang the test.
    for (bool done = false; !done;) {
        std::vector<uint8_t> buf(65536);
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        buf.resize(size_t(n));
        // NLMSG_NEXT subtracts each aligned record length from this counter, so it has to be a
        // modifiable variable of its own.
        int left = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, size_t(left));
             h = NLMSG_NEXT(h, left))
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) done = true;
        // The chunk holding the end marker is kept too, so callers must check the record type
        // before reading a body.
        chunks.push_back(std::move(buf));
    }
    ::close(fd);
    return chunks;
}

// Calls each(record) for every record of the dump.
template <class F>
void eachRecord(int type, F each) {
    // The record pointers lead into the chunk's buffer and are valid just during the callback.
    // Callers copy out what they need.
    for (std::vector<uint8_t>& chunk : dump(type)) {
        int n = int(chunk.size());
        for (auto* h = reinterpret_cast<nlmsghdr*>(chunk.data()); NLMSG_OK(h, size_t(n));
             h = NLMSG_NEXT(h, n))
            each(h);
    }
}

// Returns an empty string both for an interface without an alias and for a name that does not
// exist.
std::string aliasOf(const std::string& name) {
    unsigned index = if_nametoindex(name.c_str());
    std::string alias;
    eachRecord(RTM_GETLINK, [&](nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWLINK) return;
        auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(h));
        // The dump lists every interface in the namespace, so the records are narrowed to the one
        // wanted by index.
        if (unsigned(ifi->ifi_index) != index) return;
        int left = int(IFLA_PAYLOAD(h));
        for (auto* a = IFLA_RTA(ifi); RTA_OK(a, left); a = RTA_NEXT(a, left))
            if (a->rta_type == IFLA_IFALIAS) alias = static_cast<const char*>(RTA_DATA(a));
    });
    return alias;
}

// Returns one entry per address record of the interface, IPv4 and IPv6 together, and an empty list
// for an unknown name.
std::vector<Address> addressesOf(const std::string& name) {
    unsigned index = if_nametoindex(name.c_str());
    std::vector<Address> out;
    eachRecord(RTM_GETADDR, [&](nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWADDR) return;
        auto* ifa = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
        if (ifa->ifa_index != index) return;
        // The lifetimes start as forever and are overwritten if the record carries cache
        // information.
        Address address{"", ifa->ifa_prefixlen, 0xFFFFFFFF, 0xFFFFFFFF};
        int left = int(IFA_PAYLOAD(h));
        for (auto* a = IFA_RTA(ifa); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
            if (a->rta_type == IFA_ADDRESS) {
                char text[INET6_ADDRSTRLEN] = {0};
                // The family from the record header tells inet_ntop whether to read 4 or 16 bytes.
                // The text comes out in canonical form, such as "fe80::1", which is what the tests
                // compare against.
                inet_ntop(ifa->ifa_family, RTA_DATA(a), text, sizeof text);
                address.text = text;
            } else if (a->rta_type == IFA_CACHEINFO) {
                auto* c = static_cast<ifa_cacheinfo*>(RTA_DATA(a));
                address.valid = c->ifa_valid;
                address.preferred = c->ifa_prefered;
            }
        }
        out.push_back(address);
    });
    return out;
}

// Returns -1 when the interface cannot be queried, a value that no real MTU can match.
int mtuOf(const std::string& name) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    // Copies at most 15 characters, so the zeroed last byte of the 16-byte field stays as the
    // terminator.
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    int mtu = ::ioctl(s, SIOCGIFMTU, &ifr) == 0 ? ifr.ifr_mtu : -1;
    ::close(s);
    return mtu;
}

// Wraps raw bytes in the typed JSON form for data, with base64 as the text.
std::string bytes(const std::vector<uint8_t>& b) {
    return R"({"$data": ")" + relm::base64Encode(b) + "\"}";
}
// Platform socket address records: length, family, port (big-endian), then the address at
// `at` (after the flow information in the IPv6 record).
std::string record(int family, uint8_t length, uint8_t platformFamily, size_t at,
                   const char* address, uint16_t port) {
    // Zero filling covers the fields not set below, such as the IPv6 flow information and scope.
    // The address must fit behind `at`: 4 + 4 of 16 bytes for IPv4, 8 + 16 of 28 for IPv6.
    std::vector<uint8_t> r(length, 0);
    r[0] = length;
    r[1] = platformFamily;
    // Port 4500 is 0x1194, so the two bytes become 0x11 and 0x94.
    r[2] = uint8_t(port >> 8);
    r[3] = uint8_t(port);
    inet_pton(family, address, r.data() + at);
    return bytes(r);
}
std::string record4(const char* address, uint16_t port) {
    return record(AF_INET, 16, 2, 4, address, port);
}
// The record uses family 30 for IPv6, which is not Linux's AF_INET6. That is why record() takes
// one family for inet_pton and another for the bytes.
std::string record6(const char* address, uint16_t port) {
    return record(AF_INET6, 28, 30, 8, address, port);
}

class PlexauxPrivileged : public PlexauxDaemon {
  protected:
    void SetUp() override {
        // Skipping here ends SetUp before the launcher starts, and the test framework then leaves
        // out the test body.
        if (!gNamespace.noNamespace.empty()) GTEST_SKIP() << gNamespace.noNamespace;
        // Must be set before startWithClients, which writes it into the entitlement table. It lets
        // the test program talk to the daemon directly and receive descriptors.
        selfEntitlements_ = R"({"com.korvane.private.plexaux.privileged": true})";
        // The three copies cover a right that is true, one that is a string instead of a boolean,
        // and one that is present but false.
        startWithClients({{"agent", R"({"com.korvane.private.pxagent": true})"},
                          {"nobody", R"({"com.korvane.private.pxagent": "yes"})"},
                          {"lax", R"({"com.korvane.private.plexaux.privileged": false})"}});
        // Each connection serves one delegate class, so socket and interface requests travel on
        // separate ones.
        sockets_ = std::make_unique<ServiceClient>(kService);
        interfaces_ = std::make_unique<ServiceClient>(kService);
    }
    void skipWithoutTun() {
        if (!gNamespace.noTun.empty()) GTEST_SKIP() << gNamespace.noTun;
    }

    // Sends on the connection bound to the message's class (4 or 5).
    relm_object_t send(const std::string& json) {
        // Text that does not parse is reported as a test failure and gives a null reply, so a
        // typing mistake in a message is not taken for a refusal by the daemon.
        std::string error;
        relm_object_t m = relm::parseTypedJson(json, &error);
        EXPECT_TRUE(m) << error;
        return m ? send(m) : nullptr;
    }
    relm_object_t send(const relm_object_t& m) {
        // Class 4 goes to the socket connection and anything else to the interface connection.
        bool sockets = relm_dictionary_get_uint64(m, "delegate-class-id") == 4;
        return (sockets ? sockets_ : interfaces_)->send(m);
    }
    // The "result-code" a client copy printed (its descriptors cannot be read back).
    int64_t codeFrom(const std::string& client, const std::string& message) {
        // Searches the last printed line as text. A line containing "result-code":22 gives 22,
        // because atoll stops at the first character that is not a digit. No output, or no such
        // key, gives -1.
        auto lines = runText(client, {message});
        if (lines.empty()) return -1;
        const std::string key = "\"result-code\":";
        size_t at = lines.back().find(key);
        return at == std::string::npos ? -1 : std::atoll(lines.back().c_str() + at + key.size());
    }
    static std::string socket(uint64_t type, const std::string& more = "") {
        return R"({"delegate-class-id": {"$uint64": 4}, "socket-type": {"$uint64": )" +
               std::to_string(type) + "}" + (more.empty() ? "" : ", " + more) + "}";
    }
    // The interface type is fixed at 4. Cases that need another type write their JSON in full.
    static std::string interface(uint64_t command, const std::string& more = "") {
        return R"({"delegate-class-id": {"$uint64": 5}, "interface-type": {"$uint64": 4}, "interface-command": {"$uint64": )" +
               std::to_string(command) + "}" + (more.empty() ? "" : ", " + more) + "}";
    }
    // The descriptor of a reply (the caller closes it), or -1.
    static int descriptor(const relm_object_t& reply) {
        return reply ? relm_dictionary_dup_fd(reply, "result-data") : -1;
    }
    // Matches anywhere in the journal, including lines from earlier steps of the same test. A
    // check that something is absent must therefore come before the step that logs it.
    bool journalHas(const std::string& text) {
        for (const std::string& line : CorvexTestingJournal())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::unique_ptr<ServiceClient> sockets_, interfaces_;
};

TEST_F(PlexauxPrivileged, SocketFactoryRightsDecideWhichSocketsAClientGets) {
    EXPECT_EQ(codeFrom("nobody", socket(4)), 22) << "a right that is not true";
    EXPECT_EQ(codeFrom("agent", socket(4)), 0);
    // The agent right covers socket types 2 and 4, but a kernel control socket is refused with 1
    // (EPERM), unlike the 22 (EINVAL) of an unknown type.
    EXPECT_EQ(
        codeFrom("agent", socket(3, R"("socket-control-name": "com.korvane.net.utun_control")")),
        1);
    EXPECT_EQ(
        codeFrom("agent", socket(2, "\"socket-localaddr\": " + record4("127.0.0.1", 0) +
                                        ", \"socket-remoteaddr\": " + record4("127.0.0.1", 4500))),
        0);
    EXPECT_EQ(codeFrom("agent", socket(9)), 22);
    EXPECT_EQ(codeFrom("agent", interface(7, R"("interface-name": "lo")")), 22)
        << "interfaces need the privileged right";
    // The server's own test counts the right only when it is true.
    EXPECT_EQ(codeFrom("lax", interface(7, R"("interface-name": "nosuch0")")), 22);

    // Key management: what the kernel gives (a descriptor, or e.g. 97 without PF_KEY).
    relm_object_t key = send(socket(1));
    // A failed reply carries no descriptor, so this is -1 in that case. Both outcomes are accepted
    // below because PF_KEY support depends on the kernel.
    int keyFd = descriptor(key);
    if (resultCode(key) == 0) {
        EXPECT_GE(keyFd, 0);
        EXPECT_TRUE(journalHas("sysctl net.inet.ipsec.esp_port=4500"));
    } else {
        EXPECT_EQ(keyFd, -1);
        EXPECT_TRUE(resultCode(key) == EAFNOSUPPORT || resultCode(key) == EPROTONOSUPPORT ||
                    resultCode(key) == EPERM)
            << resultCode(key);
    }
    if (keyFd >= 0) ::close(keyFd);

    // Asked again over the test's own connection, because the agent copy could show just a result
    // code. Here the descriptor itself can be inspected.
    relm_object_t session = send(socket(4));
    ASSERT_EQ(resultCode(session), 0);
    int sessionFd = descriptor(session);
    int type = 0;
    socklen_t length = sizeof type;
    EXPECT_EQ(::getsockopt(sessionFd, SOL_SOCKET, SO_TYPE, &type, &length), 0);
    EXPECT_EQ(type, SOCK_SEQPACKET);
    ::close(sessionFd);
}

TEST_F(PlexauxPrivileged, IkeSocketsAreBoundConnectedAndRefuseMalformedAddresses) {
    auto ike = [&](const std::string& local, const std::string& remote,
                   const std::string& more = "") {
        return send(socket(2, "\"socket-localaddr\": " + local + ", \"socket-remoteaddr\": " +
                                  remote + (more.empty() ? "" : ", " + more)));
    };
    // Local port 0 lets the kernel choose a free port, so the test does not collide with one in
    // use.
    relm_object_t reply =
        ike(record4("127.0.0.1", 0), record4("127.0.0.1", 4500),
            R"("socket-interface": "lo", "socket-effective-pid": {"$uint64": 77})");
    ASSERT_EQ(resultCode(reply), 0);
    int fd = descriptor(reply);
    ASSERT_GE(fd, 0);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // getpeername succeeds on a connected socket, so this shows that the daemon connected it
    // before handing it over.
    ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    EXPECT_EQ(ntohs(peer.sin_port), 4500);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    int index = 0, reuse = 0;
    // getsockopt overwrites the length with the size it returned, so it is set again before each
    // query.
    length = sizeof index;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, &length), 0);
    EXPECT_EQ(unsigned(index), if_nametoindex("lo"));
    length = sizeof reuse;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &reuse, &length), 0);
    EXPECT_EQ(reuse, 1);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    ::close(fd);
    EXPECT_TRUE(journalHas("SO_DELEGATED")) << "Linux has no delegated sockets: journalled";
    EXPECT_TRUE(journalHas("pid=77"));

    // The same addresses as before, with an interface name that does not exist.
    relm_object_t unknown = ike(record4("127.0.0.1", 0), record4("127.0.0.1", 4500),
                                R"("socket-interface": "nosuch0")");
    EXPECT_EQ(resultCode(unknown), 0) << "an unknown interface connects unbound";
    if (int f = descriptor(unknown); f >= 0) ::close(f);
    relm_object_t six = ike(record6("::1", 0), record6("::1", 500));
    EXPECT_EQ(resultCode(six), 0);
    if (int f = descriptor(six); f >= 0) ::close(f);

    // Each case has a single defect, so the expected 22 can be tied to it. The three-byte record
    // states its true length but has no room for an address; the next claims 40 bytes and holds 8.
    // Family 7 comes in a record of correct size. The IPv6 record has 16 bytes where 28 are
    // needed. An interface name has room for 15 characters plus its terminator, so 16 is one too
    // many.
    struct Case {
        const char* what;
        std::string local, remote, more;
    } cases[] = {
        {"mixed families", record4("127.0.0.1", 0), record6("::1", 500), ""},
        {"short record", bytes({3, 2, 0}), record4("127.0.0.1", 500), ""},
        {"length beyond the data", bytes({40, 2, 0, 0, 127, 0, 0, 1}), record4("127.0.0.1", 500),
         ""},
        {"unknown family", bytes({16, 7, 0, 0, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
         record4("127.0.0.1", 500), ""},
        {"IPv6 too short", bytes({16, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
         record6("::1", 500), ""},
        {"interface name of 16 bytes", record4("127.0.0.1", 0), record4("127.0.0.1", 500),
         R"("socket-interface": "abcdefghijklmnop")"},
    };
    for (const Case& c : cases) EXPECT_EQ(resultCode(ike(c.local, c.remote, c.more)), 22) << c.what;
    EXPECT_EQ(resultCode(send(socket(2, "\"socket-remoteaddr\": " + record4("127.0.0.1", 500)))),
              22)
        << "no local address";
}

TEST_F(PlexauxPrivileged, KernelControlSocketsAreTunQueuesWithTheirOptions) {
    skipWithoutTun();
    const std::string control = R"("socket-control-name": "com.korvane.net.utun_control")";
    // Mixes a usable dictionary, an entry that is not a dictionary and an unknown option. The
    // request must still succeed, so bad entries do not spoil the others.
    relm_object_t reply = send(socket(3, control + R"(, "socket-options": [
        {"interface-type": {"$uint64": 2}, "interface-bind-channel-pid": true,
         "interface-bind-channel-exec-uuid": {"$uuid": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
         "DisableTrafficShaping": true},
        "not a dictionary",
        {"interface-option": {"$uint64": 99}, "interface-option-data": {"$data": "AQ=="}}])"));
    ASSERT_EQ(resultCode(reply), 0);
    int fd = descriptor(reply);
    ASSERT_GE(fd, 0);
    ifreq ifr{};
    // TUNGETIFF works on a TUN queue that is attached to an interface, so its success shows what
    // kind of descriptor arrived, and it also yields the name.
    ASSERT_EQ(::ioctl(fd, TUNGETIFF, &ifr), 0);
    std::string name = ifr.ifr_name;
    EXPECT_EQ(name.rfind("utun", 0), 0u) << name;
    EXPECT_NE(if_nametoindex(name.c_str()), 0u) << "the interface lives in the namespace";
    EXPECT_TRUE(journalHas("channel-bind-pid"));
    EXPECT_TRUE(journalHas("channel-bind-uuid fd="));
    // The first entry asked for shaping to be off, yet no such line may appear. This check has to
    // stay ahead of the later request that does log it.
    EXPECT_FALSE(journalHas("no-traffic-shaping")) << "the last entry leaves shaping on";

    // The received descriptor takes options through the interface manager.
    relm_object_t set = relm::parseTypedJson(interface(4, R"("interface-option": {"$uint64": 20},
        "interface-option-data": {"$data": "AAECAwQFBgcICQoLDA0ODw=="})"),
                                             nullptr);
    // The message takes its own duplicate of the descriptor, so fd stays open here and still has
    // to be closed.
    relm_dictionary_set_fd(set, "interface-socket", fd);
    EXPECT_EQ(resultCode(send(set)), 0);
    // Overwrites the option number in the same message, leaving the descriptor and data as they
    // were. The changed result therefore comes from the number alone.
    relm_dictionary_set_uint64(set, "interface-option", 7);
    EXPECT_EQ(resultCode(send(set)), ENOPROTOOPT) << "unknown options never reach the kernel";
    ::close(fd);
    set = reply = nullptr;  // the messages hold copies of the descriptor
    // Polled, because the interface lasts until the last copy of the queue is closed, wherever
    // that copy is held.
    EXPECT_TRUE(eventually([&] { return if_nametoindex(name.c_str()) == 0; }))
        << "the interface goes with its last queue";

    // A lone entry that disables shaping is also the last one, so this time it takes effect and is
    // logged.
    relm_object_t shaped =
        send(socket(3, control + R"(, "socket-options": [{"DisableTrafficShaping": true}])"));
    ASSERT_EQ(resultCode(shaped), 0);
    ::close(descriptor(shaped));
    EXPECT_TRUE(journalHas("no-traffic-shaping interface=utun"));

    // A well-formed but unknown control name gives ENOENT, while the 96-character name below is
    // rejected as malformed with 22.
    EXPECT_EQ(resultCode(send(socket(3, R"("socket-control-name": "com.example.nosuch")"))),
              ENOENT);
    EXPECT_EQ(
        resultCode(send(socket(3, R"("socket-control-name": ")" + std::string(96, 'c') + "\""))),
        22);
    relm_object_t plain = send(socket(3, control));
    EXPECT_EQ(resultCode(plain), 0) << "without options it only connects";
    ::close(descriptor(plain));
}

TEST_F(PlexauxPrivileged, InterfacesAreCreatedConfiguredAndDestroyed) {
    skipWithoutTun();
    // Functional type 2 is expected to give a name starting with "rd" and to be logged as type 15.
    // The interface remains between requests although the reply carries a name and no descriptor.
    relm_object_t created = send(interface(1, R"("interface-ftype": {"$uint64": 2})"));
    ASSERT_EQ(resultCode(created), 0);
    relm_object_t nameValue = relm_dictionary_get_value(created, "result-data");
    ASSERT_TRUE(nameValue && relm_get_type(nameValue) == RELM_TYPE_STRING);
    std::string name = relm_string_get_string_ptr(nameValue);
    EXPECT_EQ(name.rfind("rd", 0), 0u) << name;
    EXPECT_NE(if_nametoindex(name.c_str()), 0u);
    EXPECT_TRUE(journalHas("functional-type interface=" + name + " type=15"));
    const std::string named = "\"interface-name\": \"" + name + "\"";

    std::vector<uint8_t> mask4(16, 0);
    mask4[0] = 16;
    mask4[1] = 2;
    mask4[4] = mask4[5] = mask4[6] = 0xFF;
    std::string address4 = named + ", \"interface-address\": " + record4("10.9.0.1", 0) +
                           ", \"interface-netmask\": " + bytes(mask4);
    EXPECT_EQ(resultCode(send(interface(2, address4))), 0);
    EXPECT_EQ(resultCode(send(interface(2, address4))), 0) << "an existing address is success";
    // The lifetime record is 24 bytes long, with the valid time at offset 16 and the preferred
    // time at offset 20, both in host byte order.
    std::vector<uint8_t> lifetime(24, 0);
    uint32_t valid = 100, preferred = 50;
    std::memcpy(lifetime.data() + 16, &valid, 4);
    std::memcpy(lifetime.data() + 20, &preferred, 4);
    EXPECT_EQ(
        resultCode(send(interface(2, named + ", \"interface-address\": " + record6("fe80::1", 0) +
                                         ", \"interface-lifetime\": " + bytes(lifetime)))),
        0);
    EXPECT_EQ(resultCode(send(
                  interface(2, named + ", \"interface-address\": " + record6("2001:db8::1", 0)))),
              0);
    std::vector<Address> addresses = addressesOf(name);
    // Captures the list by reference, so it sees the fresh dump assigned after the removals. A
    // missing address comes back with prefix -1, which no kernel record can have.
    auto find = [&](const std::string& text) {
        for (const Address& a : addresses)
            if (a.text == text) return a;
        return Address{"", -1, 0, 0};
    };
    EXPECT_EQ(find("10.9.0.1").prefix, 24);
    // No netmask was sent for the IPv6 addresses, so 64 is the default that the daemon applies.
    EXPECT_EQ(find("fe80::1").prefix, 64);
    EXPECT_EQ(find("fe80::1").valid, 100u);
    EXPECT_EQ(find("fe80::1").preferred, 50u);
    EXPECT_EQ(find("2001:db8::1").valid, 0xFFFFFFFFu) << "no lifetime record: forever";

    EXPECT_EQ(resultCode(send(interface(3, named + R"(, "interface-mtu": {"$uint64": 1300})"))), 0);
    EXPECT_EQ(mtuOf(name), 1300);
    EXPECT_EQ(resultCode(send(interface(8, named + R"(, "interface-description": "uplink")"))), 0);
    EXPECT_EQ(aliasOf(name), "uplink");
    EXPECT_EQ(resultCode(send(interface(6, named + R"(, "interface-delegate-name": "lo")"))), 0);
    EXPECT_TRUE(journalHas("delegate interface=" + name + " delegate=lo"));

    // Removal needs no netmask; the name and the address are enough.
    EXPECT_EQ(resultCode(
                  send(interface(5, named + ", \"interface-address\": " + record4("10.9.0.1", 0)))),
              0);
    EXPECT_EQ(
        resultCode(send(interface(5, named + ", \"interface-address\": " + record6("fe80::1", 0)))),
        0);
    addresses = addressesOf(name);
    EXPECT_EQ(find("10.9.0.1").prefix, -1);
    EXPECT_EQ(find("fe80::1").prefix, -1);
    // The address that was not removed is still there, so each removal affected its own target.
    EXPECT_EQ(find("2001:db8::1").prefix, 64);

    // Run while the interface still exists, so a failure in a case that uses its real name comes
    // from the defect named and not from a missing interface. "MTU 0" leaves the field out, which
    // must be treated like a zero value. The last case is well formed and fails in the kernel
    // lookup instead, hence ENODEV and not 22.
    struct Case {
        const char* what;
        std::string message;
        int64_t code;
    } cases[] = {
        {"create of another type",
         R"({"delegate-class-id": {"$uint64": 5}, "interface-command": {"$uint64": 1}, "interface-type": {"$uint64": 3}, "interface-ftype": {"$uint64": 1}})",
         22},
        {"unknown functional type", interface(1, R"("interface-ftype": {"$uint64": 5})"), 22},
        {"name of 16 bytes",
         interface(1, R"("interface-ftype": {"$uint64": 1}, "interface-name": "abcdefghijklmnop")"),
         22},
        {"lifetime of 23 bytes",
         interface(2, named + ", \"interface-address\": " + record6("fe80::2", 0) +
                          ", \"interface-lifetime\": " + bytes(std::vector<uint8_t>(23, 0))),
         22},
        {"two-byte IPv6 record", interface(5, named + ", \"interface-address\": " + bytes({2, 30})),
         22},
        {"MTU 0", interface(3, named), 22},
        {"address without a name", interface(2, "\"interface-address\": " + record4("10.9.0.2", 0)),
         22},
        {"description of another type",
         R"({"delegate-class-id": {"$uint64": 5}, "interface-command": {"$uint64": 8}, "interface-type": {"$uint64": 1}, )" +
             named + R"(, "interface-description": "x"})",
         22},
        {"option without a socket", interface(4, R"("interface-option": {"$uint64": 20})"), 22},
        {"command 9", interface(9, named), 22},
        {"unknown interface",
         interface(3, R"("interface-name": "nosuch0", "interface-mtu": {"$uint64": 1300})"),
         ENODEV},
    };
    for (const Case& c : cases) EXPECT_EQ(resultCode(send(c.message)), c.code) << c.what;

    EXPECT_EQ(resultCode(send(interface(7, named))), 0);
    EXPECT_EQ(if_nametoindex(name.c_str()), 0u);
    // Destroying a missing interface gives ENXIO, while setting the MTU of one gives ENODEV.
    EXPECT_EQ(resultCode(send(interface(7, named))), ENXIO) << "already gone";
}

}  // namespace

/*
 * Runs the message service end to end, with the service and its clients in one process and a
 * temporary device root for each test. Most tests start an EchoServer under a name of their own,
 * connect with client(), send dictionaries and check the replies; others use an anonymous listener
 * or a raw socket. Handlers run on dispatch queues, so they pass what they saw to the test thread
 * through an Inbox, and the test takes from it before it judges the result. A failed connection
 * shows up as an error object in place of a dictionary, which is why types are checked before
 * values are read.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RelmTestSupport.h"
#include "relm/relm.h"
#include "system/Dispatch.h"

namespace {

class RelmTransport : public ::testing::Test {
  protected:
    // As a fixture member it is built before the test body and destroyed after it, so the servers
    // and clients declared in a test are gone before their root directory is.
    TempRoot root;
};

}  // namespace

TEST_F(RelmTransport, RequestGetsItsReply) {
    EchoServer server("com.korvane.test.echo");
    auto c = client("com.korvane.test.echo", nullptr);
    auto msg = relm_dictionary_create();
    relm_dictionary_set_uint64(msg, "n", 5);
    auto reply = relm_connection_send_message_with_reply_sync(c, msg);
    // The call returns either the reply or an error object, so the type is settled before any key
    // is read.
    ASSERT_EQ(relm_get_type(reply), RELM_TYPE_DICTIONARY) << relm_copy_description(reply);
    // The server's default handler puts a copy of the whole request under "echo", so the 5 sent as
    // "n" comes back one level down.
    EXPECT_EQ(relm_dictionary_get_uint64(relm_dictionary_get_dictionary(reply, "echo"), "n"), 5u);

    // The asynchronous form delivers on the given queue.
    Inbox<relm_object_t> replies;
    // The same dictionary is sent a second time, now as an asynchronous request. The callback
    // refers to the local inbox, so the take below must come before the test ends.
    relm_connection_send_message_with_reply(c, msg, dispatch_queue_create("r", nullptr),
                                            [&](relm_object_t r) { replies.put(r); });
    EXPECT_EQ(relm_get_type(replies.take()), RELM_TYPE_DICTIONARY);
    relm_connection_cancel(c);
}

TEST_F(RelmTransport, OneWayMessagesArriveInOrderWithoutReplies) {
    Inbox<int64_t> seen;
    // Written on the server's queue and read on the test thread, hence atomic.
    std::atomic<bool> replyMade{false};
    EchoServer server("com.korvane.test.order", [&](relm_connection_t, relm_object_t m) {
        // A reply can be made only for a message whose sender asked for one. The flag is set
        // before the value is put, so once the last value has been taken, the flag covers all 200
        // messages.
        if (relm_dictionary_create_reply(m)) replyMade = true;
        seen.put(relm_dictionary_get_int64(m, "i"));
    });
    auto c = client("com.korvane.test.order", nullptr);
    for (int i = 0; i < 200; ++i) {
        auto m = relm_dictionary_create();
        relm_dictionary_set_int64(m, "i", i);
        relm_connection_send_message(c, m);
    }
    // Taking exactly 0 to 199 in turn shows a lost, repeated or reordered message at the first
    // wrong number.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(seen.take(), i);
    EXPECT_FALSE(replyMade);
    relm_connection_cancel(c);
}

TEST_F(RelmTransport, DescriptorsPassBetweenPeers) {
    EchoServer server("com.korvane.test.fd", [](relm_connection_t, relm_object_t m) {
        // The handler gets a descriptor of its own and must close it; the one inside the message
        // is left alone.
        int fd = relm_dictionary_dup_fd(m, "fd");
        if (fd >= 0) {
            (void)::write(fd, "hi", 2);
            ::close(fd);
        }
        // The reply goes out after the write, so the client can count on the bytes being in the
        // pipe once it has the reply.
        auto reply = relm_dictionary_create_reply(m);
        relm_connection_send_message(relm_dictionary_get_remote_connection(m), reply);
    });
    auto c = client("com.korvane.test.fd", nullptr);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    auto m = relm_dictionary_create();
    // The dictionary has to hold its own duplicate, because the original write end is closed right
    // after this, before the message is sent.
    relm_dictionary_set_fd(m, "fd", p[1]);
    ::close(p[1]);
    auto reply = relm_connection_send_message_with_reply_sync(c, m);
    ASSERT_EQ(relm_get_type(reply), RELM_TYPE_DICTIONARY);
    // Drops the client's dictionary, and with it the write end it holds, so that it does not keep
    // the pipe open during the read.
    m.reset();
    char buf[2];
    ASSERT_EQ(::read(p[0], buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "hi");
    ::close(p[0]);
    relm_connection_cancel(c);
}

TEST_F(RelmTransport, PeerIdentityAndEntitlementsComeFromTheKernelAndTheTable) {
    // The table is keyed by the path of the executable. Service and client are the same process
    // here, so the test's own path is the peer's path.
    root.writeEntitlements(R"({")" + selfExecutable() + R"(": {
        "signing-identifier": "com.korvane.tests", "extension": true,
        "entitlements": {"com.korvane.flag": true, "com.korvane.count": {"$uint64": 3}}}})");
    EchoServer server("com.korvane.test.peer");
    auto c = client("com.korvane.test.peer", nullptr);
    // The reply proves that the server has accepted the connection and stored the peer, which is
    // taken next.
    relm_connection_send_message_with_reply_sync(c, relm_dictionary_create());
    auto peer = server.peers().take();
    EXPECT_EQ(relm_connection_get_pid(peer), ::getpid());
    EXPECT_EQ(relm_connection_get_euid(peer), ::geteuid());
    relm_audit_token_t token;
    relm_connection_get_audit_token(peer, &token);
    // Slot 5 of the token carries the process id, which must agree with the plain getter above.
    EXPECT_EQ(token.val[5], uint32_t(::getpid()));
    EXPECT_NE(token.val[7], 0u);
    // Not initialised here, so the zero expected below has to be written by the call itself.
    relm_audit_token_t fromMessage;
    relm_dictionary_get_audit_token(relm_dictionary_create(), &fromMessage);
    EXPECT_EQ(fromMessage.val[5], 0u);  // a local dictionary came on no connection
    auto flag = relm_connection_copy_entitlement_value(peer, "com.korvane.flag");
    EXPECT_EQ(relm_get_type(flag), RELM_TYPE_BOOL);
    EXPECT_TRUE(relm_bool_get_value(flag));
    // The table gives this value in the typed form, so it arrives as an unsigned integer and is
    // read with the matching getter.
    EXPECT_EQ(
        relm_uint64_get_value(relm_connection_copy_entitlement_value(peer, "com.korvane.count")),
        3u);
    // A name that the table does not list gives an empty result, not a boolean object holding
    // false.
    EXPECT_FALSE(relm_connection_copy_entitlement_value(peer, "com.korvane.other"));
    EXPECT_TRUE(relm_connection_is_extension(peer));
    EXPECT_EQ(relm_connection_copy_signing_identifier(peer), "com.korvane.tests");
    relm_connection_cancel(c);
}

TEST_F(RelmTransport, TableWritableByOthersGrantsNothing) {
    std::string table =
        R"({")" + selfExecutable() + R"(": {"entitlements": {"com.korvane.flag": true}}})";
    EchoServer server("com.korvane.test.table");
    auto c = client("com.korvane.test.table", nullptr);
    // The connection is made before any table exists. The same peer is then asked again after each
    // rewrite, so every lookup has to follow the file as it is now and not a result kept from an
    // earlier one.
    relm_connection_send_message_with_reply_sync(c, relm_dictionary_create());
    auto peer = server.peers().take();

    // The starting point: with these modes the right is granted, so each refusal below comes from
    // the one thing changed.
    root.writeEntitlements(table, 0644, 0755);
    EXPECT_TRUE(relm_connection_copy_entitlement_value(peer, "com.korvane.flag"));
    root.writeEntitlements(table, 0666, 0755);
    EXPECT_FALSE(relm_connection_copy_entitlement_value(peer, "com.korvane.flag"));
    // Write permission for the group alone is enough to have the table ignored; it need not be
    // writable by everyone.
    root.writeEntitlements(table, 0620, 0755);
    EXPECT_FALSE(relm_connection_copy_entitlement_value(peer, "com.korvane.flag"));
    // The file's own mode is good again, but anyone who can write to the directory could put
    // another file in its place.
    root.writeEntitlements(table, 0644, 0777);
    EXPECT_FALSE(relm_connection_copy_entitlement_value(peer, "com.korvane.flag"));
    // The modes are good here, so it is the unreadable content that leads to the refusal.
    root.writeEntitlements("{not json", 0644, 0755);
    EXPECT_FALSE(relm_connection_copy_entitlement_value(peer, "com.korvane.flag"));
    // A peer cannot claim a right in what it sends: only the table counts. The table is valid
    // and grants the right to another program only; the message claims it in every way a peer
    // could think of.
    root.writeEntitlements(R"({"/usr/libexec/other": {"signing-identifier": "com.korvane.other",
                              "entitlements": {"com.korvane.flag": true}}})");
    relm_object_t claim = relm_dictionary_create();
    relm_dictionary_set_bool(claim, "com.korvane.flag", true);
    relm_dictionary_set_string(claim, "signing-identifier", "com.korvane.other");
    relm_dictionary_set_string(claim, "executable", "/usr/libexec/other");
    // Waiting for the reply makes sure that the server has handled the claim before the peer's
    // rights are looked up.
    relm_connection_send_message_with_reply_sync(c, claim);
    EXPECT_FALSE(relm_connection_copy_entitlement_value(peer, "com.korvane.flag"));
    EXPECT_NE(relm_connection_copy_signing_identifier(peer), "com.korvane.other");
    relm_connection_cancel(c);
}

TEST_F(RelmTransport, ServerGoingAwayInterruptsAndClientReconnects) {
    auto server = std::make_unique<EchoServer>("com.korvane.test.interrupt");
    auto events = std::make_shared<Inbox<relm_object_t>>();
    auto c = client("com.korvane.test.interrupt", events);
    ASSERT_EQ(
        relm_get_type(relm_connection_send_message_with_reply_sync(c, relm_dictionary_create())),
        RELM_TYPE_DICTIONARY);
    // The first round trip has made the connection, so there is an accepted peer to take.
    auto peer = server->peers().take();
    // Cancels only the service's end of this one connection. The client must be told
    // "interrupted", not "invalid", because a connection made by name can be opened again.
    relm_connection_cancel(peer);
    EXPECT_EQ(events->take(), RELM_ERROR_CONNECTION_INTERRUPTED);
    // The next message reconnects to the (still listening) service.
    EXPECT_EQ(
        relm_get_type(relm_connection_send_message_with_reply_sync(c, relm_dictionary_create())),
        RELM_TYPE_DICTIONARY);
    relm_connection_cancel(c);
    // The client's own cancel is final, so this time the event is "invalid". It is also the next
    // event in the inbox, so the reconnection in between must not have reported anything.
    EXPECT_EQ(events->take(), RELM_ERROR_CONNECTION_INVALID);
}

// After a synchronous call the client is idle: what the service sends of its own accord after
// the reply still reaches the client's handler, each time, without another call to fetch it.
TEST_F(RelmTransport, MessagesAfterASynchronousReplyReachAnIdleClient) {
    const char* name = "com.korvane.test.after-reply";
    EchoServer server(name, [](relm_connection_t peer, relm_object_t m) {
        auto reply = relm_dictionary_create_reply(m);
        // The reply goes first and the note second, so the note can arrive when the client's
        // synchronous call has already stopped reading the socket.
        relm_connection_send_message(peer, reply);
        auto note = relm_dictionary_create();
        relm_dictionary_set_int64(note, "note", relm_dictionary_get_int64(m, "i"));
        relm_connection_send_message(peer, note);
    });
    auto events = std::make_shared<Inbox<relm_object_t>>();
    auto c = client(name, events);
    // Whether the note comes together with the reply or after it depends on timing, so the
    // exchange is repeated.
    for (int i = 0; i < 20; ++i) {
        auto m = relm_dictionary_create();
        relm_dictionary_set_int64(m, "i", i);
        ASSERT_EQ(relm_get_type(relm_connection_send_message_with_reply_sync(c, m)),
                  RELM_TYPE_DICTIONARY);
        // Nothing is sent until the note has arrived, so no later call can be what fetches it from
        // the socket.
        auto e = events->take();
        ASSERT_EQ(relm_get_type(e), RELM_TYPE_DICTIONARY) << relm_copy_description(e);
        EXPECT_EQ(relm_dictionary_get_int64(e, "note"), i);
    }
    relm_connection_cancel(c);
}

TEST_F(RelmTransport, ClientGoingAwayInvalidatesServerSide) {
    EchoServer server("com.korvane.test.gone");
    auto c = client("com.korvane.test.gone", nullptr);
    // Without this round trip the server might have no accepted peer yet that could see the client
    // go.
    relm_connection_send_message_with_reply_sync(c, relm_dictionary_create());
    relm_connection_cancel(c);
    // The service cannot reopen a connection that a client made, so its side gets "invalid" and
    // not "interrupted".
    EXPECT_EQ(server.peerErrors().take(), RELM_ERROR_CONNECTION_INVALID);
}

TEST_F(RelmTransport, MissingServiceFailsTheRequest) {
    auto events = std::make_shared<Inbox<relm_object_t>>();
    auto c = client("com.korvane.test.nobody", events);
    // Error objects are fixed values that can be compared directly. The failure is reported twice:
    // as the result of the call here, and as an event to the connection's handler below.
    EXPECT_EQ(relm_connection_send_message_with_reply_sync(c, relm_dictionary_create()),
              RELM_ERROR_CONNECTION_INVALID);
    EXPECT_EQ(events->take(), RELM_ERROR_CONNECTION_INVALID);
}

TEST_F(RelmTransport, MalformedInputEndsThePeerWithAnErrorEvent) {
    EchoServer server("com.korvane.test.garbage");
    // A plain socket is used because the library's own client would send only well-formed
    // messages.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A named service listens on a socket file with its name, in this directory under the device
    // root.
    std::string path = root.path() + "/var/run/relm/com.korvane.test.garbage";
    // The address was zeroed, so copying at most one byte less than the field holds leaves a
    // terminating null.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string junk(64, '\xAB');
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    EXPECT_EQ(server.peerErrors().take(), RELM_ERROR_CONNECTION_INVALID);
    // The server closed its side.
    char b;
    // A result of 0 means the other end was closed; an open but silent connection would block here
    // instead.
    EXPECT_EQ(::read(fd, &b, 1), 0);
    ::close(fd);
}

TEST_F(RelmTransport, EndpointsReachAnAnonymousListener) {
    auto q = dispatch_queue_create("anon", nullptr);
    // Without a name there is no socket file to look up; clients reach this listener through an
    // endpoint made from it.
    auto anon = relm_connection_create(nullptr, q);
    Inbox<relm_object_t> got;
    relm_connection_set_event_handler(anon, [&](relm_object_t e) {
        auto peer = relm_connection_from_object(e);
        // Error events of the listener arrive here too and yield no peer.
        if (!peer) return;
        relm_connection_set_target_queue(peer, q);
        relm_connection_set_event_handler(peer, [&](relm_object_t m) {
            if (relm_get_type(m) != RELM_TYPE_DICTIONARY) return;
            got.put(m);
            auto r = relm_dictionary_create_reply(m);
            // This key tells the listener's replies from those of the EchoServer below, which
            // answer with "echo".
            relm_dictionary_set_string(r, "who", "anon");
            relm_connection_send_message(relm_dictionary_get_remote_connection(m), r);
        });
        relm_connection_resume(peer);
    });
    relm_connection_resume(anon);

    // The endpoint travels in a message like any other value.
    EchoServer server("com.korvane.test.endpoint");
    auto c = client("com.korvane.test.endpoint", nullptr);
    auto m = relm_dictionary_create();
    relm_dictionary_set_value(m, "endpoint", relm_endpoint_create(anon));
    auto reply = relm_connection_send_message_with_reply_sync(c, m);
    // Taken from the echoed copy and not from the local dictionary, so this endpoint has been
    // through the socket to the server and back.
    auto endpoint =
        relm_dictionary_get_value(relm_dictionary_get_dictionary(reply, "echo"), "endpoint");
    ASSERT_EQ(relm_get_type(endpoint), RELM_TYPE_ENDPOINT);

    auto viaEndpoint = relm_connection_create_from_endpoint(endpoint);
    ASSERT_TRUE(viaEndpoint);
    // The events are of no interest, but the handler is in place before the connection is resumed.
    relm_connection_set_event_handler(viaEndpoint, [](relm_object_t) {});
    relm_connection_resume(viaEndpoint);
    auto r = relm_connection_send_message_with_reply_sync(viaEndpoint, relm_dictionary_create());
    EXPECT_STREQ(relm_dictionary_get_string(r, "who"), "anon");
    // The handler stores the message before it replies, so after the reply this take finds it at
    // once.
    got.take();
    relm_connection_cancel(viaEndpoint);
    relm_connection_cancel(c);
    relm_connection_cancel(anon);
}

// A peer that sent its messages and hung up before the service started reading: every message
// is handled, and then the end is seen, although nothing more arrives to wake the service.
TEST_F(RelmTransport, APeerThatSentAndHungUpBeforeItWasReadIsReadToItsEnd) {
    auto q = dispatch_queue_create("test.anon", nullptr);
    auto anon = relm_connection_create(nullptr, q);
    Inbox<relm_connection_t> peers;
    // The peer is only stored, neither given a handler nor resumed, so nothing reads its socket
    // yet.
    relm_connection_set_event_handler(anon, [&](relm_object_t e) {
        if (auto peer = relm_connection_from_object(e)) peers.put(peer);
    });
    relm_connection_resume(anon);

    auto c = relm_connection_create_from_endpoint(relm_endpoint_create(anon));
    ASSERT_TRUE(c);
    relm_connection_set_event_handler(c, [](relm_object_t) {});
    relm_connection_resume(c);
    for (int i = 0; i < 3; ++i) {
        auto m = relm_dictionary_create();
        relm_dictionary_set_int64(m, "i", i);
        relm_connection_send_message(c, m);
    }
    // Cancelling directly after the sends must not discard them: the three messages still have to
    // reach the socket before the hang-up.
    relm_connection_cancel(c);

    // Only now is the peer resumed: its messages and its end wait in the socket together.
    auto peer = peers.take();
    ASSERT_TRUE(peer);
    Inbox<relm_object_t> seen;
    relm_connection_set_target_queue(peer, q);
    // The handler has to be set before the resume, since the waiting messages can be delivered as
    // soon as reading starts.
    relm_connection_set_event_handler(peer, [&](relm_object_t e) { seen.put(e); });
    relm_connection_resume(peer);
    for (int i = 0; i < 3; ++i) {
        auto e = seen.take();
        ASSERT_EQ(relm_get_type(e), RELM_TYPE_DICTIONARY) << relm_copy_description(e);
        EXPECT_EQ(relm_dictionary_get_int64(e, "i"), i);
    }
    // The end of the connection may be reported only after all three messages, even though it was
    // already waiting when reading began.
    EXPECT_EQ(seen.take(), RELM_ERROR_CONNECTION_INVALID);
    relm_connection_cancel(anon);
}

TEST_F(RelmTransport, InvalidServiceNamesAreRefused) {
    // The service name becomes a file name in the service directory, so one with a path separator
    // could lead out of it. Such names and the empty one give no connection object, for clients
    // and listeners alike.
    EXPECT_FALSE(relm_connection_create_named_service("../etc/passwd", nullptr, 0));
    EXPECT_FALSE(relm_connection_create_named_service("a/b", nullptr, RELM_CONNECTION_LISTENER));
    EXPECT_FALSE(relm_connection_create_named_service("", nullptr, 0));
}

TEST_F(RelmTransport, LargeMessagesAndSeveralDescriptorsSurvivePartialWrites) {
    EchoServer server("com.korvane.test.large");
    auto c = client("com.korvane.test.large", nullptr);
    // 6 MiB, or 6291456 bytes, is far more than a socket takes in one write by default, so both
    // sides must carry on from partial transfers.
    std::vector<uint8_t> blob(6 << 20);
    // The bytes follow a pattern that repeats every 256, for example 37 * 7 = 259 gives 3, so a
    // shift by anything but a multiple of 256 shows up in the comparison.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 7);
    auto m = relm_dictionary_create();
    relm_dictionary_set_data(m, "blob", blob.data(), blob.size());
    auto fds = relm_array_create();
    // Three separate descriptor values made from standard input. Their number and type are checked
    // later, not what they refer to.
    for (int i = 0; i < 3; ++i) relm_array_append_value(fds, relm_fd_create(0));
    relm_dictionary_set_value(m, "fds", fds);
    // Sending the same dictionary again shows that a send does not use up its descriptors, and
    // that nothing left over from one large message disturbs the next.
    for (int round = 0; round < 3; ++round) {
        auto reply = relm_connection_send_message_with_reply_sync(c, m);
        auto echo = relm_dictionary_get_dictionary(reply, "echo");
        size_t len = 0;
        auto bytes = static_cast<const uint8_t*>(relm_dictionary_get_data(echo, "blob", &len));
        // Must hold before the comparison, which reads that many bytes from both buffers.
        ASSERT_EQ(len, blob.size());
        EXPECT_EQ(std::memcmp(bytes, blob.data(), len), 0);
        auto back = relm_dictionary_get_array(echo, "fds");
        ASSERT_EQ(relm_array_get_count(back), 3u);
        EXPECT_EQ(relm_get_type(relm_array_get_value(back, 2)), RELM_TYPE_FD);
    }
    relm_connection_cancel(c);
}

// A handler that blocks holds up only its own target queue: the messages of another connection
// are still read and delivered meanwhile (no handler runs on a thread that watches the sockets),
// also when the blocking peer was busy just before (its socket's thread stays with it).
TEST_F(RelmTransport, BlockingHandlerDoesNotHoldUpOtherConnections) {
    for (bool busyFirst : {false, true}) {
        SCOPED_TRACE(busyFirst ? "busy peer blocks" : "idle peer blocks");
        const std::string name =
            std::string("com.korvane.test.blocking") + (busyFirst ? ".busy" : ".idle");
        // These objects are shared and captured by value, so a handler that is still running when
        // the round ends keeps them alive.
        auto released = std::make_shared<Inbox<bool>>();
        auto waited = std::make_shared<Inbox<bool>>();
        auto started = std::make_shared<Inbox<bool>>();
        auto count = std::make_shared<std::atomic<int>>(0);
        auto listener = relm_connection_create_named_service(
            name.c_str(), dispatch_queue_create("test.listener", nullptr),
            RELM_CONNECTION_LISTENER);
        relm_connection_set_event_handler(listener, [=](relm_object_t event) {
            auto peer = relm_connection_from_object(event);
            if (!peer) return;
            // Each peer drains on a queue of its own.
            relm_connection_set_target_queue(
                peer,
                dispatch_queue_create(("test.peer" + std::to_string(++*count)).c_str(), nullptr));
            relm_connection_set_event_handler(peer, [=](relm_object_t e) {
                if (relm_get_type(e) != RELM_TYPE_DICTIONARY) return;
                if (relm_dictionary_get_bool(e, "wait")) {
                    // Tells the test that the handler is running, then waits for a value that only
                    // a message on another connection will put. That value is passed on through
                    // "waited" to prove the handler got free.
                    started->put(true);
                    waited->put(released->take());
                    return;
                }
                // Warm-up messages must not put a value: it would stay in the inbox, and the later
                // "wait" handler would take it at once and never block.
                if (!relm_dictionary_get_bool(e, "warm")) released->put(true);
                auto reply = relm_dictionary_create_reply(e);
                if (reply)
                    relm_connection_send_message(relm_dictionary_get_remote_connection(e), reply);
            });
            relm_connection_resume(peer);
        });
        relm_connection_resume(listener);

        auto blocker = client(name, nullptr);
        if (busyFirst) {
            auto warm = relm_dictionary_create();
            relm_dictionary_set_bool(warm, "warm", true);
            for (int i = 0; i < 20; ++i)
                ASSERT_EQ(
                    relm_get_type(relm_connection_send_message_with_reply_sync(blocker, warm)),
                    RELM_TYPE_DICTIONARY);
        }
        auto wait = relm_dictionary_create();
        relm_dictionary_set_bool(wait, "wait", true);
        // Sent one way because the handler gives no reply to a "wait" message.
        relm_connection_send_message(blocker, wait);
        ASSERT_TRUE(started->take());  // the handler blocks from now on
        auto ping = relm_dictionary_create();
        // With "wait" false and no "warm" key, this message releases the blocked handler and is
        // then answered.
        relm_dictionary_set_bool(ping, "wait", false);
        auto other = client(name, nullptr);
        // If the blocked handler held up this connection too, the ping could not be delivered, and
        // the ping is what ends the block.
        auto reply = relm_connection_send_message_with_reply_sync(other, ping);
        EXPECT_EQ(relm_get_type(reply), RELM_TYPE_DICTIONARY) << relm_copy_description(reply);
        EXPECT_TRUE(waited->take());
        relm_connection_cancel(blocker);
        relm_connection_cancel(other);
        relm_connection_cancel(listener);
    }
}

// A synchronous call's reply reaches the thread that made the call while other threads of the
// process send on the same connection at the same time: other synchronous calls, requests with
// asynchronous replies and one-way messages, some of which make the service send a message of
// its own back.
TEST_F(RelmTransport, SynchronousReplyReachesItsCallerWhileOtherThreadsSend) {
    const char* name = "com.korvane.test.concurrent";
    EchoServer server(name, [](relm_connection_t peer, relm_object_t m) {
        // These messages are sent one way, so after the note no reply can be made and the handler
        // returns below.
        if (relm_dictionary_get_bool(m, "notify")) {
            auto note = relm_dictionary_create();
            relm_dictionary_set_int64(note, "note", relm_dictionary_get_int64(m, "i"));
            relm_connection_send_message(peer, note);
        }
        auto reply = relm_dictionary_create_reply(m);
        if (!reply) return;
        // The sender's name and number are copied into the reply, which lets each caller recognise
        // its own answer.
        relm_dictionary_set_string(reply, "caller", relm_dictionary_get_string(m, "caller"));
        relm_dictionary_set_int64(reply, "i", relm_dictionary_get_int64(m, "i"));
        relm_connection_send_message(peer, reply);
    });
    auto events = std::make_shared<Inbox<relm_object_t>>();
    auto c = client(name, events);

    // Three synchronous threads, one asynchronous and one with one-way messages make 5 * 200 =
    // 1000 messages on one connection.
    constexpr int kCalls = 200;
    constexpr int kSyncThreads = 3;
    std::atomic<int> wrong{0};
    Inbox<relm_object_t> asyncReplies;
    auto replyQueue = dispatch_queue_create("test.replies", nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kSyncThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The other
        // locals can be captured by reference, as the threads are joined before the test leaves.
        threads.emplace_back([&, t] {
            const std::string caller = "sync-" + std::to_string(t);
            for (int i = 0; i < kCalls; ++i) {
                auto m = relm_dictionary_create();
                relm_dictionary_set_string(m, "caller", caller.c_str());
                relm_dictionary_set_int64(m, "i", i);
                auto r = relm_connection_send_message_with_reply_sync(c, m);
                // An error object carries no caller, so it becomes null here and counts as a wrong
                // answer.
                const char* who = relm_get_type(r) == RELM_TYPE_DICTIONARY
                                      ? relm_dictionary_get_string(r, "caller")
                                      : nullptr;
                // The name shows whether the reply belongs to this thread, the number whether it
                // belongs to this call. Comparing with a std::string compares the text, not the
                // pointers.
                if (!who || who != caller || relm_dictionary_get_int64(r, "i") != i) ++wrong;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kCalls; ++i) {
            auto m = relm_dictionary_create();
            relm_dictionary_set_string(m, "caller", "async");
            relm_dictionary_set_int64(m, "i", i);
            // The callback may run after this thread has finished, so joining the threads does not
            // mean the replies are in; the test takes all 200 of them below.
            relm_connection_send_message_with_reply(c, m, replyQueue,
                                                    [&](relm_object_t r) { asyncReplies.put(r); });
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kCalls; ++i) {
            auto m = relm_dictionary_create();
            relm_dictionary_set_bool(m, "notify", true);
            relm_dictionary_set_int64(m, "i", i);
            relm_connection_send_message(c, m);
        }
    });
    for (auto& t : threads) t.join();

    EXPECT_EQ(wrong.load(), 0);
    // The asynchronous replies come in the order of their requests, the service's own messages
    // in the order it sent them.
    for (int i = 0; i < kCalls; ++i) {
        auto r = asyncReplies.take();
        ASSERT_EQ(relm_get_type(r), RELM_TYPE_DICTIONARY) << relm_copy_description(r);
        EXPECT_STREQ(relm_dictionary_get_string(r, "caller"), "async");
        EXPECT_EQ(relm_dictionary_get_int64(r, "i"), i);
    }
    // Only the one-way messages make the service send notes, and a single thread sent them, so the
    // notes must be numbered 0 to 199 in order.
    for (int i = 0; i < kCalls; ++i) {
        auto e = events->take();
        ASSERT_EQ(relm_get_type(e), RELM_TYPE_DICTIONARY) << relm_copy_description(e);
        EXPECT_EQ(relm_dictionary_get_int64(e, "note"), i);
    }
    relm_connection_cancel(c);
}

// A busy peer's socket is read by the thread that handled its last message, waiting on that
// socket alone: a handler running there that waits for its peer's answer to a request of its
// own still gets it (asynchronously, read for it by another thread, or synchronously, read by
// the handler's own call), the messages keep their order, and the peer's going away is seen.
TEST_F(RelmTransport, AHandlerOfABusyPeerGetsTheAnswersItWaitsFor) {
    for (bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous question" : "asynchronous question");
        const std::string name = sync ? "com.korvane.test.ask-sync" : "com.korvane.test.ask-async";
        // The answers get a queue of their own because the peer's queue is held by the waiting
        // handler; a callback placed there could not run until the wait was over.
        auto answers = dispatch_queue_create("test.answers", nullptr);
        EchoServer server(name, [sync, answers](relm_connection_t peer, relm_object_t m) {
            auto reply = relm_dictionary_create_reply(m);
            if (!reply) return;
            const int64_t i = relm_dictionary_get_int64(m, "i");
            relm_dictionary_set_int64(reply, "i", i);
            if (relm_dictionary_get_bool(m, "ask")) {
                auto question = relm_dictionary_create();
                relm_dictionary_set_int64(question, "question", i);
                // Starts at -1, which matches no expected answer, so a missing one shows up in the
                // reply. It is shared with the callback, which may still write to it after the
                // wait below has timed out.
                auto answer = std::make_shared<std::atomic<int64_t>>(-1);
                if (sync) {
                    // Here the handler asks its own client a question while that client is waiting
                    // for the reply to the request being handled.
                    auto r = relm_connection_send_message_with_reply_sync(peer, question);
                    if (relm_get_type(r) == RELM_TYPE_DICTIONARY)
                        *answer = relm_dictionary_get_int64(r, "answer");
                } else {
                    auto done = dispatch_semaphore_create(0);
                    relm_connection_send_message_with_reply(
                        peer, question, answers, [answer, done](relm_object_t r) {
                            if (relm_get_type(r) == RELM_TYPE_DICTIONARY)
                                *answer = relm_dictionary_get_int64(r, "answer");
                            dispatch_semaphore_signal(done);
                        });
                    // The wait is limited to 10 seconds, so a lost answer fails the check instead
                    // of hanging the test.
                    dispatch_semaphore_wait(done,
                                            dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC));
                }
                relm_dictionary_set_int64(reply, "answer", *answer);
            }
            relm_connection_send_message(peer, reply);
        });
        // Made by hand and not with client(), because this handler must answer the questions and
        // not just collect events.
        auto c = relm_connection_create_named_service(
            name.c_str(), dispatch_queue_create("test.client", nullptr), 0);
        // Runs on the client's queue while the test thread sits in a synchronous call on the same
        // connection, so a question that arrives during that call still has to reach this handler.
        relm_connection_set_event_handler(c, [](relm_object_t e) {
            // Error events, such as the one after the final cancel, allow no reply and end here.
            auto reply = relm_dictionary_create_reply(e);
            if (!reply) return;
            relm_dictionary_set_int64(reply, "answer",
                                      10 * relm_dictionary_get_int64(e, "question"));
            relm_connection_send_message(relm_dictionary_get_remote_connection(e), reply);
        });
        relm_connection_resume(c);
        for (int i = 0; i < 60; ++i) {
            auto m = relm_dictionary_create();
            relm_dictionary_set_int64(m, "i", i);
            // True for 5, 11 and so on up to 59, ten times in all. The five plain messages before
            // each question keep the peer busy, so that its socket's thread has stayed with it.
            const bool ask = i % 6 == 5;
            relm_dictionary_set_bool(m, "ask", ask);
            auto r = relm_connection_send_message_with_reply_sync(c, m);
            ASSERT_EQ(relm_get_type(r), RELM_TYPE_DICTIONARY) << relm_copy_description(r);
            EXPECT_EQ(relm_dictionary_get_int64(r, "i"), i);
            if (ask) {
                // The client answers with ten times the question, so for message 5 the reply must
                // carry 50.
                EXPECT_EQ(relm_dictionary_get_int64(r, "answer"), 10 * i);
            }
        }
        relm_connection_cancel(c);
        // The socket of a busy peer must still be watched once the messages stop, or this event
        // would not come.
        EXPECT_EQ(server.peerErrors().take(), RELM_ERROR_CONNECTION_INVALID);
    }
}

// Runs relmctl against services of this test process.
#include <sys/wait.h>

#include <cstdio>

#include "RelmTestSupport.h"
#include "relm/FKRelmConnection.h"
#include "relm/FKRelmListener.h"
#include "relm/TypedJson.h"
#include "relm/relm.h"
#include "system/Dispatch.h"

namespace {

// The selector strings bound here are what the tests pass to relmctl call. The final "reply:" part
// stands for the callback, so "add:to:reply:" takes two JSON arguments and "tag:reply:" takes one.
class AdderProtocol : public FKRelmExported {
  public:
    virtual void add(int64_t a, int64_t b, std::function<void(int64_t, FKDictionary)> reply) = 0;
    virtual void tag(FKDictionary options, std::function<void(std::string)> reply) = 0;
    static const FKRelmProtocol<AdderProtocol>& protocol() {
        static const auto p = FKRelmProtocol<AdderProtocol>("AdderProtocol")
                                  .operation<&AdderProtocol::add>("add:to:reply:")
                                  .operation<&AdderProtocol::tag>("tag:reply:");
        return p;
    }
};

class Adder final : public AdderProtocol {
  public:
    // Replies before returning. For 2 and 3 the reply carries 5 and {"sum": 5}: a plain number,
    // and a dictionary that makes relmctl print an archive.
    void add(int64_t a, int64_t b, std::function<void(int64_t, FKDictionary)> reply) override {
        reply(a + b, FKDictionary{{"sum", FKValue(static_cast<long long>(a + b))}});
    }
    void tag(FKDictionary options, std::function<void(std::string)> reply) override {
        auto v = options.find("name");
        // Answers "none" when "name" is absent or holds something other than a string, so a lost
        // or mangled options dictionary shows up in the output.
        reply(v != options.end() && v->second.asString() ? *v->second.asString() : "none");
    }
};

class Delegate final : public FKRelmListenerDelegate {
  public:
    // Every accepted connection gets an Adder of its own. Interface and object are set before
    // resume, so both are in place when the first call is delivered.
    bool listener(const std::shared_ptr<FKRelmListener>&,
                  const std::shared_ptr<FKRelmConnection>& c) override {
        c->setExportedInterface(FKRelmInterface::interfaceWithProtocol(AdderProtocol::protocol()));
        c->setExportedObject(std::make_shared<Adder>());
        c->resume();
        return true;
    }
};

// Runs relmctl through the shell and returns its exit status, or -1 if it did not exit normally.
// JSON in args therefore needs single quotes around it. Standard error is merged into out, because
// relmctl writes its failure texts there and the tests search for them.
int run(const std::string& args, std::string& out) {
    FILE* p = ::popen((std::string(RELMCTL_PROGRAM) + " " + args + " 2>&1").c_str(), "r");
    char buf[512];
    // The tests reuse one string for several runs, so text of an earlier run must not satisfy a
    // later search.
    out.clear();
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // pclose gives a wait status, not an exit code, hence the decoding on the next line.
    int rc = ::pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Compares what relmctl printed with the expected typed JSON, value by value.
void expectTypedJson(const std::string& printed, const std::string& expected) {
    std::string error;
    // With kTypedJsonKeepArchive an "$archive" wrapper stays a dictionary, so archives are
    // compared by their contents and the layout of the printed text does not matter. A failed
    // ASSERT leaves only this helper, not the calling test.
    relm::ObjectPtr got = relm::parseTypedJson(printed, &error, relm::kTypedJsonKeepArchive);
    ASSERT_TRUE(got) << error << "\n" << printed;
    relm::ObjectPtr want = relm::parseTypedJson(expected, &error, relm::kTypedJsonKeepArchive);
    ASSERT_TRUE(want) << error;
    EXPECT_TRUE(got->equals(*want)) << printed;
}

}  // namespace

TEST(Relmctl, SendsRawMessagesAndPrintsTypedReplies) {
    TempRoot root;
    auto q = dispatch_queue_create("echo", nullptr);
    auto listener =
        relm_connection_create_named_service("com.korvane.test.ctl", q, RELM_CONNECTION_LISTENER);
    // The listener's handler sees new peers and other events alike. Whatever is not a connection
    // is skipped, and a peer gets its queue and handler before it is resumed.
    relm_connection_set_event_handler(listener, [q](relm_object_t e) {
        auto peer = relm_connection_from_object(e);
        if (!peer) return;
        relm_connection_set_target_queue(peer, q);
        relm_connection_set_event_handler(peer, [](relm_object_t m) {
            auto reply = relm_dictionary_create_reply(m);
            if (!reply) return;
            relm_dictionary_set_int64(reply, "result-code", 0);
            // The payload goes back untouched, so its unsigned type has to survive both
            // directions.
            relm_dictionary_set_value(reply, "result-data",
                                      relm_dictionary_get_value(m, "payload"));
            relm_connection_send_message(relm_dictionary_get_remote_connection(m), reply);
        });
        relm_connection_resume(peer);
    });
    relm_connection_resume(listener);

    std::string out;
    ASSERT_EQ(
        run(R"(send com.korvane.test.ctl '{"delegate-class-id": {"$uint64": 6}, "payload": {"$uint64": 7}}')",
            out),
        0)
        << out;
    // The signed result code prints as a bare 0, while the unsigned payload keeps its "$uint64"
    // wrapper.
    EXPECT_NE(out.find("\"result-code\": 0"), std::string::npos) << out;
    EXPECT_NE(out.find("\"$uint64\": 7"), std::string::npos) << out;

    // An array is valid JSON but not a dictionary, so relmctl fails before it connects.
    EXPECT_NE(run("send com.korvane.test.ctl '[1]'", out), 0);
    // Nothing listens under this name, so the synchronous send returns something other than a
    // dictionary and relmctl reports "no reply".
    EXPECT_NE(run("send com.korvane.test.none '{}'", out), 0);
    EXPECT_NE(out.find("no reply"), std::string::npos) << out;
    relm_connection_cancel(listener);
}

TEST(Relmctl, CallsProtocolOperations) {
    TempRoot root;
    auto listener = FKRelmListener::initWithMachServiceName("com.korvane.test.adder");
    listener->setDelegate(std::make_shared<Delegate>());
    listener->resume();

    std::string out;
    ASSERT_EQ(run("call com.korvane.test.adder add:to:reply: '[2, 3]'", out), 0) << out;
    // The reply's arguments: the sum, and the dictionary shown as the archive it travelled in.
    expectTypedJson(out, R"([5, {"$archive": {"sum": 5}}])");
    // relmctl turns the wrapper into a keyed archive, which reaches tag as its options dictionary;
    // the name "x" comes back as the reply.
    ASSERT_EQ(run(R"(call com.korvane.test.adder tag:reply: '[{"$archive": {"name": "x"}}]')", out),
              0)
        << out;
    EXPECT_NE(out.find("\"x\""), std::string::npos) << out;
    // Arguments of the wrong kind are refused by the service.
    EXPECT_NE(run(R"(call com.korvane.test.adder add:to:reply: '["a", 3]')", out), 0);
    EXPECT_NE(out.find("refused"), std::string::npos) << out;
    // The protocol has no such selector; just the exit status is checked here.
    EXPECT_NE(run("call com.korvane.test.adder nothing: '[]'", out), 0);
    listener->invalidate();
}

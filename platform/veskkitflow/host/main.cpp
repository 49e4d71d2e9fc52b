// flowhost: the flow host. Loads a flow plug-in named by an administrator-only description and
// hands it parses.
//
//   flowhost run <description> <requests.json>
//
// The requests are a JSON array of
//   {"parse": {"case": "smq" | "uso" | "directInvocation" | "other", "identifier": "P1"},
//    "operation": "findFlowForX" | "makeFlowFor",
//    "environment": {"resultCandidateId": "0"},   (optional: the task's environment; absent:
//                                                  none; the id may be null)
//    "input": "text",                             (optional: asks the flow whether it takes it)
//    "execute": true}                             (optional: executes the flow)
// and each gives one JSON line:
//   {"request": 0, "operation": "findFlowForX", "result": "flow" | "noFlow",
//    "flow": "<description>" | null, "accepts": true, "execute": "complete"}
// Exit status 0, 1 when an execution did not answer in time, 2 for bad input (nothing is
// delivered then).

#include <cstdio>
#include <fstream>
#include <set>

#include "fundra/FKExtension.h"
#include "fundra/RapidJson.h"
#include "system/Dispatch.h"
#include "veskkitflow/Flow.h"
#include "veskkitflow/VeskKitFlow.h"

namespace {

// 16 << 20 is 16777216 bytes; a file of just that size is still taken.
constexpr size_t kMaxRequestFile = 16 << 20;
constexpr int64_t kExecuteTimeLimitSeconds = 10;

// The defaults stand for members left out: parse case other with an empty identifier, no
// environment, no input, no execution. An empty operation is not accepted; readRequests insists on
// one.
struct Request {
    Parse parse;
    std::string operation;
    std::shared_ptr<VeskEnvironment> environment;
    std::optional<std::string> input;
    bool execute = false;
};

int fail(const std::string& why) {
    std::fprintf(stderr, "Error: %s\n", why.c_str());
    return 2;
}

std::optional<Parse::Case> parseCase(const std::string& name) {
    if (name == "smq") return Parse::smq;
    if (name == "uso") return Parse::uso;
    if (name == "directInvocation") return Parse::directInvocation;
    if (name == "other") return Parse::other;
    return std::nullopt;
}

// Checks the whole array before anything is returned; the first bad member ends it with nullopt
// and a text naming the request, counted from 0. Unknown members are errors, so a misspelt
// "excute" is reported instead of ignored. An empty array is valid and gives an empty vector.
std::optional<std::vector<Request>> readRequests(const std::string& text, std::string* error) {
    FKJsonDocument d;
    // The iterative parser keeps its nesting on the heap, so a deeply nested file cannot exhaust
    // the call stack.
    d.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (d.HasParseError() || !d.IsArray()) {
        *error = "the requests are not a JSON array";
        return std::nullopt;
    }
    std::vector<Request> out;
    for (rapidjson::SizeType n = 0; n < d.Size(); ++n) {
        const auto& v = d[n];
        const std::string where = "request " + std::to_string(n) + ": ";
        auto bad = [&](const std::string& why) {
            *error = where + why;
            return std::nullopt;
        };
        if (!v.IsObject()) return bad("must be an object");
        Request r;
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
            const std::string name = m->name.GetString();
            const auto& value = m->value;
            if (name == "parse") {
                if (!value.IsObject()) return bad("\"parse\" must be an object");
                for (auto p = value.MemberBegin(); p != value.MemberEnd(); ++p) {
                    const std::string key = p->name.GetString();
                    if (!p->value.IsString()) return bad("\"parse\" members must be strings");
                    if (key == "case") {
                        auto c = parseCase(p->value.GetString());
                        if (!c) return bad("unknown parse case");
                        r.parse.kind = *c;
                    } else if (key == "identifier") {
                        r.parse.identifier = p->value.GetString();
                    } else {
                        return bad("unknown parse member \"" + key + "\"");
                    }
                }
            } else if (name == "operation") {
                if (!value.IsString()) return bad("\"operation\" must be a string");
                r.operation = value.GetString();
                if (r.operation != "findFlowForX" && r.operation != "makeFlowFor")
                    return bad("unknown operation \"" + r.operation + "\"");
            } else if (name == "environment") {
                // Null leaves the request without an environment, while {} or a null
                // resultCandidateId makes one without an id; the plug-in can tell the two apart.
                if (value.IsNull()) continue;
                if (!value.IsObject()) return bad("\"environment\" must be an object");
                r.environment = std::make_shared<VeskEnvironment>();
                for (auto e = value.MemberBegin(); e != value.MemberEnd(); ++e) {
                    if (std::string(e->name.GetString()) != "resultCandidateId")
                        return bad("unknown environment member");
                    if (e->value.IsNull()) continue;
                    if (!e->value.IsString()) return bad("\"resultCandidateId\" must be a string");
                    r.environment->currentRequest.resultCandidateId = e->value.GetString();
                }
            } else if (name == "input") {
                if (!value.IsString()) return bad("\"input\" must be a string");
                r.input = value.GetString();
            } else if (name == "execute") {
                if (!value.IsBool()) return bad("\"execute\" must be a boolean");
                r.execute = value.GetBool();
            } else {
                return bad("unknown member \"" + name + "\"");
            }
        }
        if (r.operation.empty()) return bad("needs \"operation\"");
        out.push_back(std::move(r));
    }
    return out;
}

// Passes the length along, so a text with a NUL inside is written whole instead of being cut
// there.
void writeText(FKJsonWriter<FKJsonStringBuffer>& w, const std::string& s) {
    w.String(s.c_str(), rapidjson::SizeType(s.size()));
}

// Works in two phases: it reads and checks everything, then calls the plug-in request by request
// in file order. Each failure before the loop returns 2 while no request has reached the plug-in.
int runMode(const std::shared_ptr<FlowPlugin>& plugin, const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return fail("run needs one request file");
    std::ifstream in(arguments[0], std::ios::binary);
    if (!in) return fail("cannot read " + arguments[0]);
    // One byte more than the limit is asked for, so that an oversized file shows itself: 16777217
    // bytes arrive and the check below refuses them.
    std::string text(kMaxRequestFile + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    if (text.size() > kMaxRequestFile) return fail("the request file is too large");
    std::string why;
    auto requests = readRequests(text, &why);
    if (!requests) return fail(why);
    // FlowPluginExtended derives virtually from FlowPlugin, so the way down needs a dynamic cast.
    // Null is fine as long as every request is makeFlowFor; the check that follows guarantees
    // extended is set where the loop uses it.
    auto extended = std::dynamic_pointer_cast<FlowPluginExtended>(plugin);
    if (!extended && std::any_of(requests->begin(), requests->end(),
                                 [](const Request& r) { return r.operation == "findFlowForX"; }))
        return fail("the plug-in does not search for flows (findFlowForX)");

    // Once 1 it stays 1: an execution that runs out of time does not stop the later requests.
    int status = 0;
    for (size_t n = 0; n < requests->size(); ++n) {
        const Request& r = (*requests)[n];
        // In force only while the plug-in looks for a flow. It is cleared before on and execute
        // are called, so those start without it.
        VeskEnvironment::setForCurrentTask(r.environment);
        AnyFlow flow;
        // makeFlowFor gives no separate verdict, so found stays true there and an empty flow alone
        // means noFlow.
        bool found = true;
        if (r.operation == "findFlowForX") {
            FlowSearchResult result = extended->findFlowForX(r.parse);
            found = result.kind == FlowSearchResult::flow;
            flow = result.value;
        } else {
            flow = plugin->makeFlowFor(r.parse);
        }
        VeskEnvironment::setForCurrentTask(nullptr);

        FKJsonStringBuffer buffer;
        FKJsonWriter<FKJsonStringBuffer> w(buffer);
        w.StartObject();
        w.Key("request");
        w.Uint64(n);
        w.Key("operation");
        writeText(w, r.operation);
        w.Key("result");
        w.String(found && flow ? "flow" : "noFlow");
        w.Key("flow");
        if (flow)
            writeText(w, flow.description());
        else
            w.Null();
        // accepts and execute are written only when asked for and a flow exists; on runs before
        // execute, so the flow has its input first.
        if (r.input && flow) {
            w.Key("accepts");
            w.Bool(flow.base()->on(*r.input));
        }
        if (r.execute && flow) {
            // Shared with the completion, because a flow may answer after the time limit, when
            // this loop has moved on; the block's own reference keeps the mutex and semaphore
            // alive for it.
            struct Answer {
                std::mutex mutex;
                std::optional<ExecuteResponse> response;
                dispatch_semaphore_t done = dispatch_semaphore_create(0);
            };
            auto answer = std::make_shared<Answer>();
            flow.base()->execute([answer](ExecuteResponse response) {
                std::lock_guard<std::mutex> lock(answer->mutex);
                if (answer->response) return;
                answer->response = response;
                dispatch_semaphore_signal(answer->done);
            });
            dispatch_semaphore_wait(
                answer->done,
                dispatch_time(DISPATCH_TIME_NOW, kExecuteTimeLimitSeconds * int64_t(NSEC_PER_SEC)));
            // Looks at response rather than at the wait's result, and under the lock since a late
            // completion may be writing it: an answer that slips in just after the 10 s still
            // counts.
            std::lock_guard<std::mutex> lock(answer->mutex);
            w.Key("execute");
            if (answer->response) {
                w.String(ExecuteResponseName(*answer->response));
            } else {
                w.Null();
                status = 1;
            }
        }
        w.EndObject();
        std::printf("%s\n", buffer.GetString());
        // Flushed line by line, so finished answers are already out if a later plug-in call
        // crashes or hangs.
        std::fflush(stdout);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    FKExtensionHost host;
    host.program = "flowhost";
    host.modes = {"run"};
    host.usage = "flowhost run <description> <requests.json>";
    host.run = [](const std::string&, const FKExtensionDescription&,
                  std::shared_ptr<void> principal, const std::vector<std::string>& arguments) {
        // principal must hold the address of the FlowPlugin part: a static cast from void does not
        // adjust it, and with virtual inheritance that address can differ from the object's start.
        return runMode(std::static_pointer_cast<FlowPlugin>(principal), arguments);
    };
    return FKExtensionMain(argc, argv, host);
}

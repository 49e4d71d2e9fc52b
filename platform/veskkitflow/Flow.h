// The assistant's flow framework: flows, their type-erased form, search results, parses and the
// plug-in protocols a flow host calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

// What a flow's execution answers: go on, or the flow has ended.
enum class ExecuteResponse { ongoing, complete };
const char* ExecuteResponseName(ExecuteResponse response);

class Flow {
  public:
    virtual ~Flow() = default;
    virtual bool on(const std::string& input) = 0;
    virtual void execute(std::function<void(ExecuteResponse)> completion) = 0;
    virtual std::string description() const = 0;
};

class AnyFlow {
  public:
    AnyFlow() = default;
    explicit AnyFlow(std::shared_ptr<Flow> flow) : flow_(std::move(flow)) {}
    const std::shared_ptr<Flow>& base() const { return flow_; }
    explicit operator bool() const { return flow_ != nullptr; }
    std::string description() const { return flow_ ? flow_->description() : "(no flow)"; }

  private:
    std::shared_ptr<Flow> flow_;
};

inline AnyFlow eraseToAnyFlow(std::shared_ptr<Flow> flow) {
    return AnyFlow(std::move(flow));
}

struct FlowSearchResult {
    enum Kind { noFlow, flow } kind = noFlow;
    AnyFlow value;
};

// A parsed request: its case and its identifier (the key of the domain fixture).
struct Parse {
    enum Case { smq, uso, directInvocation, other } kind = other;
    std::string identifier;
    std::string description() const;
};

class FlowPlugin {
  public:
    virtual ~FlowPlugin() = default;
    virtual AnyFlow makeFlowFor(const Parse& parse) = 0;
};

class FlowPluginExtended : public virtual FlowPlugin {
  public:
    virtual FlowSearchResult findFlowForX(const Parse& parse) = 0;
};

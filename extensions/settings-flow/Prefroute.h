// The settings flow plug-in: routes a parse of the settings domain to a playback-control,
// settings or simplified-interface flow, or to a flow that does nothing and says why.
#pragma once

#include <memory>
#include <string>

#include "veskkitflow/Flow.h"

class Prefroute final : public FlowPluginExtended {
  public:
    Prefroute() = default;
    AnyFlow makeFlowFor(const Parse& parse) override;
    FlowSearchResult findFlowForX(const Parse& parse) override;
};

// A flow that takes no input and, when executed anyway, logs its reason and ends.
class NoOpFlow final : public Flow {
  public:
    explicit NoOpFlow(std::string reason) : reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }
    bool on(const std::string&) override { return false; }
    void execute(std::function<void(ExecuteResponse)> completion) override;
    std::string description() const override { return "NoOpFlow(reason: " + reason_ + ")"; }

  private:
    std::string reason_;
};

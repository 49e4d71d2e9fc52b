// Diagnostics of an accessory: what it supports, the options of a transfer and what a
// finished transfer hands back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What an accessory's diagnostics support, as capability bits.
class DVAccessoryDiagnosticsInfo {
  public:
    DVAccessoryDiagnosticsInfo(uint64_t types, uint64_t audio, uint64_t options)
        : types_(types), audio_(audio), options_(options) {}
    uint64_t supportedTypes() const { return types_; }
    uint64_t supportedAudio() const { return audio_; }
    uint64_t supportedOptions() const { return options_; }
    std::string description() const;

  private:
    uint64_t types_, audio_, options_;
};

class DVAccessoryDiagnosticsOptions {
  public:
    // initWithLogSizeBytes:delaySeconds:snapshotType:recordAudio:enableAudioClips:
    // cirrakMetadataRequired: (no log size: the accessory's own)
    static std::shared_ptr<DVAccessoryDiagnosticsOptions> initWithLogSizeBytes(
        std::optional<uint64_t> logSizeBytes, uint64_t delaySeconds, int64_t snapshotType,
        bool recordAudio, bool enableAudioClips, bool cirrakMetadataRequired) {
        auto o = std::make_shared<DVAccessoryDiagnosticsOptions>();
        o->logSizeBytes_ = logSizeBytes;
        o->delaySeconds_ = delaySeconds;
        o->snapshotType_ = snapshotType;
        o->recordAudio_ = recordAudio;
        o->enableAudioClips_ = enableAudioClips;
        o->cirrakMetadataRequired_ = cirrakMetadataRequired;
        return o;
    }
    const std::optional<uint64_t>& logSizeBytes() const { return logSizeBytes_; }
    uint64_t delaySeconds() const { return delaySeconds_; }
    int64_t snapshotType() const { return snapshotType_; }
    bool recordAudio() const { return recordAudio_; }
    bool enableAudioClips() const { return enableAudioClips_; }
    bool cirrakMetadataRequired() const { return cirrakMetadataRequired_; }
    std::string description() const;

  private:
    std::optional<uint64_t> logSizeBytes_;
    uint64_t delaySeconds_ = 0;
    int64_t snapshotType_ = 0;
    bool recordAudio_ = false;
    bool enableAudioClips_ = false;
    bool cirrakMetadataRequired_ = false;
};

// What a finished transfer hands back: where the snapshot was written (empty: none).
class DVAccessoryDiagnosticsMetadata {
  public:
    explicit DVAccessoryDiagnosticsMetadata(std::string snapshotPath)
        : snapshotPath_(std::move(snapshotPath)) {}
    const std::string& snapshotPath() const { return snapshotPath_; }
    std::string description() const { return "<DVAccessoryDiagnosticsMetadata>"; }

  private:
    std::string snapshotPath_;
};

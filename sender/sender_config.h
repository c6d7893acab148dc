#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct Failure;
class SettingsFile;

// The sender's settings, read once at start-up from Kestrel.ini.
class SenderConfig {
public:
    // Reads, in this order, MARKER/NUM, MODELi/ACTION_NUM for i = 1 ... markerCount, MESSAGE/NUM,
    // NETWORK/PORT, NETWORK/MAXDATASIZE and NETWORK/TTL. Nothing when MARKER/NUM is below 1 or
    // above kMaxMarkerCount, or the settings cannot be allocated; failure says which. `file` is
    // Kestrel.ini as read from settingsPath.
    static std::unique_ptr<SenderConfig> read(const SettingsFile& file, const std::string& settingsPath,
                                              Failure& failure);
    SenderConfig(const SenderConfig&) = delete;
    SenderConfig& operator=(const SenderConfig&) = delete;
    virtual ~SenderConfig() = default;

    // Action count of the marker with this 0-based index; nothing outside 0 ... markerCount-1.
    std::optional<std::int32_t> actionCount(int markerIndex) const;

    std::int32_t markerCount = -1;  // >= 1 once constructed
    std::int32_t messageBaseCount = -1;
    std::uint16_t port = 65535;                    // low 16 bits of NETWORK/PORT
    std::int32_t maxDataSize = 30;                 // bytes; negative: no limit
    std::int32_t multicastTtl = 1;                 // NETWORK/TTL: hops of a multicast datagram
    std::unique_ptr<std::int32_t[]> actionCounts;  // markerCount elements

    // More markers than this are refused as an allocation failure: one per settings section
    // would already make a file of megabytes.
    static constexpr std::int32_t kMaxMarkerCount = 1000000;

private:
    SenderConfig() = default;
};

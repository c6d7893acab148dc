/*
 * Fills the sender's settings from an already loaded file, in one pass. The marker count comes
 * first because it sizes the action count array and bounds the loop that fills it; a bad count or
 * a failed allocation ends the read with a null pointer and the cause in failure.
 */
#include "sender_config.h"

#include "common/failure.h"
#include "common/setting_values.h"
#include "common/settings.h"

#include <new>
#include <string>

std::unique_ptr<SenderConfig> SenderConfig::read(const SettingsFile& file, const std::string& settingsPath,
                                                 Failure& failure)
{
    std::unique_ptr<SenderConfig> config(new (std::nothrow) SenderConfig);
    if (!config) {
        failure.set("Plover settings", settingsPath, "no memory");
        return nullptr;
    }
    // The default -1 puts a missing key in the refused range below.
    const std::int32_t markerCount = file.readInt("MARKER", "NUM", -1);
    if (markerCount <= 0 || markerCount > kMaxMarkerCount) {
        failure.set("Kestrel.ini [MARKER] NUM", file.readText("MARKER", "NUM", ""),
                    "not a marker count of 1 ... " + std::to_string(kMaxMarkerCount));
        return nullptr;
    }
    config->markerCount = markerCount;
    config->actionCounts.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(markerCount)]);
    if (!config->actionCounts) {
        failure.set("Kestrel.ini [MARKER] NUM", std::to_string(markerCount), "no memory for the action counts");
        return nullptr;
    }
    for (std::int32_t i = 0; i < markerCount; ++i)
        config->actionCounts[i] = file.readInt(numberedName("MODEL", i + 1), "ACTION_NUM", -1);
    config->messageBaseCount = file.readInt("MESSAGE", "NUM", -1);
    // Masking keeps the low 16 bits: a missing key's -1 becomes 65535, and 70000 becomes 4464.
    config->port = static_cast<std::uint16_t>(file.readInt("NETWORK", "PORT", -1) & 0xFFFF);
    config->maxDataSize = file.readInt("NETWORK", "MAXDATASIZE", 30);
    const int ttl = file.readInt("NETWORK", "TTL", 1);
    // Stored as read, even outside 0 ... 255; UdpCommandSender::open puts 1 in its place when it
    // sets up a multicast destination.
    config->multicastTtl = ttl;
    checkIntSetting(file, "NETWORK", "TTL", 0, 255, ttl >= 0 && ttl <= 255 ? std::to_string(ttl) : "1");
    return config;
}

std::optional<std::int32_t> SenderConfig::actionCount(int markerIndex) const
{
    if (markerIndex < 0 || markerIndex >= markerCount) return std::nullopt;
    return actionCounts[markerIndex];
}

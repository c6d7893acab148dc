#include "sender_config.h"

#include "common/setting_values.h"
#include "common/settings.h"

#include <new>

SenderConfig::SenderConfig(const std::string& settingsPath)
{
    const SettingsFile file = SettingsFile::fromPath(settingsPath);
    markerCount = file.readInt("MARKER", "NUM", -1);
    if (markerCount <= 0 || markerCount > kMaxMarkerCount) throw -1;
    actionCounts.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(markerCount)]);
    if (!actionCounts) throw -1;
    for (std::int32_t i = 0; i < markerCount; ++i)
        actionCounts[i] = file.readInt(numberedName("MODEL", i + 1), "ACTION_NUM", -1);
    messageBaseCount = file.readInt("MESSAGE", "NUM", -1);
    port = static_cast<std::uint16_t>(file.readInt("NETWORK", "PORT", -1) & 0xFFFF);
    maxDataSize = file.readInt("NETWORK", "MAXDATASIZE", 30);
    multicastTtl = file.readInt("NETWORK", "TTL", 1);
    checkIntSetting(file, "NETWORK", "TTL", 0, 255,
                    multicastTtl >= 0 && multicastTtl <= 255 ? std::to_string(multicastTtl) : "1");
}

std::optional<std::int32_t> SenderConfig::actionCount(int markerIndex) const
{
    if (markerIndex < 0 || markerIndex >= markerCount) return std::nullopt;
    return actionCounts[markerIndex];
}

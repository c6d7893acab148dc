// Lines for receiver settings whose values wrap: the integer reader's value is kept (its low
// 16 bits), but a port or a size outside what fits is named, since it otherwise shows only as
// a port nobody sends to or datagrams that are all refused. The lines go to the error stream:
// tests and scripts that ask for a free port with PORT=0 keep the receiver's own lines apart.
#include "receiver.h"

#include "common/setting_values.h"
#include "common/settings.h"

#include <string>

void reportReceiverSettingRanges(const SettingsFile& ini, const ReceiverSettings& used)
{
    const std::string port =
        used.port == 0 ? "port 0 (the system picks a free port)" : "port " + std::to_string(used.port);
    checkIntSetting(ini, "NETWORK", "PORT", 1, 65535, port, {-1}, stderr);
    const std::string size =
        used.maxDataSize == 0 ? "0 (every datagram is refused)" : std::to_string(used.maxDataSize) + " bytes";
    checkIntSetting(ini, "NETWORK", "MAXDATASIZE", 1, 65535, size, {-1}, stderr);
}

#pragma once

// A datagram holding every command once, as the protocol tests and the parser benchmark use it.
// Header-only, so that the benchmark includes it without the test support library.

#include "common/protocol.h"

#include <optional>
#include <string>
#include <string_view>

// Seventeen commands, fifteen of which call the handler (marker and base selection do not);
// text is the message the message-text command carries.
inline std::string buildEveryCommand(std::string_view text)
{
    return buildMarkerSelect(1) + buildBaseSelect(1) + buildMessageText(text) +
           buildTripleCommand("11PR/", std::nullopt, 1, 2, 3) + buildTextSize(4) + buildFontName("IPAGothic") +
           buildFontSize(12) + buildFontWeight(700) + buildTextColour(1, 2, 3) + buildActionChange(1, 1, 1) +
           buildActionFps(1, 9) + buildTripleCommand("22PR/", 1, 1, 2, 3) + buildActionDisplay(1, 1) +
           buildActionShadow(1, 0) + buildActionRotation(1, 45, 0, 0, 1) + buildPartDisplay(1, 1, "arm") +
           buildTripleCommand("30PR/", std::nullopt, 1, 2, 3);
}

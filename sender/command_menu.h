#pragma once

class ConsoleInput;
class SenderConfig;
class UdpCommandSender;

// The command-line menu and the menus below it: pick a marker, base or action, type values and
// send the composed commands as one datagram per step. Returns when the operator answers 9.
// Returns false when standard input ends first.
[[nodiscard]] bool runCommandLineMenu(const SenderConfig& config, UdpCommandSender& sender, ConsoleInput& input);

// Free texts longer than this many CP932 bytes are cut (never inside a two-byte character).
inline constexpr int kMaxOperatorTextBytes = 255;
// Part and font names longer than this do not fit their two-digit length field and are refused.
inline constexpr int kMaxNameBytes = 99;

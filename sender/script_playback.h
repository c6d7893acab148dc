#pragma once

class ConsoleInput;
class SenderConfig;
class UdpCommandSender;

// Asks for a script file's name and plays it: delay lines and command lines alternate, each
// command line goes out as one datagram after its pause. Ctrl+C stops it (see ctrl_c.h).
// Returns false when standard input ends at the name prompt.
[[nodiscard]] bool runScriptPlayback(const SenderConfig& config, UdpCommandSender& sender, ConsoleInput& input);

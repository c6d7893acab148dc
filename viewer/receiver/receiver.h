#pragma once

// The viewer's receiver thread: it owns the UDP socket, the message bases, the text styles and
// the text rasteriser, and applies every received command to the tables of SharedState under
// SharedStateLock. It is handed only SharedState and the start-up values (ViewerConfig), never
// main-thread state; OpenGL is never called from it.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "common/failure.h"

class SettingsFile;
struct SharedState;
struct ViewerConfig;

// Section NETWORK of Kestrel.ini. A missing key reads -1, whose low 16 bits give 65535.
struct ReceiverSettings {
    std::uint16_t port = 65535;         // local UDP port, bound on every IPv4 address
    std::uint16_t maxDataSize = 65535;  // largest datagram taken, bytes
    std::string group;                  // GROUP: a multicast group joined as well; "" none
    int bindRetrySeconds = 0;           // BIND_RETRY: seconds between binds of a taken port; 0 never
};

// Receive buffer asked of the system, bytes: a burst of thousands of short commands waits in
// it while the thread prints and applies them. The system may grant less (net.core.rmem_max).
inline constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

ReceiverSettings readReceiverSettings(const SettingsFile& ini);

// A line for NETWORK/PORT and NETWORK/MAXDATASIZE values outside 1..65535 (the values used stay
// their low 16 bits, -1 giving 65535).
void reportReceiverSettingRanges(const SettingsFile& ini, const ReceiverSettings& used);

// What runReceiver reports back when it ends.
enum ReceiverExit : int {
    kReceiverEnded = 0,        // stopped through receiverStop
    kReceiverBindFailed = -1,  // the socket could not be made or bound; receiverReady is -1
    kReceiverNoSettings = -2,  // MARKER/NUM or MESSAGE/NUM missing or below 1
};

// The receiver's whole life: settings from config.settings, message settings, socket, the
// receiverReady report, the wait for startupDone, the receive loop until receiverStop, clean-up
// ending with "end udpThread". config.markerCount is read only after startupDone is 1. When boundPort is given, the port the
// socket really got is stored there once bound (useful with PORT=0, where the system picks).
// When it ends with kReceiverNoSettings, failure holds why (reason in UTF-8); the form without
// it is for callers that look only at the result.
int runReceiver(const ViewerConfig& config, SharedState& shared, std::atomic<std::int32_t>* boundPort,
                Failure& failure);
int runReceiver(const ViewerConfig& config, SharedState& shared, std::atomic<std::int32_t>* boundPort = nullptr);

// Thread body of the viewer's receiver thread. When the message settings are missing
// the thread ends at once and keeps the failure in shared.receiverFailure; the start-up then
// ends the viewer with that reason once its own steps are done, so the first failure in
// start-up order is the one reported.
void receiverThreadMain(const ViewerConfig& config, SharedState& shared);
// True when receiverThreadMain ended for want of settings; failure then holds the record
// (reason in UTF-8) that says which.
bool receiverStartFailure(const SharedState& shared, Failure& failure);

// Spine helpers: start receiverThreadMain in thread with config and shared (config.settings
// must be parsed and the hand-shake flags cleared first), and wait for it to end. Set
// receiverStop to 1 before joining; the thread notices within one second.
void startReceiverThread(std::thread& thread, const ViewerConfig& config, SharedState& shared);
void joinReceiverThread(std::thread& thread);

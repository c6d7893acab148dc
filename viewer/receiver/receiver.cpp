#include "receiver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_application.h"
#include "common/console_text.h"
#include "common/protocol.h"
#include "common/setting_values.h"
#include "common/settings.h"
#include "common/udp_endpoint.h"
#include "message_settings.h"
#include "osc_listener.h"
#include "shared_state.h"

namespace {

// Releases the thread's own objects in their order of clean-up.
void releaseMessageSettings(MessageSettings& messages)
{
    for (MessageBase& base : messages.bases) std::vector<unsigned char>().swap(base.pixels);
    std::vector<MessageBase>().swap(messages.bases);
    std::vector<std::uint8_t>().swap(messages.renderer.bits);
    for (TextStyle& style : messages.styles) style.fontHandle.reset();
    std::vector<TextStyle>().swap(messages.styles);
    messages.renderer.library.reset();
}

void writeConsoleBytes(const std::string& bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// The GROUP setting as a multicast address; a value that is not one is reported and dropped.
std::optional<in_addr> multicastGroup(const std::string& group)
{
    if (group.empty()) return std::nullopt;
    const std::optional<in_addr> address = multicastGroupAddress(group);
    if (!address)
        writeConsoleBytes("udpThread group [" + cp932ToConsole(group) +
                          "] is not a multicast address (224.0.0.0 ... 239.255.255.255) -> not joined\n");
    return address;
}

void joinGroup(UdpEndpoint& endpoint, in_addr group, int port)
{
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &group, text, sizeof text);
    if (const int error = endpoint.joinGroup(group); error != 0)
        consolePrintf("udpThread group [%s] join error[%d] -> unicast only\n", text, error);
    else consolePrintf("udpThread group [%s] port [%d] joined\n", text, port);
}

// What a technician needs after the bind error line: which port, why, what to do.
void printBindAdvice(int port, int error, int retrySeconds)
{
    std::string why;
    if (error == EADDRINUSE) why = "is already taken by another program (another Kestrel?)";
    else if (error == EACCES) why = "needs privileges (ports below 1024)";
    else why = "cannot be bound: " + std::string(std::strerror(error));
    std::string what = retrySeconds > 0
                           ? "; trying again every " + std::to_string(retrySeconds) + " s"
                           : "; close that program or set another [NETWORK] PORT in Kestrel.ini (and in Plover's), or "
                             "set [NETWORK] BIND_RETRY=5 to keep trying";
    consolePrintf("udpThread: UDP port %d %s: commands from Plover do not arrive%s\n", port, why.c_str(), what.c_str());
}

// Binds again every retrySeconds until it works or the viewer stops; true once bound.
bool retryBind(UdpEndpoint& endpoint, std::uint16_t port, int retrySeconds, const SharedState& shared)
{
    for (int tries = 1;; ++tries) {
        for (int waitedMs = 0; waitedMs < retrySeconds * 1000; waitedMs += 250) {
            if (shared.receiverStop.load() != 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        if (endpoint.bind(port) == 0) {
            consolePrintf("udpThread port[%d] bound after %d %s -> commands are taken from now on\n",
                          static_cast<int>(port), tries, tries == 1 ? "retry" : "retries");
            return true;
        }
    }
}

}  // namespace

ReceiverSettings readReceiverSettings(const SettingsFile& file)
{
    ReceiverSettings settings;
    settings.port =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(file.readInt("NETWORK", "PORT", -1)) & 0xFFFFu);
    settings.maxDataSize =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(file.readInt("NETWORK", "MAXDATASIZE", -1)) & 0xFFFFu);
    settings.group = file.readText("NETWORK", "GROUP", "");
    settings.bindRetrySeconds = readCheckedInt(file, "NETWORK", "BIND_RETRY", 0, 0, 3600);
    return settings;
}

int runReceiver(const ViewerConfig& config, SharedState& shared, std::atomic<std::int32_t>* boundPort)
{
    Failure unused;
    return runReceiver(config, shared, boundPort, unused);
}

int runReceiver(const ViewerConfig& config, SharedState& shared, std::atomic<std::int32_t>* boundPort, Failure& failure)
{
    const ReceiverSettings settings = readReceiverSettings(config.settings);
    reportReceiverSettingRanges(config.settings, settings);

    MessageSettings messages;
    if (!loadMessageSettings(config.settings, config.settingsPath, messages, failure)) return kReceiverNoSettings;

    std::vector<char> buffer;
    try {
        buffer.assign(static_cast<std::size_t>(settings.maxDataSize) + 1, 0);
    } catch (const std::bad_alloc&) {
        releaseMessageSettings(messages);
        failure.set("receive buffer", "", "no memory for the receive buffer");
        return kReceiverNoSettings;
    }
    consolePrintf("start udpThread\n");

    int result = kReceiverEnded;
    const std::optional<in_addr> group = multicastGroup(settings.group);
    UdpEndpointSetup setup;
    setup.port = settings.port;
    setup.receiveBufferBytes = kReceiveBufferBytes;
    setup.shareAddress = group.has_value();  // several viewers on one machine hear the same group
    UdpEndpoint endpoint;
    const int error = endpoint.open(setup);
    bool bound = error == 0;
    if (!endpoint.isOpen()) {
        consolePrintf("udpThread socket error[%d] -> end\n", error);
        consolePrintf("udpThread: no UDP socket can be made (%s): commands from Plover do not arrive\n",
                      std::strerror(error));
        shared.receiverReady.store(-1);
        result = kReceiverBindFailed;
    } else if (!bound) {
        consolePrintf("udpThread sock[%d] port[%d] bind error[%d] -> end\n", endpoint.fd(),
                      static_cast<int>(settings.port), error);
        printBindAdvice(settings.port, error, settings.bindRetrySeconds);
        shared.receiverReady.store(-1);
        result = kReceiverBindFailed;
        // The start-up goes on without commands meanwhile; a retry that works takes them from then on.
        if (settings.bindRetrySeconds > 0 && retryBind(endpoint, settings.port, settings.bindRetrySeconds, shared)) {
            bound = true;
            result = kReceiverEnded;
        }
    }
    if (bound) {
        if (boundPort != nullptr) {
            const int port = endpoint.boundPort();
            if (port != 0) boundPort->store(port);
        }
        if (group) joinGroup(endpoint, *group, settings.port);
        CommandApplication application(shared, messages);
        // The Open Sound Control listener shares this thread and hands its commands to the same
        // application.
        OscListener osc(config, shared, application, static_cast<int>(messages.bases.size()));
        osc.open(readOscSettings(config.settings), group ? settings.group : std::string());
        shared.receiverReady.store(1);
        // Datagrams that arrive meanwhile wait in the socket. A stop request also ends the
        // wait, so a viewer that shuts down during start-up can still join this thread.
        while (shared.startupDone.load() == 0 && shared.receiverStop.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));

        const int sock = endpoint.fd();
        std::vector<pollfd> fds;
        while (shared.receiverStop.load() == 0) {
            // A one-second wait for the socket to become readable (poll rather than select:
            // it has no limit on the descriptor's number).
            fds.assign(1, pollfd{sock, POLLIN, 0});
            osc.addPollFds(fds);
            const int ready = ::poll(fds.data(), fds.size(), 1000);
            if (ready <= 0) continue;  // time-out or a failed wait: look at receiverStop again
            osc.service(fds);
            if (fds[0].revents == 0) continue;  // only the listener's descriptors were ready

            std::memset(buffer.data(), 0, buffer.size());
            // MSG_TRUNC reports a datagram's full length, so one longer than the buffer is
            // seen as too long instead of being parsed cut short.
            const ssize_t received = ::recvfrom(sock, buffer.data(), settings.maxDataSize, MSG_TRUNC, nullptr, nullptr);
            if (received < 0) continue;
            if (received > static_cast<ssize_t>(settings.maxDataSize)) {
                consolePrintf("udp recv: datagram of %zd bytes is longer than MAXDATASIZE %d -> skipped\n", received,
                              static_cast<int>(settings.maxDataSize));
                continue;
            }
            const auto length = static_cast<std::size_t>(received);
            buffer[length] = '\0';
            writeConsoleBytes("udp recv -> " +
                              cp932ToConsole(std::string_view(buffer.data(), std::strlen(buffer.data()))) + "\n");
            try {
                parseDatagram(buffer.data(), length, config.markerCount, application);
            } catch (const std::exception& e) {
                // One command that could not be applied (e.g. out of memory) must not end the thread.
                consolePrintf("udp command not applied: %s\n", e.what());
            }
        }
    }

    std::vector<char>().swap(buffer);
    releaseMessageSettings(messages);
    endpoint.close();
    consolePrintf("end udpThread\n");
    return result;
}

void receiverThreadMain(const ViewerConfig& config, SharedState& shared)
{
    // Without message settings the whole viewer ends: the main thread reports it when its own
    // start-up steps are through.
    Failure failure;
    if (runReceiver(config, shared, nullptr, failure) == kReceiverNoSettings) {
        if (!failure.failed()) failure.set("receive buffer", "", "no memory for the receive buffer");
        shared.receiverFailure = failure;
        shared.receiverFailed.store(true);
    }
}

bool receiverStartFailure(const SharedState& shared, Failure& failure)
{
    if (!shared.receiverFailed.load()) return false;
    failure = shared.receiverFailure;
    return true;
}

void startReceiverThread(std::thread& thread, const ViewerConfig& config, SharedState& shared)
{
    thread = std::thread(receiverThreadMain, std::cref(config), std::ref(shared));
}

void joinReceiverThread(std::thread& thread)
{
    if (thread.joinable()) thread.join();
}

#pragma once

// Helpers of the receiver tests: a scratch folder with a Kestrel.ini, a state with real tables,
// a receiver running in-process on its own thread, and a UDP client on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/console_text.h"
#include "common/settings.h"
#include "temp_folder.h"
#include "receiver.h"
#include "viewer_state.h"

namespace receiver_test {

// A folder under the temporary directory removed with its files at the end.
class ScratchDir : public TempFolder {
public:
    ScratchDir() : TempFolder("kestrel-receiver-") {}
};

// The settings of a small rig: 2 markers, the second with 2 actions; 2 message bases without
// pictures; PORT 0 lets the system pick a free port.
inline std::string defaultIni(const std::string& extraMessage = "", const std::string& network = "PORT=0\n")
{
    return "[MARKER]\nNUM=2\n[NETWORK]\n" + network +
           "[MESSAGE]\nNUM=2\nSIZE1=15.0\nTRANS_X1=1.0\nTRANS_Y1=2.0\n"
           "TRANS_Z1=3.0\nFONT_SIZE=40\n" +
           extraMessage;
}

// Tables as loadMarkers leaves them: marker 0 with one action at 10 fps, marker 1 with two.
inline std::unique_ptr<ViewerState> makeState(const std::string& settingsPath, int markerCount = 2)
{
    auto state = std::make_unique<ViewerState>();
    std::snprintf(state->config.settingsPath, sizeof state->config.settingsPath, "%s", settingsPath.c_str());
    state->config.settings = SettingsFile::fromPath(settingsPath);
    state->config.markerCount = markerCount;
    state->shared.markerControls.resize(static_cast<std::size_t>(markerCount));
    state->shared.markerTexts.resize(static_cast<std::size_t>(markerCount));
    state->main.markers.resize(static_cast<std::size_t>(markerCount));
    for (int m = 0; m < markerCount; ++m) {
        const int actions = m == 0 ? 1 : 2;
        state->main.markers[static_cast<std::size_t>(m)].actionCount = actions;
        state->shared.markerControls[static_cast<std::size_t>(m)].settings.resize(static_cast<std::size_t>(actions));
        for (ActionSettings& s : state->shared.markerControls[static_cast<std::size_t>(m)].settings) s.fps = 10;
    }
    return state;
}

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// runReceiver on its own thread.
class RunningReceiver {
public:
    explicit RunningReceiver(ViewerState& state) : state_(state)
    {
        thread_ = std::thread([this] { result_.store(runReceiver(state_.config, state_.shared, &port_)); });
    }
    ~RunningReceiver() { stop(); }

    // Waits for the receiverReady report; true when the socket is bound.
    bool waitReady()
    {
        waitFor([this] { return state_.shared.receiverReady.load() != 0; });
        return state_.shared.receiverReady.load() == 1 && port_.load() != 0;
    }
    // With wake, an empty datagram ends the receiver's current one-second wait at once.
    void stop(bool wake = true)
    {
        state_.shared.receiverStop.store(1);
        if (wake && port_.load() != 0 && thread_.joinable()) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(port_.load()));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::sendto(fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ::close(fd);
        }
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(port_.load()); }
    int result() const { return result_.load(); }

private:
    ViewerState& state_;
    std::atomic<std::int32_t> port_{0};
    std::atomic<int> result_{1};
    std::thread thread_;
};

class UdpClient {
public:
    explicit UdpClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~UdpClient()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool send(const std::string& bytes) const
    {
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) ==
               static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_;
    sockaddr_in to_{};
};

// Runs fn with the lock held (reads of the shared tables in tests).
template <typename Fn>
auto locked(ViewerState& state, Fn fn)
{
    std::lock_guard<std::mutex> lock(state.shared.SharedStateLock);
    return fn();
}

inline std::string cp932(const std::string& utf8)
{
    std::string out;
    utf8ToCp932(utf8, out);
    return out;
}

}  // namespace receiver_test

#pragma once

// The viewer's Open Sound Control listener. It lives on the receiver thread, beside the UDP
// command socket: the receiver polls its sockets too, and every message it accepts is turned
// into the command text the datagram would carry and handed to the same CommandApplication
// (same change, same console line). Pings, subscriptions and state requests are answered here,
// and the frame loop's events (OscEventHub) are sent to the subscribers from here.
//
// A bundle is applied as one change: every message is checked first (one bad message refuses
// the whole bundle), then its commands go to CommandApplication::applyBatch, which renders the
// texts before it takes SharedStateLock and makes every change under one hold, so a frame sees
// either none or all of them.

#include <netinet/in.h>
#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <string_view>

#include "common/udp_endpoint.h"
#include "osc/osc.h"

class CommandApplication;
class SettingsFile;
struct SharedState;
struct ViewerConfig;

// Section OSC of Kestrel.ini. Without PORT nothing listens and nothing is sent.
struct OscSettings {
    int port = -1;                    // PORT: UDP port (and TCP with TCP=1); 0 lets the system pick
    bool tcp = false;                 // TCP: also take SLIP-framed packets on TCP, same port number
    std::vector<std::string> notify;  // NOTIFY: "host:port" entries that get every event
};

OscSettings readOscSettings(const SettingsFile& ini);

inline constexpr std::size_t kOscMaxSubscribers = 16;
inline constexpr std::size_t kOscMaxTcpClients = 16;

class OscListener {
public:
    OscListener(const ViewerConfig& config, SharedState& shared, CommandApplication& application, int baseCount);
    ~OscListener();
    OscListener(const OscListener&) = delete;
    OscListener& operator=(const OscListener&) = delete;

    // Binds the sockets the settings ask for and prints what it listens on; a socket that
    // cannot be bound is reported and left out (the viewer runs on without it). group is
    // [NETWORK] GROUP: the UDP socket joins it too, so one packet reaches every viewer.
    void open(const OscSettings& settings, const std::string& group);
    bool listening() const { return udp_.isOpen(); }

    // The listener's descriptors for the receiver's poll, appended to fds.
    void addPollFds(std::vector<pollfd>& fds) const;
    // Handles what the poll found ready among the descriptors addPollFds added.
    void service(const std::vector<pollfd>& fds);

    // Handles one packet as if it came from `from` over UDP (the packet path, without sockets:
    // fuzzing and tests). Returns true when it was applied.
    bool handlePacket(const unsigned char* bytes, std::size_t length, const sockaddr_in& from);

private:
    struct Peer;
    struct TcpClient;
    struct Subscriber;

    bool handlePeerPacket(const unsigned char* bytes, std::size_t length, const Peer& peer);
    void applyRequests(const Peer& peer);
    void reply(const Peer& peer, const std::string& packet);
    void subscribe(const Peer& peer, int port, bool add);
    void sendState(const Peer& peer);
    void sendEvents();
    void sendToSubscribers(const std::string& packet);
    void readUdp();
    void acceptTcp();
    void readTcp(int fd);
    void closeTcp(int fd, const char* why);
    void refreshLimits();

    const ViewerConfig& config_;
    SharedState& shared_;
    CommandApplication& application_;
    int baseCount_;
    UdpEndpoint udp_;
    int tcp_ = -1;
    std::vector<std::unique_ptr<TcpClient>> clients_;
    std::vector<Subscriber> subscribers_;
    std::vector<unsigned char> buffer_;
    // The packet being handled and what it is turned into, kept between packets for reuse.
    OscPacket packet_;
    OscCommandLimits limits_;
    std::vector<OscRequest> requests_;      // per message (only kind and port are used)
    std::string commands_;                  // every message's command text, one after another
    std::vector<std::size_t> commandEnds_;  // per message: where its text ends in commands_
    std::vector<std::string_view> batch_;   // the command texts of a packet, into commands_
    std::string line_;                      // the echo line
};

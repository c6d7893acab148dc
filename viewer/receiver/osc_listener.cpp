/*
 * Receives Open Sound Control packets over UDP and SLIP-framed TCP, turns them into viewer
 * commands and sends replies and events back. After open(), the caller polls the descriptors from
 * addPollFds() and hands the result to service(). Packets of both transports meet in
 * handlePeerPacket(), which decodes and checks all of a packet before applyRequests() acts on it.
 * Events go the other way: a wake on shared_.osc leads service() to sendEvents() and on to the
 * subscribers. The packet buffers are members reused for each packet, so calls must not overlap.
 */
#include "osc_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "command_application.h"
#include "common/console_text.h"
#include "common/protocol.h"
#include "common/setting_values.h"
#include "common/settings.h"
#include "receiver.h"
#include "shared_state.h"

namespace {

constexpr std::size_t kUdpPacketMax = 65536;  // bytes; OSC over UDP fits one datagram

std::string addressText(const sockaddr_in& address)
{
    char host[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// "host:port" -> an IPv4 address (the first the resolver gives).
bool resolveHostPort(const std::string& entry, sockaddr_in& out, Failure& failure)
{
    // Split at the last colon: desk:9000 gives desk and 9000, while :9000 is refused because it
    // names no host.
    const std::size_t colon = entry.rfind(':');
    if (colon == std::string::npos || colon == 0) return failure.set("OSC subscriber", entry, "is not host:port");
    long long port = 0;
    if (!parseWholeNumber(entry.substr(colon + 1), 1, 65535, &port))
        return failure.set("OSC subscriber", entry, "has no port 1..65535");
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below correct.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(entry.substr(0, colon).c_str(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr)
        return failure.set("OSC subscriber", entry, std::string("cannot be resolved: ") + ::gai_strerror(error));
    // Copied out before the list is freed. No service name was passed to getaddrinfo, so the port
    // has to be filled in from the entry.
    out = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    ::freeaddrinfo(found);
    return true;
}

// The flags are read first so that setting O_NONBLOCK keeps the others.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    // Compares the two fields that matter, since the padding of a sockaddr_in need not match.
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

// Where a packet came from, and so where its replies go. The descriptor is borrowed: clients_ owns
// the connection.
struct OscListener::Peer {
    bool tcp = false;
    int fd = -1;  // the TCP client's connection
    sockaddr_in address{};
};

// One accepted connection. Its decoder keeps an unfinished packet from one read to the next; the
// descriptor is closed by closeTcp or by the listener's destructor.
struct OscListener::TcpClient {
    int fd = -1;
    sockaddr_in address{};
    SlipDecoder decoder;
};

struct OscListener::Subscriber {
    bool tcp = false;  // events go over the client's connection
    int fd = -1;
    sockaddr_in address{};
};

OscSettings readOscSettings(const SettingsFile& ini)
{
    OscSettings settings;
    // The default -1 means no OSC, and open() then returns at once; 0 is a real setting that lets
    // the system pick the port.
    settings.port = readCheckedInt(ini, "OSC", "PORT", -1, 0, 65535);
    settings.tcp = readCheckedSwitch(ini, "OSC", "TCP", false);
    const std::string notify = ini.readText("OSC", "NOTIFY", "");
    std::string entry;
    // Runs one step past the end with a made-up comma, which stores the last entry. In "a:1, b:2"
    // the comma stores a:1, the blank finds nothing to store, and the final step stores b:2.
    for (std::size_t i = 0; i <= notify.size(); ++i) {
        const char c = i < notify.size() ? notify[i] : ',';
        if (c == ',' || c == ' ' || c == '\t') {
            if (!entry.empty()) settings.notify.push_back(entry);
            entry.clear();
        } else entry += c;
    }
    return settings;
}

OscListener::OscListener(const ViewerConfig& config, SharedState& shared, CommandApplication& application,
                         int baseCount)
    : config_(config), shared_(shared), application_(application), baseCount_(baseCount)
{}

OscListener::~OscListener()
{
    // Withdrawn before the connections are closed, so that others stop seeing the listener as
    // active first.
    shared_.osc.active.store(false);
    for (const auto& client : clients_) ::close(client->fd);
    if (tcp_ >= 0) ::close(tcp_);
}

namespace {

// How many system-picked ports are tried for one whose TCP side is free too.
constexpr int kFreePortAttempts = 20;

// `port` of every local address.
sockaddr_in anyAddress(int port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    return local;
}

// A UDP socket bound to `port` of every address (0: the system picks); 0 or errno. A socket
// that cannot be bound is closed. `shareWithGroup` lets several viewers on one machine hear the
// same multicast group; the receive buffer is asked for as for the command socket, so a burst
// from a cue list waits instead of being dropped.
int bindUdp(int port, bool shareWithGroup, UdpEndpoint& endpoint)
{
    UdpEndpointSetup setup;
    setup.port = static_cast<std::uint16_t>(port);
    setup.shareAddress = shareWithGroup;
    setup.receiveBufferBytes = kReceiveBufferBytes;
    const int error = endpoint.open(setup);
    if (error != 0) endpoint.close();
    return error;
}

// A TCP socket listening on `port` of every address, or -1 with errno set.
int listenTcp(int port)
{
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (tcp < 0) return -1;
    // Lets a restarted viewer listen again while connections of the previous run still linger in
    // the system.
    const int on = 1;
    ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local = anyAddress(port);
    if (::bind(tcp, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(tcp, 8) != 0) {
        // close() may overwrite errno, and the caller prints the reason found there.
        const int error = errno;
        ::close(tcp);
        errno = error;
        return -1;
    }
    return tcp;
}

}  // namespace

// UDP is the one part that must succeed. A failure of TCP, of the multicast group or of a NOTIFY
// entry costs a console line, and the rest carries on.
void OscListener::open(const OscSettings& settings, const std::string& group)
{
    if (settings.port < 0) return;
    // Without a usable group the port is bound unshared, so a second viewer on the same port gets
    // a bind error.
    const std::optional<in_addr> groupAddress = group.empty() ? std::nullopt : multicastGroupAddress(group);
    if (const int error = bindUdp(settings.port, groupAddress.has_value(), udp_); error != 0) {
        consolePrintf("osc udp port[%d] bind error[%d] -> no Open Sound Control\n", settings.port, error);
        return;
    }
    int tcp = -1;
    if (settings.tcp && settings.port == 0) {
        // The system picked the UDP port; TCP listens on the same number, so a number whose TCP
        // side is taken is given back and another one picked.
        for (int attempt = 0; attempt < kFreePortAttempts && (tcp = listenTcp(udp_.boundPort())) < 0; ++attempt) {
            // Bound while the old socket still holds its number, so that without address sharing
            // the system has to pick a different one. The move then replaces the old socket.
            UdpEndpoint other;
            // The present UDP socket is kept when no other can be had.
            if (bindUdp(0, groupAddress.has_value(), other) != 0) break;
            udp_ = std::move(other);
        }
    }
    // Read back from the socket, because the setting may have been 0.
    const int port = udp_.boundPort();
    consolePrintf("osc listening on udp port [%d]\n", port);
    if (groupAddress) {
        if (const int error = udp_.joinGroup(*groupAddress); error != 0)
            consolePrintf("osc group [%s] join error[%d] -> unicast only\n", group.c_str(), error);
        else consolePrintf("osc group [%s] port [%d] joined\n", group.c_str(), port);
    }

    if (settings.tcp) {
        // Serves the fixed port, and gives the search above one more try: after twenty failures
        // the loop has just picked a twenty-first port that has not been tested for TCP.
        if (tcp < 0) tcp = listenTcp(port);
        if (tcp < 0) {
            consolePrintf("osc tcp port[%d] bind error[%d] -> udp only\n", port, errno);
        } else {
            tcp_ = tcp;
            // A connection can vanish between poll and accept4; on a blocking socket the accept
            // would then wait for the next client.
            setNonBlocking(tcp_);
            consolePrintf("osc listening on tcp port [%d] (SLIP)\n", port);
        }
    }

    for (const std::string& entry : settings.notify) {
        // Entries from the settings keep tcp false, so their events go out as UDP datagrams.
        Subscriber s;
        Failure failure;
        if (!resolveHostPort(entry, s.address, failure)) {
            consolePrintf("Kestrel.ini [OSC] NOTIFY entry \"%s\" %s -> left out\n", shownSettingValue(entry).c_str(),
                          failure.reason.c_str());
            continue;
        }
        // The limit ends the loop, so entries after it are not even resolved in vain more than
        // once.
        if (subscribers_.size() >= kOscMaxSubscribers) break;
        subscribers_.push_back(s);
        consolePrintf("osc events go to %s\n", addressText(s.address).c_str());
    }
    buffer_.assign(kUdpPacketMax, 0);
    // The port is stored before active is raised, so whoever sees active set finds the port
    // already there.
    shared_.osc.port.store(port);
    shared_.osc.active.store(true);
}

void OscListener::addPollFds(std::vector<pollfd>& fds) const
{
    // With OSC off nothing is added, not even the wake descriptor, and service() returns at once
    // in the same way.
    if (!udp_.isOpen()) return;
    fds.push_back({udp_.fd(), POLLIN, 0});
    fds.push_back({shared_.osc.wakeFd(), POLLIN, 0});
    if (tcp_ >= 0) fds.push_back({tcp_, POLLIN, 0});
    // Clients come and go inside service(), so the list has to be built anew for each poll.
    for (const auto& client : clients_) fds.push_back({client->fd, POLLIN, 0});
}

void OscListener::service(const std::vector<pollfd>& fds)
{
    if (!udp_.isOpen()) return;
    // Clients are read after the loop, when any new connection has been accepted. A descriptor
    // number freed by closeTcp therefore cannot be given to a new client in the same pass.
    // Descriptors that belong to nobody here also land in this list, and readTcp ignores them.
    std::vector<int> readyClients;
    for (const pollfd& p : fds) {
        // Any event counts, also a hang-up or an error: the read that follows finds out and closes
        // the connection.
        if (p.revents == 0) continue;
        if (p.fd == udp_.fd()) readUdp();
        else if (p.fd == shared_.osc.wakeFd()) sendEvents();
        else if (p.fd == tcp_) acceptTcp();
        else readyClients.push_back(p.fd);
    }
    for (const int fd : readyClients) readTcp(fd);
}

void OscListener::readUdp()
{
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC makes recvfrom return the packet's full length even when the buffer is smaller,
    // which the test below depends on. One datagram is taken per call; poll reports the socket
    // again while more are waiting.
    const ssize_t received = ::recvfrom(udp_.fd(), buffer_.data(), buffer_.size(), MSG_TRUNC | MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) return;
    if (static_cast<std::size_t>(received) > buffer_.size()) {
        consolePrintf("osc from %s: packet of %zd bytes is longer than %zu -> not applied\n", addressText(from).c_str(),
                      received, buffer_.size());
        return;
    }
    Peer peer;
    peer.address = from;
    handlePeerPacket(buffer_.data(), static_cast<std::size_t>(received), peer);
}

void OscListener::acceptTcp()
{
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const int fd = ::accept4(tcp_, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // The connection is accepted before it is refused; left in the queue, it would keep the
    // listening socket readable and poll would return without pause.
    if (clients_.size() >= kOscMaxTcpClients) {
        consolePrintf("osc tcp client %s refused: %zu clients already connected\n", addressText(from).c_str(),
                      clients_.size());
        ::close(fd);
        return;
    }
    auto client = std::make_unique<TcpClient>();
    client->fd = fd;
    client->address = from;
    clients_.push_back(std::move(client));
    consolePrintf("osc tcp client %s connected\n", addressText(from).c_str());
}

void OscListener::readTcp(int fd)
{
    const auto it = std::find_if(clients_.begin(), clients_.end(), [fd](const auto& c) { return c->fd == fd; });
    if (it == clients_.end()) return;
    TcpClient& client = **it;
    unsigned char chunk[16384];
    const ssize_t received = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    // Nothing to read yet, or an interrupted call: the connection stays.
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // Zero means the client closed its side; any other error ends the connection too.
    if (received <= 0) {
        closeTcp(fd, client.decoder.pending() > 0 ? "left in the middle of a packet" : "disconnected");
        return;
    }
    Peer peer;
    peer.tcp = true;
    peer.fd = fd;
    peer.address = client.address;
    const std::string who = addressText(client.address);
    // feed() hands over whole packets and holds back an unfinished one. Nothing reached from these
    // functions closes a client, so the decoder stays valid throughout the call.
    client.decoder.feed(
        chunk, static_cast<std::size_t>(received),
        [&](const std::string& packet) {
            handlePeerPacket(reinterpret_cast<const unsigned char*>(packet.data()), packet.size(), peer);
        },
        [&](const std::string& why) {
            consolePrintf("osc tcp from %s: %s -> packet dropped\n", who.c_str(), why.c_str());
        });
}

void OscListener::closeTcp(int fd, const char* why)
{
    const auto it = std::find_if(clients_.begin(), clients_.end(), [fd](const auto& c) { return c->fd == fd; });
    if (it == clients_.end()) return;
    const std::size_t pending = (*it)->decoder.pending();
    if (pending > 0)
        consolePrintf("osc tcp client %s %s (%zu bytes dropped)\n", addressText((*it)->address).c_str(), why, pending);
    else consolePrintf("osc tcp client %s %s\n", addressText((*it)->address).c_str(), why);
    ::close(fd);
    clients_.erase(it);
    // Subscriptions over this connection go with it. The system may give the same descriptor
    // number to the next client, which would then receive events it never asked for.
    subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                      [fd](const Subscriber& s) { return s.tcp && s.fd == fd; }),
                       subscribers_.end());
}

void OscListener::refreshLimits()
{
    // Taken anew for each packet because the requested actions change as the show runs. The copy
    // lets the messages be checked without holding the lock.
    limits_.markerCount = config_.markerCount;
    limits_.baseCount = baseCount_;
    limits_.actionCounts.clear();
    limits_.requestedActions.clear();
    // Action tables are sized at load and never resized; the requests change under the lock.
    std::lock_guard<std::mutex> lock(shared_.SharedStateLock);
    for (const MarkerControl& control : shared_.markerControls) {
        limits_.actionCounts.push_back(static_cast<int>(control.settings.size()));
        limits_.requestedActions.push_back(control.requestedAction);
    }
}

bool OscListener::handlePacket(const unsigned char* bytes, std::size_t length, const sockaddr_in& from)
{
    // Takes the same path as a datagram read here: the peer is not TCP, so replies leave through
    // the UDP socket towards the given address.
    Peer peer;
    peer.address = from;
    return handlePeerPacket(bytes, length, peer);
}

bool OscListener::handlePeerPacket(const unsigned char* bytes, std::size_t length, const Peer& peer)
{
    // The packet, the command texts and the console line are built in buffers kept from one
    // packet to the next: a burst of bundles allocates nothing once they have grown.
    Failure failure;
    if (!decodeOscPacket(bytes, length, packet_, failure)) {
        consolePrintf("osc from %s: malformed packet: %s -> not applied\n", addressText(peer.address).c_str(),
                      failure.reason.c_str());
        return false;
    }
    refreshLimits();
    const std::size_t count = packet_.messages.size();
    // Grows but does not shrink, so entries from count onward may be left from an earlier packet
    // and must not be read.
    if (requests_.size() < count) requests_.resize(count);
    commands_.clear();
    commandEnds_.clear();
    // All messages have to pass before any is applied; the first that fails refuses the whole
    // packet.
    for (std::size_t i = 0; i < count; ++i) {
        if (appendOscCommands(packet_.messages[i], limits_, requests_[i], commands_, failure)) {
            // Offsets rather than pointers, as commands_ may move while it grows. Texts of 10 and
            // 6 bytes give the ends 10 and 16, so the second covers bytes 10 to 15; a message that
            // adds no text repeats the previous end.
            commandEnds_.push_back(commands_.size());
            continue;
        }
        consolePrintf("osc [%s]: %s -> %s\n", describeOscMessage(packet_.messages[i]).c_str(), failure.reason.c_str(),
                      packet_.bundle ? "bundle not applied" : "not applied");
        return false;
    }
    try {
        // An exception ends this packet only, and the listener goes on with the next.
        applyRequests(peer);
    } catch (const std::exception& e) {
        consolePrintf("osc command not applied: %s\n", e.what());
        return false;
    }
    return true;
}

void OscListener::applyRequests(const Peer& peer)
{
    const std::size_t count = packet_.messages.size();
    // One echo line per packet, as for a datagram: a bundle lists its messages in brackets.
    line_.assign("osc recv -> ");
    if (!packet_.bundle && count == 1) {
        appendOscMessageDescription(packet_.messages[0], line_);
    } else {
        line_ += "bundle";
        for (const OscMessage& m : packet_.messages) {
            line_ += " [";
            appendOscMessageDescription(m, line_);
            line_ += ']';
        }
    }
    line_ += '\n';
    consoleWrite(line_);

    // Each message's command text is parsed on its own, as the datagram it stands for.
    bool anyCommand = false;
    for (std::size_t i = 0; i < count; ++i) anyCommand = anyCommand || requests_[i].kind == OscRequestKind::Command;
    if (anyCommand) {
        batch_.clear();
        // begin takes the end of message i before i advances, for messages without a command as
        // well, so each view starts where the previous message stopped. The views stay valid
        // because commands_ is not touched again until the next packet.
        for (std::size_t i = 0, begin = 0; i < count; begin = commandEnds_[i], ++i)
            if (requests_[i].kind == OscRequestKind::Command)
                batch_.emplace_back(commands_.data() + begin, commandEnds_[i] - begin);
        // A bundle's commands are one change: no frame sees part of them.
        if (packet_.bundle) application_.applyBatch(batch_, config_.markerCount);
        else
            for (const std::string_view command : batch_)
                parseDatagram(command.data(), command.size(), config_.markerCount, application_);
    }
    // Replies come after the commands, so a state request in a bundle already reports the texts
    // that the same bundle put up.
    for (std::size_t i = 0; i < count; ++i) {
        const OscRequest& r = requests_[i];
        switch (r.kind) {
            case OscRequestKind::Ping: reply(peer, encodeOscMessage(oscMessage("/kestrel/pong"))); break;
            case OscRequestKind::Subscribe: subscribe(peer, r.port, true); break;
            case OscRequestKind::Unsubscribe: subscribe(peer, r.port, false); break;
            case OscRequestKind::State: sendState(peer); break;
            case OscRequestKind::Command: break;
        }
    }
}

void OscListener::reply(const Peer& peer, const std::string& packet)
{
    if (packet.empty()) return;
    if (peer.tcp) {
        const std::string framed = slipEncode(packet);
        // MSG_DONTWAIT keeps a client that does not read from holding up this thread, and
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE.
        if (::send(peer.fd, framed.data(), framed.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
            static_cast<ssize_t>(framed.size()))
            consolePrintf("osc tcp reply to %s could not be sent whole\n", addressText(peer.address).c_str());
        return;
    }
    ::sendto(udp_.fd(), packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&peer.address),
             sizeof peer.address);
}

void OscListener::subscribe(const Peer& peer, int port, bool add)
{
    Subscriber s;
    s.address = peer.address;
    // A port in the request means UDP to the sender's host, even when the request came over TCP.
    // Sent from port 50000 and naming 9001, it directs events to 9001; naming none, to 50000, or
    // over the connection itself for TCP.
    if (port > 0) s.address.sin_port = htons(static_cast<std::uint16_t>(port));
    else if (peer.tcp) {
        s.tcp = true;
        s.fd = peer.fd;
    }
    // Two TCP subscribers are the same when they share a connection, two UDP ones when address and
    // port agree; a TCP and a UDP entry are always different.
    const auto same = [&s](const Subscriber& o) {
        return o.tcp == s.tcp && (s.tcp ? o.fd == s.fd : sameAddress(o.address, s.address));
    };
    const std::string who = s.tcp ? addressText(s.address) + " (tcp)" : addressText(s.address);
    const auto it = std::find_if(subscribers_.begin(), subscribers_.end(), same);
    if (!add) {
        if (it != subscribers_.end()) {
            subscribers_.erase(it);
            consolePrintf("osc events no longer go to %s\n", who.c_str());
        }
        return;
    }
    // Tested before the limit, so a repeated request from a known subscriber is not refused when
    // the table is full.
    if (it != subscribers_.end()) return;
    if (subscribers_.size() >= kOscMaxSubscribers) {
        consolePrintf("osc subscribe from %s: %zu subscribers already -> refused\n", who.c_str(), subscribers_.size());
        return;
    }
    subscribers_.push_back(s);
    consolePrintf("osc events go to %s\n", who.c_str());
}

void OscListener::sendState(const Peer& peer)
{
    const std::vector<OscMarkerState> states = shared_.osc.states();
    for (int m = 0; m < config_.markerCount; ++m) {
        const auto index = static_cast<std::size_t>(m);
        // A marker without a recorded state is still answered, with the default values, so the
        // asker gets one message per configured marker.
        const OscMarkerState s = index < states.size() ? states[index] : OscMarkerState{};
        OscMessage message = oscMessage("/kestrel/marker/" + std::to_string(m + 1) + "/state");
        // Markers and actions count from 0 inside and from 1 in messages: action 2 of marker 0 is
        // sent as action 3 of marker 1.
        message.arguments.push_back(oscInt(s.action + 1));
        message.arguments.push_back(oscInt(s.seen));
        message.arguments.push_back(oscString(cp932ToUtf8(application_.shownText(m))));
        reply(peer, encodeOscMessage(message));
    }
}

void OscListener::sendEvents()
{
    // Cleared before the events are taken: one that arrives in between raises the wake again,
    // while the reverse order could leave it waiting unnoticed.
    shared_.osc.clearWake();
    std::uint64_t dropped = 0;
    const std::vector<OscEvent> events = shared_.osc.take(&dropped);
    if (dropped > 0)
        consolePrintf("osc: %llu events dropped (not sent in time)\n", static_cast<unsigned long long>(dropped));
    for (const OscEvent& e : events) {
        const std::string marker = "/kestrel/marker/" + std::to_string(e.marker + 1);
        OscMessage message =
            e.kind == OscEvent::Kind::Seen ? oscMessage(marker + "/seen") : oscMessage(marker + "/action/ended");
        // A seen event sends its value unchanged; an ended event carries an action index, which is
        // sent counted from 1.
        message.arguments.push_back(oscInt(e.kind == OscEvent::Kind::Seen ? e.value : e.value + 1));
        sendToSubscribers(encodeOscMessage(message));
    }
}

void OscListener::sendToSubscribers(const std::string& packet)
{
    if (packet.empty()) return;
    // reply() leaves subscribers_ as it is even when a send fails, so the loop can run over the
    // vector directly.
    for (const Subscriber& s : subscribers_) {
        Peer peer;
        peer.tcp = s.tcp;
        peer.fd = s.fd;
        peer.address = s.address;
        reply(peer, packet);
    }
}

/*
 * Turns the operator's host answer into a list of IPv4 destinations and sends commands to them
 * through one UDP socket. Opening resolves the answer as a single name or a comma-separated list,
 * and sets the multicast or broadcast options when the first destination of that kind is added.
 * Sending relies on the socket, the destinations and the size limit that opening leaves behind, so
 * it has to come second. Failure records carry the reasons back to the caller, while skipped list
 * entries and special destinations are reported on the console at once.
 */
#include "udp_command_sender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/console_text.h"
#include "common/udp_endpoint.h"

namespace {

std::optional<in_addr> resolveIpv4(const std::string& name, Failure& failure)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        // EAI_SYSTEM means the real cause is in errno; the other codes have their own text from
        // gai_strerror.
        failure.set("IPv4 address", name, error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error));
        return std::nullopt;
    }
    sockaddr_in address{};
    // Copied out before freeaddrinfo, which releases the memory ai_addr points to. AF_INET in the
    // hints makes the result a sockaddr_in.
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    return address.sin_addr;
}

bool isMulticast(const sockaddr_in& to) { return isMulticastAddress(to.sin_addr); }

// Whether the routing table takes this address as a broadcast one: connecting a datagram
// socket there without SO_BROADCAST is refused with EACCES. Nothing is sent.
bool isBroadcast(const sockaddr_in& to)
{
    if (to.sin_addr.s_addr == htonl(INADDR_BROADCAST)) return true;
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0) return false;
    // errno is read right after connect, before close can change it. Other errors, such as no
    // route, do not count as broadcast.
    const bool refused = connect(probe, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno == EACCES;
    close(probe);
    return refused;
}

std::string addressText(const sockaddr_in& to)
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &to.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(to.sin_port));
}

}  // namespace

std::vector<HostEntry> splitHostAnswer(std::string_view answer)
{
    std::vector<HostEntry> entries;
    std::size_t start = 0;
    // "<=" lets a trailing comma give one last empty item, which is dropped as blank: for "a,"
    // start becomes 2, the size, and then 3, which ends the loop.
    while (start <= answer.size()) {
        std::size_t comma = answer.find(',', start);
        if (comma == std::string_view::npos) comma = answer.size();
        const std::string_view item = answer.substr(start, comma - start);
        start = comma + 1;
        if (item.find_first_not_of(" \t") == std::string_view::npos) continue;
        HostEntry entry{std::string(item), -1};
        const std::size_t colon = item.rfind(':');
        // At most five digits may follow the colon, which keeps std::stoi within int. "h:99999"
        // passes this test but not the range check below, so it stays whole as a name; so do
        // ":5000" and "h:".
        if (colon != std::string_view::npos && colon > 0 && colon + 1 < item.size() && item.size() - colon <= 6 &&
            item.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
            const int port = std::stoi(std::string(item.substr(colon + 1)));
            if (port >= 1 && port <= 65535) entry = HostEntry{std::string(item.substr(0, colon)), port};
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

UdpCommandSender::~UdpCommandSender()
{
    if (socketHandle != -1) close(socketHandle);
}

bool UdpCommandSender::open(const std::string& host, std::uint16_t port, std::int32_t maxDataSize, int multicastTtl,
                            Failure& failure)
{
    // Opening again replaces the earlier socket and destinations instead of adding to them.
    if (socketHandle != -1) {
        close(socketHandle);
        socketHandle = -1;
    }
    socketHandle = socket(AF_INET, SOCK_DGRAM, 0);
    destinations_.clear();

    auto destinationOf = [port](in_addr address, int entryPort) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // An entry without a port carries -1 and gets the port from the settings.
        to.sin_port = htons(entryPort > 0 ? static_cast<std::uint16_t>(entryPort) : port);
        to.sin_addr = address;
        return to;
    };

    // Sets the socket up for the destination's kind and says where commands go: a plain
    // single host goes without a word, as always; anything else is named.
    bool multicastSet = false;
    // The two flags make each socket option, and the TTL message, happen once however many
    // destinations of that kind the list holds.
    bool broadcastSet = false;
    auto add = [&](const sockaddr_in& to, bool announce) {
        const bool multicast = isMulticast(to);
        const bool broadcast = !multicast && isBroadcast(to);
        if (multicast && !multicastSet) {
            if (multicastTtl < 0 || multicastTtl > 255) {
                consolePrintf("NETWORK/TTL [%d] は 0～255 の範囲外です。1 を使います\n", multicastTtl);
                // Changes the by-value parameter, which the lambda holds by reference, so the
                // announcement below shows the TTL really used.
                multicastTtl = 1;
            }
            const unsigned char ttl = static_cast<unsigned char>(multicastTtl);
            const unsigned char loop = 1;  // viewers on this machine get the group's datagrams too
            setsockopt(socketHandle, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
            setsockopt(socketHandle, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
            multicastSet = true;
        }
        if (broadcast && !broadcastSet) {
            const int on = 1;
            setsockopt(socketHandle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            broadcastSet = true;
        }
        if (announce || multicast || broadcast)
            consoleWrite(" send to " + addressText(to) +
                         (multicast   ? " (multicast, TTL " + std::to_string(multicastTtl) + ")"
                          : broadcast ? " (broadcast)"
                                      : "") +
                         "\n");
        destinations_.push_back(to);
    };

    if (host.find(',') == std::string::npos) {
        // One name, as the operator has always typed it; "name:port" is tried only when the
        // whole answer is no name.
        Failure resolving;
        if (const std::optional<in_addr> address = resolveIpv4(host, resolving)) {
            add(destinationOf(*address, -1), false);
        } else {
            // Keeps the reason of the first attempt, since resolving is used again for the name
            // without its port.
            std::string tried = "IPv4 の名前解決 \"" + consoleToUtf8(host) + "\": " + resolving.reason;
            const std::vector<HostEntry> entries = splitHostAnswer(host);
            if (entries.size() == 1 && entries[0].port > 0) {
                if (const std::optional<in_addr> withPort = resolveIpv4(entries[0].name, resolving))
                    add(destinationOf(*withPort, entries[0].port), false);
                else
                    tried += "; \"" + consoleToUtf8(entries[0].name) + "\" とポート " +
                             std::to_string(entries[0].port) + ": " + resolving.reason;
            }
            if (destinations_.empty()) return failure.set("send to", host, "ホスト名を解決できません：" + tried);
        }
    } else {
        // Entries that fail to resolve are reported and passed over, so a list works as long as
        // one entry resolves. The port is split off first here, unlike for a single name.
        for (const HostEntry& entry : splitHostAnswer(host)) {
            Failure resolving;
            if (const std::optional<in_addr> address = resolveIpv4(entry.name, resolving))
                add(destinationOf(*address, entry.port), true);
            else
                consoleWrite("ホスト名を解決できません：" + consoleToUtf8(entry.name) +
                             "（このホストには送りません）\n");
        }
    }
    if (destinations_.empty())
        return failure.set("send to", host,
                           "送り先がありません：\"" + consoleToUtf8(host) + "\" に解決できるホスト名がありません");
    this->maxDataSize = maxDataSize;
    return true;
}

int UdpCommandSender::sendCommand(std::string_view text)
{
    lastFailure_.clear();
    // The sign is tested first: cast to size_t, a negative limit would become a huge number.
    if (maxDataSize >= 0 && text.size() > static_cast<std::size_t>(maxDataSize)) {
        lastFailure_.set("command", "",
                         "（" + std::to_string(text.size()) + " バイトのコマンドは NETWORK/MAXDATASIZE の " +
                             std::to_string(maxDataSize) + " バイトを超えるため送りません）");
        return -1;
    }
    int result = -1;
    bool failed = false;
    for (const sockaddr_in& to : destinations_) {
        result = static_cast<int>(
            sendto(socketHandle, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
        if (result < 0) {
            // Saved at once, because building the text below may change errno.
            const int error = errno;
            // Each destination that refused gets its line; the record names the first.
            const std::string line = "（" + addressText(to) + " に送れません: " + std::strerror(error) + "）";
            if (!lastFailure_.failed()) lastFailure_.set("command", addressText(to), line);
            else lastFailure_.reason += "\n" + line;
        }
        // A failed send does not stop the loop, so the remaining destinations still get the
        // command. With no failure, the result is the byte count of the last send.
        failed = failed || result < 0;
    }
    return failed ? -1 : result;
}

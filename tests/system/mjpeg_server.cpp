/*
 * Serves one JPEG over and over as a multipart HTTP stream on the loopback address. start opens
 * the listener and runs acceptLoop on its own thread, which hands each accepted connection to
 * serveClient on a further thread. These loops end when running_ turns false, and lock_ guards the
 * client sockets and threads that stop has to wind up.
 */
#include "mjpeg_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

// The pause is in whole milliseconds: 30 frames per second gives 1000 / 30 = 33, and zero or less
// counts as 1, giving 1000.
MjpegServer::MjpegServer(std::vector<unsigned char> jpeg, int framesPerSecond)
    : jpeg_(std::move(jpeg)), frameMs_(1000 / std::max(1, framesPerSecond))
{}

MjpegServer::~MjpegServer() { stop(); }

int listenOnLoopback(int port, int* boundPort)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    // For port 0 the system picks a free port, so the number comes from getsockname.
    if (boundPort != nullptr) *boundPort = ntohs(a.sin_port);
    return s;
}

bool MjpegServer::start(int port)
{
    stop();
    const int s = listenOnLoopback(port, &port_);
    if (s < 0) return false;
    listener_ = s;
    running_ = true;
    acceptThread_ = std::thread([this, s] { acceptLoop(s); });
    return true;
}

void MjpegServer::stop()
{
    if (!running_.exchange(false)) return;
    // With the accept thread joined first, no client can be added while the lists are wound up.
    if (acceptThread_.joinable()) acceptThread_.join();
    close(listener_);
    listener_ = -1;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Shutdown wakes a thread blocked in send. The joins come after the lock is released,
        // because serveClient takes it on its way out.
        for (int c : clients_) shutdown(c, SHUT_RDWR);
        threads.swap(clientThreads_);
    }
    for (std::thread& t : threads) t.join();
}

void MjpegServer::acceptLoop(int listener)
{
    while (running_) {
        pollfd p{listener, POLLIN, 0};
        // The 50 ms timeout lets the loop notice stop when nobody connects.
        if (poll(&p, 1, 50) <= 0) continue;
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        ++connections_;
        std::lock_guard<std::mutex> guard(lock_);
        clients_.push_back(client);
        clientThreads_.emplace_back([this, client] { serveClient(client); });
    }
}

namespace {

bool sendAll(int socket, const void* data, size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // send may take only part of the data; MSG_NOSIGNAL makes a closed peer an error instead
        // of a SIGPIPE.
        const ssize_t sent = send(socket, at, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        at += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

void MjpegServer::serveClient(int client)
{
    // The request itself does not matter: every path is the stream.
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 && running_) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
    }
    const std::string head =
        "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n"
        "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
    bool ok = running_ && sendAll(client, head.data(), head.size());
    while (ok && running_) {
        const std::string part =
            "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg_.size()) + "\r\n\r\n";
        ok = sendAll(client, part.data(), part.size()) && sendAll(client, jpeg_.data(), jpeg_.size()) &&
             sendAll(client, "\r\n", 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs_));
    }
    // The socket leaves the list before it is closed, all under the lock, so stop cannot shut down
    // a reused descriptor number.
    std::lock_guard<std::mutex> guard(lock_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    close(client);
}

#pragma once
// A network camera of the test's own: an HTTP server on 127.0.0.1 that streams one JPEG
// picture over and over as multipart/x-mixed-replace, the way phone camera apps and IP cameras
// serve MJPEG. It can be stopped (every connection cut) and started again on the same port.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP socket listening on 127.0.0.1:port (0: a free port), with the port it got in
// *boundPort when given; -1 when it cannot be had.
int listenOnLoopback(int port, int* boundPort = nullptr);

class MjpegServer {
public:
    explicit MjpegServer(std::vector<unsigned char> jpeg, int framesPerSecond = 20);
    ~MjpegServer();
    MjpegServer(const MjpegServer&) = delete;
    MjpegServer& operator=(const MjpegServer&) = delete;

    // Listens on 127.0.0.1:port (0: a free port); false when it cannot. port() gives the port.
    bool start(int port = 0);
    // Closes the listening socket and every connection.
    void stop();
    int port() const { return port_; }
    int connectionsServed() const { return connections_.load(); }

private:
    void acceptLoop(int listener);
    void serveClient(int client);

    std::vector<unsigned char> jpeg_;
    int frameMs_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    std::mutex lock_;
    std::vector<int> clients_;                // [lock_] sockets of open connections
    std::vector<std::thread> clientThreads_;  // [lock_]
};

// Frame stall under Open Sound Control text bundles. A real receiver thread listens for OSC on
// 127.0.0.1; a sender thread sends bundles of 10 Japanese /kestrel/marker/N/text messages at
// 20 Hz; a frame thread takes SharedStateLock in a loop as the frame's update step does
// (copying the shared texts whose pixels are new) with 200 µs of other work between two holds.
// Printed: how long the frame waited for the lock (longest, 99th and 99.9th percentile over
// every hold, and over the holds that found the lock taken), and whether any frame saw part of
// a bundle. The frame's hold is modelled, not the viewer's own frame (no camera, no drawing).
// Usage: osc_stall_bench [seconds, default 10]
// The receiver's console lines go to /dev/null while it runs.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "osc_client.h"
#include "receiver_support.h"

using namespace receiver_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMarkers = 10;
constexpr int kBundlesPerSecond = 20;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

// The bundle of round r: every marker shows a text of its own on base 1 or 2 (alternating, so
// a frame can tell whether it saw all of a bundle).
std::string textBundle(int round)
{
    static const char* const texts[] = {"拡張現実の舞台に文字を表示", "第二幕のはじまりです", "照明と音響の合図を待つ",
                                        "ご来場ありがとうございます", "休憩は十五分です"};
    std::vector<std::string> messages;
    for (int m = 1; m <= kMarkers; ++m)
        messages.push_back(osc_test::message("/kestrel/marker/" + std::to_string(m) + "/text",
                                             oscString(texts[(round + m) % 5]), oscInt(round % 2 + 1)));
    return osc_test::bundleOf(messages);
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::FILE* report = fdopen(::dup(1), "w");
    std::fflush(stdout);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);

    ScratchDir dir;
    const std::string ini = "[MARKER]\nNUM=" + std::to_string(kMarkers) +
                            "\n[NETWORK]\nPORT=0\n[MESSAGE]\nNUM=2\nFONT_SIZE=40\n[OSC]\nPORT=0\n";
    auto state = makeState(dir.write("Kestrel.ini", ini), kMarkers);
    state->shared.startupDone.store(1);
    RunningReceiver receiver(*state);
    if (!receiver.waitReady() || state->shared.osc.port.load() == 0) {
        std::fprintf(report, "the receiver did not bind\n");
        return 1;
    }
    osc_test::OscPeer peer(static_cast<std::uint16_t>(state->shared.osc.port.load()));
    // The first text of each marker makes its face: done before the measurement.
    peer.send(textBundle(1));
    if (!peer.roundTrip()) {
        std::fprintf(report, "the receiver did not answer\n");
        return 1;
    }

    SharedState& shared = state->shared;
    std::atomic<bool> stop{false};
    std::vector<double> waits;       // every hold, µs; 0 when the lock was free
    std::vector<double> takenWaits;  // the holds that found the lock taken, µs
    int mixedFrames = 0;
    std::thread frame([&] {
        std::vector<MarkerText> copies(kMarkers);
        waits.reserve(200000);
        while (!stop.load()) {
            std::unique_lock<std::mutex> lock(shared.SharedStateLock, std::try_to_lock);
            double waited = 0.0;
            if (!lock.owns_lock()) {
                const auto asked = Clock::now();
                lock.lock();
                waited = microseconds(Clock::now() - asked);
                takenWaits.push_back(waited);
            }
            waits.push_back(waited);
            // As the update step copies the texts: the pixels only when they are new.
            bool mixed = false;
            for (int m = 0; m < kMarkers; ++m) {
                MarkerText& from = shared.markerTexts[static_cast<std::size_t>(m)];
                MarkerText& to = copies[static_cast<std::size_t>(m)];
                mixed = mixed || from.baseIndex != shared.markerTexts[0].baseIndex;
                to.baseIndex = from.baseIndex;
                to.textureSize = from.textureSize;
                if (from.textureDirty == 1) {
                    to.pixels = from.pixels;
                    from.textureDirty = 0;
                }
            }
            mixedFrames += mixed ? 1 : 0;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // the frame's other work
        }
    });

    const int bundles = seconds * kBundlesPerSecond;
    const auto start = Clock::now();
    for (int round = 0; round < bundles; ++round) {
        std::this_thread::sleep_until(start + round * std::chrono::milliseconds(1000 / kBundlesPerSecond));
        peer.send(textBundle(round));
    }
    const bool answered = peer.roundTrip();
    stop.store(true);
    frame.join();
    const int lastBase = locked(*state, [&] { return shared.markerTexts[kMarkers - 1].baseIndex; });
    receiver.stop();

    std::fflush(stdout);
    std::fprintf(report, "frame stall under OSC text bundles (%d bundles of %d Japanese texts at %d Hz, %d s)\n",
                 bundles, kMarkers, kBundlesPerSecond, seconds);
    std::fprintf(report, "  frame holds: %zu, of which found the lock taken: %zu\n", waits.size(), takenWaits.size());
    std::fprintf(report, "  wait for SharedStateLock, every hold (µs): longest %.1f  p99 %.1f  p99.9 %.1f\n",
                 waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()), percentile(waits, 0.99),
                 percentile(waits, 0.999));
    std::fprintf(report, "  wait, holds that found it taken (µs): median %.1f  p99 %.1f\n", percentile(takenWaits, 0.5),
                 percentile(takenWaits, 0.99));
    std::fprintf(report, "  frames that saw part of a bundle: %d; last bundle applied: %s\n", mixedFrames,
                 answered && lastBase == (bundles - 1) % 2 ? "yes" : "no");
    std::fclose(report);
    return 0;
}

// Receiver figures, printed as a table:
//  - time from a datagram's sending on 127.0.0.1 to its change being visible under
//    SharedStateLock (median and 99th percentile over 10 000 commands; 1 000 text commands);
//  - time to render a 20-character Japanese text at 256 and 512 pixels;
//  - commands applied per second over UDP and straight through the parser;
//  - Open Sound Control beside the datagram on one receiver: the same latency and commands per
//    second, the two roads alternated.
// The receiver's console lines go to /dev/null while it runs (a terminal is slower).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/console_text.h"
#include "common/protocol.h"
#include "osc_client.h"
#include "receiver_support.h"
#include "command_application.h"
#include "message_settings.h"
#include "osc_listener.h"
#include "text_render.h"

using namespace receiver_test;
using Clock = std::chrono::steady_clock;

namespace {

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Stats {
    double median = 0, p99 = 0, mean = 0;
};

Stats statsOf(std::vector<double> v)
{
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    double sum = 0;
    for (double x : v) sum += x;
    s.mean = sum / static_cast<double>(v.size());
    return s;
}

// Spins until fn() under the lock is true; false after 2 s.
template <typename Fn>
bool spinUntil(ViewerState& state, Fn fn)
{
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
        {
            std::lock_guard<std::mutex> lock(state.shared.SharedStateLock);
            if (fn()) return true;
        }
        std::this_thread::yield();
    }
    return false;
}

std::string twentyJapaneseCharacters()
{
    return cp932("拡張現実の舞台に文字を表示する試験です。");  // 20 characters, 40 bytes
}

// Latency and throughput of Open Sound Control and of datagrams on one receiver listening for
// both, alternated so that both see the same machine load.
void oscSideBySide(std::FILE* report)
{
    ScratchDir dir;
    auto state = makeState(dir.write("Kestrel.ini", defaultIni("[OSC]\nPORT=0\n")));
    state->shared.startupDone.store(1);
    RunningReceiver receiver(*state);
    if (!receiver.waitReady() || state->shared.osc.port.load() == 0) {
        std::fprintf(report, "osc: the receiver did not bind\n");
        return;
    }
    UdpClient datagrams(receiver.port());
    osc_test::OscPeer osc(static_cast<std::uint16_t>(state->shared.osc.port.load()));
    const int& fps = state->shared.markerControls[0].settings[0].fps;

    std::vector<double> byDatagram, byOsc;
    int lost = 0;
    for (int i = 0; i < 10000; ++i) {
        const int value = i % 90 + 1 == 10 ? 99 : i % 90 + 1;
        const bool useOsc = i % 2 == 1;
        const std::string packet = useOsc ? osc_test::message("/kestrel/marker/1/action/1/fps", oscInt(value))
                                          : buildMarkerSelect(1) + buildActionFps(1, value);
        const auto sent = Clock::now();
        if (useOsc) osc.send(packet);
        else datagrams.send(packet);
        if (!spinUntil(*state, [&] { return fps == value; })) {
            ++lost;
            continue;
        }
        (useOsc ? byOsc : byDatagram).push_back(microseconds(Clock::now() - sent));
    }

    // Commands per second: windows of 100 packets of n commands each, each window waited for.
    auto throughput = [&](bool useOsc, int n) {
        int applied = 0;
        const auto start = Clock::now();
        for (int w = 0; w < 100; ++w) {
            int last = 0;
            for (int k = 0; k < 100; ++k) {
                std::vector<std::string> messages;
                std::string d = buildMarkerSelect(2);
                for (int c = 0; c < n; ++c) {
                    last = ((w * 100 + k) * n + c) % 2 + 1;
                    messages.push_back(osc_test::message("/kestrel/marker/2/action", oscInt(last)));
                    d += buildActionChange(last, 1, 1);
                }
                if (!useOsc) datagrams.send(d);
                else osc.send(n == 1 ? messages[0] : osc_test::bundleOf(messages));
            }
            // The last request of the window is told apart by a marker-1 rate change behind it.
            const int mark = w % 90 + 1 == 10 ? 99 : w % 90 + 1;
            if (useOsc) osc.send(osc_test::message("/kestrel/marker/1/action/1/fps", oscInt(mark)));
            else datagrams.send(buildMarkerSelect(1) + buildActionFps(1, mark));
            if (spinUntil(*state, [&] { return fps == mark; })) applied += 100 * n;
        }
        return applied / std::chrono::duration<double>(Clock::now() - start).count();
    };
    double perSecond[2][2] = {};
    for (int round = 0; round < 2; ++round)
        for (int useOsc = 0; useOsc < 2; ++useOsc) {
            perSecond[useOsc][0] += throughput(useOsc == 1, 1) / 2;
            perSecond[useOsc][1] += throughput(useOsc == 1, 10) / 2;
        }
    receiver.stop();

    const Stats d = statsOf(byDatagram), o = statsOf(byOsc);
    std::fprintf(report, "open sound control beside the datagram, one receiver (alternated)\n");
    std::fprintf(report, "  rate change -> visible, datagram: median %.1f  p99 %.1f  (n=%zu)\n", d.median, d.p99,
                 byDatagram.size());
    std::fprintf(report, "  rate change -> visible, OSC message: median %.1f  p99 %.1f  (n=%zu)  ratio %.2f\n",
                 o.median, o.p99, byOsc.size(), d.median > 0 ? o.median / d.median : 0.0);
    std::fprintf(report, "  commands per second, 1 per packet: datagram %.0f, OSC %.0f\n", perSecond[0][0],
                 perSecond[1][0]);
    std::fprintf(report, "  commands per second, 10 per packet: datagram %.0f, OSC bundle %.0f\n", perSecond[0][1],
                 perSecond[1][1]);
    std::fprintf(report, "  changes that never showed: %d\n", lost);
}

}  // namespace

int main()
{
    ScratchDir dir;
    std::FILE* report = fdopen(::dup(1), "w");
    std::fflush(stdout);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);

    auto state = makeState(dir.write("Kestrel.ini", defaultIni()));
    state->shared.startupDone.store(1);
    RunningReceiver receiver(*state);
    if (!receiver.waitReady()) {
        std::fprintf(report, "receiver did not bind\n");
        return 1;
    }
    UdpClient client(receiver.port());

    // Latency of a non-text command: 21FS with a new rate each time.
    std::vector<double> latency;
    int lost = 0;
    for (int i = 0; i < 10000; ++i) {
        const int fps = i % 90 + 1 == 10 ? 99 : i % 90 + 1;  // never the value already there
        char text[32];
        std::snprintf(text, sizeof text, "0BPT/01/21FS/01 %02d/", fps);
        const auto sent = Clock::now();
        client.send(text);
        if (!spinUntil(*state, [&] { return state->shared.markerControls[0].settings[0].fps == fps; })) {
            ++lost;
            continue;
        }
        latency.push_back(microseconds(Clock::now() - sent));
    }
    const Stats plain = statsOf(latency);

    // Latency of a text command: a 20-character Japanese text, rendered and handed over.
    std::vector<double> textLatency;
    const std::string japanese = twentyJapaneseCharacters();
    for (int i = 0; i < 1000; ++i) {
        const int base = i % 2;  // alternate so every text is a visible change
        char head[40];
        std::snprintf(head, sizeof head, "0BPT/01/1-BS/%02d/10SG/%03zu ", base + 1, japanese.size());
        const std::string d = head + japanese + "/";
        const auto sent = Clock::now();
        client.send(d);
        if (!spinUntil(*state, [&] { return state->shared.markerTexts[0].baseIndex == base; })) {
            ++lost;
            continue;
        }
        textLatency.push_back(microseconds(Clock::now() - sent));
    }
    const Stats text = statsOf(textLatency);

    // Commands per second over UDP: windows of 100 datagrams, each waited for.
    auto throughput = [&](int commandsPerDatagram) {
        const int datagrams = 20000;
        int applied = 0;
        const auto start = Clock::now();
        for (int w = 0; w < datagrams / 100; ++w) {
            int last = 0;
            for (int k = 0; k < 100; ++k) {
                std::string d = "0BPT/02/";
                for (int c = 0; c < commandsPerDatagram; ++c) {
                    last = (w * 100 + k) * commandsPerDatagram + c;
                    d += buildActionChange(last % 99 + 1, 1, 1);
                }
                client.send(d);
            }
            const int want = last % 99;
            if (spinUntil(*state, [&] { return state->shared.markerControls[1].requestedAction == want; }))
                applied += 100 * commandsPerDatagram;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return applied / seconds;
    };
    const double udpOne = throughput(1);
    const double udpTen = throughput(10);
    receiver.stop();

    // Straight through the parser and handler, no socket.
    MessageSettings ms;
    Failure failure;
    loadMessageSettings(state->config.settings, state->config.settingsPath, ms, failure);
    CommandApplication handler(state->shared, ms);
    std::string batch = "0BPT/01/";
    for (int c = 0; c < 10; ++c)
        batch += buildActionFps(1, c + 1) + buildTripleCommand("22PR/", 1, c, 2.5, -3) + buildActionShadow(1, c % 2);
    const int rounds = 20000;
    const auto parseStart = Clock::now();
    for (int r = 0; r < rounds; ++r) parseDatagram(batch.data(), batch.size(), state->config.markerCount, handler);
    const double parsed = rounds * 30.0 / std::chrono::duration<double>(Clock::now() - parseStart).count();

    // The same ten commands as one datagram and as one OSC bundle, straight in, no socket.
    std::string ten = buildMarkerSelect(2);
    std::vector<std::string> tenMessages;
    for (int c = 0; c < 10; ++c) {
        ten += buildActionChange(c % 2 + 1, 1, 1);
        tenMessages.push_back(osc_test::message("/kestrel/marker/2/action/once", oscInt(c % 2 + 1)));
    }
    const std::string tenBundle = osc_test::bundleOf(tenMessages);
    OscListener listener(state->config, state->shared, handler, static_cast<int>(ms.bases.size()));
    const sockaddr_in from = osc_test::loopback(9);
    // Road 0: the parser alone; road 1: the parser after the echo line the receiver prints
    // for every datagram (the OSC road prints its own echo line); road 2: OSC.
    double straight[3] = {};
    for (int road = 0; road < 3; ++road) {
        const auto start = Clock::now();
        for (int r = 0; r < 20000; ++r) {
            if (road == 2)
                listener.handlePacket(reinterpret_cast<const unsigned char*>(tenBundle.data()), tenBundle.size(), from);
            else {
                if (road == 1) {
                    // As the receiver prints it: converted for the console, written and flushed.
                    const std::string echo = "udp recv -> " + cp932ToConsole(ten) + "\n";
                    std::fwrite(echo.data(), 1, echo.size(), stdout);
                    std::fflush(stdout);
                }
                parseDatagram(ten.data(), ten.size(), state->config.markerCount, handler);
            }
        }
        straight[road] = 20000 * 10.0 / std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Rendering alone, at 256 and 512 pixels.
    auto renderTime = [&](int side, int fontSize) {
        ScratchDir d2;
        std::string ini = "[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\nFONT_SIZE=" + std::to_string(fontSize) + "\n";
        if (side != 256) {
            // A white picture of the side sets the rendering size.
            std::string bmp(54, '\0');
            auto put32 = [&](std::size_t at, std::uint32_t v) {
                for (int i = 0; i < 4; ++i)
                    bmp[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
            };
            bmp[0] = 'B';
            bmp[1] = 'M';
            put32(10, 54);
            put32(14, 40);
            put32(18, static_cast<std::uint32_t>(side));
            put32(22, static_cast<std::uint32_t>(side));
            bmp[26] = 1;
            bmp[28] = 24;
            bmp += std::string(static_cast<std::size_t>(side) * side * 3, '\xff');
            ini += "FILE_MSGBASE1=" + d2.write("base.bmp", bmp) + "\n";
        }
        MessageSettings m;
        const std::string path = d2.write("Kestrel.ini", ini);
        Failure loadFailure;
        loadMessageSettings(SettingsFile::fromPath(path), path, m, loadFailure);
        renderMessageText(m, 0, 0, japanese);  // the face is made once, at the first text
        std::vector<double> t;
        for (int i = 0; i < 500; ++i) {
            const auto s = Clock::now();
            renderMessageText(m, 0, 0, japanese);
            t.push_back(microseconds(Clock::now() - s));
        }
        std::vector<double> withFont;
        for (int i = 0; i < 50; ++i) {
            m.styles[0].fontHandle.reset();  // as after a font command
            const auto s = Clock::now();
            renderMessageText(m, 0, 0, japanese);
            withFont.push_back(microseconds(Clock::now() - s));
        }
        return std::make_pair(statsOf(t), statsOf(withFont));
    };
    const auto r256 = renderTime(256, 12);
    const auto r512 = renderTime(512, 24);

    std::fflush(stdout);
    std::fprintf(report, "receiver figures (µs unless named)\n");
    std::fprintf(report, "  non-text command, datagram -> visible: median %.1f  p99 %.1f  (n=%zu)\n", plain.median,
                 plain.p99, latency.size());
    std::fprintf(report, "  20-char Japanese 10SG, datagram -> visible: median %.1f  p99 %.1f  (n=%zu)\n", text.median,
                 text.p99, textLatency.size());
    std::fprintf(report, "  render 20-char Japanese text, 256 px (12 px cell): median %.1f  p99 %.1f\n",
                 r256.first.median, r256.first.p99);
    std::fprintf(report, "  render 20-char Japanese text, 512 px (24 px cell): median %.1f  p99 %.1f\n",
                 r512.first.median, r512.first.p99);
    std::fprintf(report, "  the same with a new font handle: 256 px median %.1f, 512 px median %.1f\n",
                 r256.second.median, r512.second.median);
    std::fprintf(report, "  commands applied per second over UDP: 1 per datagram %.0f, 10 per datagram %.0f\n", udpOne,
                 udpTen);
    std::fprintf(report, "  commands applied per second by parser + handler alone: %.0f\n", parsed);
    std::fprintf(report, "  datagrams that never showed their change: %d\n", lost);
    std::fprintf(report,
                 "  commands per second, 10 per packet, no socket: datagram %.0f (%.0f with its echo line), OSC "
                 "bundle %.0f\n",
                 straight[0], straight[1], straight[2]);
    std::fflush(report);
    oscSideBySide(report);
    std::fclose(report);
    return 0;
}

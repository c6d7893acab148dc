// Speed of the command parser and builders, in commands per second on one core.

#include "common/protocol.h"
#include "every_command.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Does what a real handler must at least do: read the values it is given.
class SinkHandler : public CommandHandler {
public:
    // Running total that every callback adds its arguments to, so the values are really read. It
    // is never reset, and its final amount has no meaning.
    double sink = 0;
    bool showMessageText(int marker, int base, std::string_view text) override
    {
        // Only the length of the text counts, not its characters: a 40-byte text for marker 1 and
        // base 0 adds 41.
        sink += marker + base + static_cast<double>(text.size());
        return true;
    }
    void applyTextLayout(int marker, int base, const TextLayoutChange& c) override
    {
        sink += marker + base + c.x + c.y + c.z + c.size;
    }
    void setFontFace(int marker, std::string_view faceName) override { sink += marker + faceName.size(); }
    void setFontHeight(int marker, int height) override { sink += marker + height; }
    void setFontWeight(int marker, int weight) override { sink += marker + weight; }
    void setTextColour(int marker, int r, int g, int b) override { sink += marker + r + g + b; }
    void applyActionChange(int marker, const ActionChange& c) override
    {
        sink += marker + c.action + c.repeat + c.timing + c.fps + c.flag + c.angle + c.x + c.y + c.z;
    }
    void setLightPosition(double x, double y, double z) override { sink += x + y + z; }
};

// The caller must pass as commands the number of commands in datagram. It only scales the reported
// rate and is not checked against the parse.
void parseBench(benchmark::State& state, const std::string& datagram, int commands)
{
    // One handler serves all iterations, so its construction stays out of the timed loop.
    SinkHandler handler;
    for (auto _ : state) {
        const DatagramStatus status = decodeDatagram(datagram.data(), datagram.size(), 4, handler);
        benchmark::DoNotOptimize(status);
    }
    // Marks the total as used. Without this the compiler could drop the additions in the
    // callbacks, and the loop would time less work.
    benchmark::DoNotOptimize(handler.sink);
    // kIsRate divides the total by the measured time: 1000 iterations of 5 commands in 1 ms give 5
    // million per second.
    state.counters["commands/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * commands, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(datagram.size()));
}

// The mix a show cue sends: select marker and base, a 40-byte text, an action change, a move.
const std::string kMixed = buildMarkerSelect(2) + buildBaseSelect(1) +
                           buildMessageText("Welcome to the exhibition hall, floor 2.") + buildActionChange(3, 2, 1) +
                           buildTripleCommand("22PR/", 3, 12.5, -40, 0.5);

// The 5 matches the five builder calls joined in kMixed; change both together.
void BM_ParseMixedDatagram(benchmark::State& state) { parseBench(state, kMixed, 5); }
BENCHMARK(BM_ParseMixedDatagram);

// Every command once.
const std::string kEvery = buildEveryCommand("Hello");

void BM_ParseEveryCommand(benchmark::State& state) { parseBench(state, kEvery, 17); }
BENCHMARK(BM_ParseEveryCommand);

void BM_BuildMixedDatagram(benchmark::State& state)
{
    // Building inside the loop puts the string allocations and joins in the measured time, whereas
    // the parse benchmarks reuse a string made before main.
    for (auto _ : state) {
        std::string datagram = buildMarkerSelect(2) + buildBaseSelect(1) +
                               buildMessageText("Welcome to the exhibition hall, floor 2.") +
                               buildActionChange(3, 2, 1) + buildTripleCommand("22PR/", 3, 12.5, -40, 0.5);
        benchmark::DoNotOptimize(datagram);
    }
    state.counters["commands/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 5, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildMixedDatagram);

}  // namespace

BENCHMARK_MAIN();

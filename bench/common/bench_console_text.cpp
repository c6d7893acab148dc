// Cost of a console line: a change line printed by the viewer, a received Japanese text echoed
// for the console, and the same text decoded for drawing. Standard output goes to /dev/null
// while a benchmark runs, so the figures are the conversion and the write call, not a terminal.

#include "common/console_text.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Points standard output at /dev/null for the life of the object.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

// "こんにちは、マーカー1の文字です" in CP932, as a datagram carries it.
std::string japaneseCp932()
{
    std::string cp932;
    utf8ToCp932("こんにちは、マーカー1の文字です", cp932);
    return cp932;
}

void BM_PrintChangeLine(benchmark::State& state)
{
    QuietStdout quiet;
    for (auto _ : state) consolePrintf("change Text size [%.1f]->[%.1f]\n", 10.0, 5.0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrintChangeLine);

void BM_EchoReceivedText(benchmark::State& state)
{
    const std::string text = japaneseCp932();
    QuietStdout quiet;
    for (auto _ : state) consoleWrite("udp recv -> " + cp932ToConsole(text) + "\n");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EchoReceivedText);

void BM_DecodeForDrawing(benchmark::State& state)
{
    const std::string text = japaneseCp932();
    for (auto _ : state) benchmark::DoNotOptimize(cp932ToCodePoints(text));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeForDrawing);

}  // namespace

BENCHMARK_MAIN();

// The library's public calls: start-up, sequences of frames, loading, drawing and releasing.
#include "common/expect.h"
#include "mqomodel_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Each block starts with a header that keeps its frame count, so indices can be checked; the
// sequence handle points at frame 0 just behind it.
struct alignas(MqoModel) SequenceHeader {
    int32_t frameCount;
    uint32_t magic;
};
constexpr uint32_t sequenceMagic = 0x4D514F53u;  // "MQOS"

// The header of a sequence that mqoAllocSequence made. A block it did not make (or freed
// already) is a caller's mistake; builds that do not check expectations then leave it alone.
SequenceHeader* headerOf(MqoSequence sequence)
{
    auto* header = reinterpret_cast<SequenceHeader*>(reinterpret_cast<char*>(sequence) - sizeof(SequenceHeader));
    KESTREL_EXPECT(header->magic == sequenceMagic,
                   "pass a sequence that mqoAllocSequence made and mqoFreeSequence has not freed yet");
    return header->magic == sequenceMagic ? header : nullptr;
}

bool validFrame(MqoSequence sequence, int frameIndex)
{
    if (!sequence) return false;
    const SequenceHeader* header = headerOf(sequence);
    return header && frameIndex >= 0 && frameIndex < header->frameCount;
}

}  // namespace

void mqoStartup()
{
    MqoLibraryState& state = mqoState();
    mqoResetTexturePool();
    mqoCheckVertexBuffers();
    state.started = true;
    ++state.startupCount;
}

void mqoShutdown()
{
    mqoFreeTexturePool();
    mqoState().started = false;
}

MqoSequence mqoAllocSequence(int frameCount)
{
    if (!mqoState().started) mqoStartup();
    if (frameCount < 1 || frameCount > (1 << 20)) return nullptr;
    size_t bytes = sizeof(SequenceHeader) + sizeof(MqoModel) * static_cast<size_t>(frameCount);
    void* block = std::calloc(1, bytes);
    if (!block) return nullptr;
    auto* header = static_cast<SequenceHeader*>(block);
    header->frameCount = frameCount;
    header->magic = sequenceMagic;
    return reinterpret_cast<MqoSequence>(static_cast<char*>(block) + sizeof(SequenceHeader));
}

int mqoLoadFrame(MqoSequence sequence, int frameIndex, const char* fileName, double scale, int alpha)
{
    MqoLibraryState& state = mqoState();
    state.lastFailure.clear();
    // A sequence that could not be made (the clip's frame count comes from the settings) is
    // refused here; the frame index is the caller's own count.
    if (!sequence) return mqoLoadRefused(fileName, "no sequence to load into");
    if (!validFrame(sequence, frameIndex) || !fileName)
        return mqoLoadRefused(fileName, "no such frame in the sequence");
    auto start = std::chrono::steady_clock::now();
    state.lastLoad = MqoLoadStats{};
    MqoModel* model = &sequence[frameIndex];
    // Loading over a loaded frame replaces it rather than appending to it.
    mqoReleaseModel(model);
    model->objectCount = 0;
    int read = mqoParseFile(model, fileName, scale, alpha);
    MqoLoadStats& stats = state.lastLoad;
    stats.objects = model->objectCount;
    for (int i = 0; i < model->objectCount; ++i) {
        const MqoModelObject& o = model->objects[i];
        for (int j = 0; j < o.meshCount; ++j) {
            if (o.meshes[j].vertexCount <= 0) continue;
            ++stats.meshes;
            stats.triangles += o.meshes[j].vertexCount / 3;
        }
    }
    stats.loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return read ? 0 : -1;
}

void mqoDrawFrame(MqoSequence sequence, int frameIndex)
{
    if (!validFrame(sequence, frameIndex)) return;
    mqoDrawModel(&sequence[frameIndex], sequence[frameIndex].alpha);
}

void mqoDrawFrameFaded(MqoSequence sequence, int frameIndex, double opacity)
{
    if (!validFrame(sequence, frameIndex)) return;
    const MqoModel& model = sequence[frameIndex];
    const double kept = opacity >= 1.0 ? 1.0 : std::clamp(opacity, 0.0, 1.0);
    mqoDrawModel(&model, static_cast<std::uint8_t>(model.alpha * kept + 0.5));
}

void mqoFreeFrames(MqoSequence sequence, int firstFrame, int count)
{
    if (!sequence || count <= 0) return;
    const SequenceHeader* header = headerOf(sequence);
    if (!header) return;
    KESTREL_EXPECT(firstFrame >= 0 && static_cast<long long>(firstFrame) + count <= header->frameCount,
                   "free only frames inside the sequence: firstFrame + count at most its frame count");
    long long first = firstFrame < 0 ? 0 : firstFrame;
    long long end = static_cast<long long>(firstFrame) + count;
    if (end > header->frameCount) end = header->frameCount;
    for (long long i = first; i < end; ++i) mqoReleaseModel(&sequence[i]);
}

void mqoFreeSequence(MqoSequence sequence, int frameCount)
{
    if (!sequence) return;
    SequenceHeader* header = headerOf(sequence);
    if (!header) return;
    KESTREL_EXPECT(frameCount <= header->frameCount,
                   "free a sequence with at most the frame count mqoAllocSequence was given");
    mqoFreeFrames(sequence, 0, frameCount > header->frameCount ? header->frameCount : frameCount);
    // Frames past the caller's count (a clip cut short after a failed load) are released too.
    mqoFreeFrames(sequence, 0, header->frameCount);
    header->magic = 0;
    std::free(header);
}

int mqoLoadRefused(const char* fileName, const char* reason)
{
    mqoState().lastFailure.set(mqoModelFileWhat, fileName ? fileName : "", reason);
    return -1;
}

MqoLoadStats mqoLastLoadStats() { return mqoState().lastLoad; }

const char* mqoLastLoadFailure() { return mqoState().lastFailure.reason.c_str(); }

const Failure& mqoLoadFailure() { return mqoState().lastFailure; }

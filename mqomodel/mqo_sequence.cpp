// The library's public calls: start-up, sequences of frames, loading, drawing and releasing.
#include "mqomodel_internal.h"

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

SequenceHeader* headerOf(MqoSequence sequence)
{
    return reinterpret_cast<SequenceHeader*>(reinterpret_cast<char*>(sequence) - sizeof(SequenceHeader));
}

bool validFrame(MqoSequence sequence, int frameIndex)
{
    if (!sequence) return false;
    const SequenceHeader* header = headerOf(sequence);
    return header->magic == sequenceMagic && frameIndex >= 0 && frameIndex < header->frameCount;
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
    if (!sequence) {
        state.lastFailure = "no sequence to load into";
        return -1;
    }
    if (!validFrame(sequence, frameIndex) || !fileName) {
        state.lastFailure = "no such frame in the sequence";
        return -1;
    }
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
    mqoDrawModel(&sequence[frameIndex]);
}

void mqoFreeFrames(MqoSequence sequence, int firstFrame, int count)
{
    if (!sequence || count <= 0) return;
    const SequenceHeader* header = headerOf(sequence);
    if (header->magic != sequenceMagic) return;
    long long first = firstFrame < 0 ? 0 : firstFrame;
    long long end = static_cast<long long>(firstFrame) + count;
    if (end > header->frameCount) end = header->frameCount;
    for (long long i = first; i < end; ++i) mqoReleaseModel(&sequence[i]);
}

void mqoFreeSequence(MqoSequence sequence, int frameCount)
{
    if (!sequence) return;
    SequenceHeader* header = headerOf(sequence);
    if (header->magic != sequenceMagic) return;
    mqoFreeFrames(sequence, 0, frameCount > header->frameCount ? header->frameCount : frameCount);
    // Frames past the caller's count (a clip cut short after a failed load) are released too.
    mqoFreeFrames(sequence, 0, header->frameCount);
    header->magic = 0;
    std::free(header);
}

MqoLoadStats mqoLastLoadStats() { return mqoState().lastLoad; }

const char* mqoLastLoadFailure() { return mqoState().lastFailure.c_str(); }

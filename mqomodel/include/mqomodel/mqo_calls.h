// The calls of the model library, the same in both of its forms: mqomodel.h includes this at
// global scope after its MqoSequence (a block of frames), displaylist/mqomodel_dl.h inside
// namespace mqodl after its own (a display-list base). No include guard: each form declares
// the calls once in its own scope.
//
// Every call runs on the thread that owns the OpenGL context.

// Needs the current GL context: empties the texture pool and checks for vertex buffers.
void mqoStartup();
// Deletes every pooled texture. Call after every sequence is freed.
void mqoShutdown();
// frameCount zero frames (runs mqoStartup first when nobody has); none when frameCount < 1
// or memory runs out.
MqoSequence mqoAllocSequence(int frameCount);
// Reads fileName into frame frameIndex. alpha: low 8 bits are the model alpha.
// Returns 0, or -1 when the sequence is none, the index is outside it or the file cannot be
// read (mqoLoadFailure() then says why).
int mqoLoadFrame(MqoSequence sequence, int frameIndex, const char* fileName, double scale, int alpha);
// Draws one frame at the current modelview matrix; restores the front-face mode and depth test.
void mqoDrawFrame(MqoSequence sequence, int frameIndex);
// Releases the meshes of frames firstFrame .. firstFrame+count-1 (they then draw nothing).
void mqoFreeFrames(MqoSequence sequence, int firstFrame, int count);
// mqoFreeFrames(sequence, 0, frameCount), then frees the block.
void mqoFreeSequence(MqoSequence sequence, int frameCount);

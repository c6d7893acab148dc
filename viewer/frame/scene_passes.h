#pragma once

// The drawing passes of a frame, run over the frame's record (FrameDrawData, built by the
// update step in frame_update.h): models, ground-square stencil stamp, flattened shadow shapes,
// darkening, texts. The passes only read the record; each sets the GL state it needs and puts
// back what it changed, the light included.

#include <GL/gl.h>

#include <vector>

#include "frame_draw_data.h"

class FrameTimer;

// Uploads the record's new text pictures, then draws the passes in order: 1a models, 1b ground
// squares, 2 shadow shapes, 3 darkening, 4 texts. textTextures holds one texture name per
// marker. The timer takes the time of the models, the shadows and the texts.
void drawScene(const FrameDrawData& frame, const std::vector<GLuint>& textTextures, FrameTimer& timer);

// Pass 1a: every shown marker's action frame, far to near, lit by the record's light; stencil 1
// where a model is drawn. Textured meshes are drawn in replace mode, so their texture's alpha
// cuts them out; a fading marker's model is drawn with its opacity.
void drawModelPass(const FrameDrawData& frame);
// Pass 1b (darken false: stencil 1 over the squares, no colour) and pass 3 (darken true:
// darkens where stencil is 2): the ground squares of the shown markers that cast a shadow.
void drawShadowPlanes(bool darken, const FrameDrawData& frame);
// Pass 2: each shadowed marker's frame flattened onto the ground plane z = -0.99, stencil 1
// becoming 2.
void drawShadowModels(const FrameDrawData& frame);
// Pass 4: the shown markers' texts, far to near, depth-tested against the models.
void drawTextPass(const FrameDrawData& frame, const std::vector<GLuint>& textTextures);

// Display-list form of the model library: the same calls as mqomodel.h, in namespace mqodl,
// built from the same reader's records. A sequence is a block of GL display lists, one per
// frame, each compiled once at load. Drawing choices that differ from the vertex-array form:
// the model is turned by 90 degrees about X, faces are flat (one normal per face), textured
// faces are unlit (GL_REPLACE, colour white), material terms are not used, and the front face
// is left counter-clockwise. No texture pool: each textured material of each frame gets its own
// texture, deleted with its frame. A failed load is explained by mqoLoadFailure() of mqomodel.h.
#pragma once

namespace mqodl {

// Display-list base of frame 0; 0 is no sequence.
using MqoSequence = unsigned int;

#include "mqomodel/mqo_calls.h"

}  // namespace mqodl

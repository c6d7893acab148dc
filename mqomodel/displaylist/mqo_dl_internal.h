// The display-list form's builder: what one frame draws, made from the records of the one
// reader (mqoReadDocument), before it is compiled into the frame's list.
#pragma once

#include "mqomodel_internal.h"

#include <cstdint>
#include <vector>

namespace mqodl {

// One face as the form sends it: a triangle or a quadrilateral as written, or the triangles of
// a face of 5 or more corners.
struct DrawnFace {
    bool quad = false;        // sent as GL_QUADS; otherwise as GL_TRIANGLES, three corners each
    int32_t material = -1;    // index into the document's materials; -1: white, no Material chunk
    int32_t firstCorner = 0;  // first entry in DrawnFrame::corners
    int32_t cornerCount = 0;  // 4 for a quadrilateral, else 3 per triangle
    MqoVec3 normal{0, 0, 0};  // of its first three corners sent (untextured faces use it)
};

struct DrawnCorner {
    double position[3];  // model units after scaling
    float uv[2];         // as written
};

// The faces of one frame in file order (each object's faces, then its mirrored copies).
struct DrawnFrame {
    std::vector<DrawnFace> faces;
    std::vector<DrawnCorner> corners;
};

// True when the form draws the object: its visible value is not 0, or it has no visible line
// and the last object that had one was not hidden by it. previousHidden carries that from one
// object to the next (false before the first).
bool objectDrawn(const MqoParsedObject& object, bool& previousHidden);

// The faces the form draws of a document read by mqoReadDocument, positions times scale.
void buildFrame(const MqoParsedDocument& document, double scale, DrawnFrame& frame);

}  // namespace mqodl

#pragma once

// The frame's record: everything the passes draw, computed by the update step
// (frame_update.h) before anything is drawn. The passes (scene_passes.h) take it as const and
// change nothing else: every matrix is computed here on the CPU, both draw orders are sorted
// here, the light, the mirror and the texts are copied here.

#include <cstdint>
#include <vector>

#include "gl_matrix.h"
#include "mqomodel/mqomodel.h"
#include "shared_state.h"

// One marker as this frame shows it: its pose, the playback steps already taken, the settings
// copied from the shared tables and the matrices of every pass.
struct FrameMarker {
    std::int32_t markerIndex = 0;       // marker this record describes
    std::int32_t detection = -1;        // index into the frame's detection list; -1 when held
    double markerTransform[3][4] = {};  // shown marker-to-camera transform, millimetres
    double rawTransform[3][4] = {};     // the pose measured this frame (when detection >= 0), mm
    double opacity = 1.0;               // 1 seen or held, falling to 0 over the fade
    bool held = false;                  // not seen: the last shown pose is held

    // Pass 1a: the frame the model's playback step chose (frame -1: nothing drawn), drawn at
    // modelView: the shown pose, the action's rotation, then its offset, as read before the step.
    MqoSequence modelSequence = nullptr;
    std::int32_t modelFrame = -1;
    GlMatrix modelView;
    // Passes 1b and 2: whether the marker casts a shadow after the model's step; the frame the
    // second step chose, drawn at shadowView: the shown pose, flattened onto the ground plane
    // along the light, then the action's rotation and offset.
    bool shadowOn = false;
    MqoSequence shadowSequence = nullptr;
    std::int32_t shadowFrame = -1;
    GlMatrix shadowView;
    bool shadowOnAfter = false;  // pass 3: after the second step
    // Passes 1b and 3: the ground square from -groundHalfSide to groundHalfSide (the marker's
    // side, mm) at groundView, the shown pose.
    float groundHalfSide = 0.0f;
    GlMatrix groundView;
    // Pass 4: whether a text is shown (the marker's entry of FrameDrawData::texts), drawn at
    // textView: the shown pose turned to face the camera, then the text's offset.
    bool hasText = false;
    GlMatrix textView;
};

// One entry of a pass's draw order.
struct SortedPose {
    std::int32_t pose = 0;  // index into FrameDrawData::markers
    double distance = 0.0;  // distance of the pass's origin from the eye, millimetres
};

struct FrameDrawData {
    std::vector<FrameMarker> markers;    // the shown markers (seen or held), in marker order
    std::vector<SortedPose> modelOrder;  // pass 1a: every shown marker, nearest first
    std::vector<SortedPose> textOrder;   // pass 4: the shown markers with a text, nearest first
    // Per marker: the text as the update step copied it. textureDirty 1: a new picture, to be
    // uploaded before this frame's passes.
    std::vector<MarkerText> texts;
    float light[4] = {0.0f, 1000.0f, 30.0f, 0.0f};  // light 0, directional, eye coordinates
    bool mirrored = false;                          // the picture is mirrored: texts are drawn flipped
};

// Nearest first; distances that are NaN sort last.
bool compareMarkerDistance(const SortedPose& a, const SortedPose& b);

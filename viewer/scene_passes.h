#pragma once

// The choice of each marker's detection and its pose (markerPoses), and the drawing passes of a
// frame, run over the frame's list of shown markers (frameMarkers, see frame_update.h):
// models, ground-square stencil stamp, flattened shadow shapes, darkening, texts; the light;
// the planar shadow matrix. Each pass sets the GL state it needs and restores what it changed.

#include <cstdint>
#include <vector>

#include "tracking/tracking.h"
#include "viewer_state.h"

// Index in `list` of the detection that carries marker i: the first one with the marker's
// pattern id, replaced only by a later one of strictly higher confidence; -1 when none.
int findBestDetection(int markerIndex, const std::vector<std::int32_t>& patternIds, const MarkerDetection* list,
                      int count);

// Pose of `detection` for a marker of side widthMm (marker -> camera, mm). False when no pose exists.
bool detectionPose(const MarkerTracker& tracker, double widthMm, const MarkerDetection& detection,
                   double transform[3][4]);

// The frame's list of seen markers, in marker order: for each marker its chosen detection
// (findBestDetection) and its pose, computed once. A marker that is not seen, or whose pose
// cannot be had, has no record. Reuses the storage of `poses`.
void computeMarkerPoses(const MarkerTracker& tracker, const ViewerConfig& config, const MarkerDetection* list,
                        int count, std::vector<MarkerPose>& poses);

// Nearest first; distances that are NaN sort last.
bool compareMarkerDistance(const SortedPose& a, const SortedPose& b);

// The passes draw from the frame's list of shown markers (frameMarkers, built by updateFrame)
// and take no lock: everything they need was copied there.
// Pass 1a: every shown marker's action frame, far to near; stencil 1 where a model is drawn.
// Textured meshes are drawn in replace mode, so their texture's alpha cuts them out.
void drawModelPass(MainThreadState& state);
// Pass 1b (darken false: stencil 1 over the squares, no colour) and pass 3 (darken true:
// darkens where stencil is 2): the ground squares of the shown markers that cast a shadow.
void drawShadowPlanes(bool darken, MainThreadState& state, const ViewerConfig& config);
// Pass 2: each shadowed marker's frame flattened onto the ground plane z = -0.99, stencil 1
// becoming 2.
void drawShadowModels(MainThreadState& state);
// Pass 4: the shown markers' texts, far to near, depth-tested against the models; a new text
// picture is uploaded first.
void drawTextPass(MainThreadState& state);

// Light 0 as a directional light from (x, y, z) in eye coordinates, and the material; turns
// lighting, light 0 and colour material on for the frame's passes.
void setupLight(double x, double y, double z);

// Multiplies the current matrix by the projection onto `plane` (a, b, c, d: ax+by+cz+d = 0)
// along the direction of `light` (x, y, z, 0).
void multShadowMatrix(const float plane[4], const float light[4]);
// The matrix multShadowMatrix applies, column-major.
void shadowMatrix(const float plane[4], const float light[4], float out[16]);

// The ground squares: six vertices (two triangles) per marker from -w to w, w = its side.
void buildShadowPlanes(std::vector<float>& vertices, const std::vector<double>& patternWidths);
void freeShadowPlanes(std::vector<float>& vertices);

#pragma once

// The drawing passes of a frame: models, ground-square stencil stamp, flattened shadow
// shapes, darkening, texts; the light; the planar shadow matrix. The frame function sets the
// GL state around each pass; the passes load their own modelview matrices.

#include <cstdint>

#include "tracking/tracking.h"
#include "viewer_state.h"

enum class PoseMode { Model, Text };

// Index in `list` of the detection that carries marker i: the first one with the marker's
// pattern id, replaced only by a later one of strictly higher confidence; -1 when none.
int findBestDetection(int markerIndex, const MarkerDetection* list, int count);

// Nearest pose first; poses whose distance is NaN sort last.
bool compareMarkerDistance(const MarkerPose& a, const MarkerPose& b);

// Fills and sorts viewerState.markerPoses (nearest first). Caller holds SharedStateLock.
void computeMarkerPoses(const MarkerDetection* list, int count, PoseMode mode);

// Pass 1a: every seen marker's action frame, far to near. Takes SharedStateLock.
void drawModelPass(std::uint32_t now, const MarkerDetection* list, int count);
// Pass 1b (darken false) and pass 3 (darken true): the ground squares of the shadowed markers.
void drawShadowPlanes(bool darken, const MarkerDetection* list, int count);
// Pass 2: each shadowed marker's frame flattened onto the ground plane z = -0.99.
void drawShadowModels(std::uint32_t now, const MarkerDetection* list, int count);
// Pass 4: the seen markers' texts, far to near. Takes SharedStateLock.
void drawTextPass(const MarkerDetection* list, int count);

// Light 0 as a directional light from (x, y, z) in eye coordinates, and the material.
void setupLight(double x, double y, double z);

// Multiplies the current matrix by the projection onto `plane` (a, b, c, d: ax+by+cz+d = 0)
// along the direction of `light` (x, y, z, 0).
void multShadowMatrix(const float plane[4], const float light[4]);
// The matrix multShadowMatrix applies, column-major.
void shadowMatrix(const float plane[4], const float light[4], float out[16]);

// The ground squares: six vertices (two triangles) per marker from -w to w, w = its side.
void buildShadowPlanes();
void freeShadowPlanes();

// Pose of detection `detection` of marker i (marker -> camera, mm). False when no pose exists.
bool detectionPose(int markerIndex, const MarkerDetection& detection, double transform[3][4]);

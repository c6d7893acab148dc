#pragma once

// Internals of the marker pose, open to the tracking tests.

struct RigidPose {
    double R[3][3];  // marker -> camera rotation
    double t[3];     // marker origin in the camera frame, mm
};

// The two poses of a square of side 2 * half (mm), centred on the origin of its plane z = 0,
// whose corners (-half, half), (half, half), (half, -half), (-half, -half) are seen at
// `ray[k]`, points on the camera's plane z = 1 (pixels with the intrinsics undone). They are
// the two branches of the planar ambiguity and coincide for a square seen head-on. Returns 2,
// or 0 when the corners span no quadrilateral (coincident or collinear) or are not finite.
int squarePoses(const double ray[4][2], double half, RigidPose out[2]);

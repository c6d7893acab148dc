// Feeds arbitrary bytes to the camera parameter reader; what it accepts must survive a change
// of size and a round trip through the distortion model without undefined behaviour.

#include "tracking/tracking.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CameraParam param;
    if (cameraParamParse(data, size, "fuzz", &param) != 0) return 0;
    CameraParam scaled;
    if (cameraParamChangeSize(param, 320, 240, &scaled) == 0) {
        double ox = 0, oy = 0, ix = 0, iy = 0;
        cameraIdealToObserved(scaled, 10.0, 20.0, &ox, &oy);
        cameraObservedToIdeal(scaled, ox, oy, &ix, &iy);
    }
    double gl[16];
    cameraProjectionGL(param, 50.0, 5000.0, gl);
    std::uint8_t out[kCameraParamFileSize];
    cameraParamSerialize(param, out);
    return 0;
}

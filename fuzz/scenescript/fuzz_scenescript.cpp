// Feeds arbitrary bytes to the scene renderer's script parser, then asks the parsed script for
// the pose of every marker in its first frames.

#include "toolkit/scene_script.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SceneScript script;
    std::string error;
    if (!parseSceneScript(reinterpret_cast<const char*>(data), size, "fuzz.txt", script, error)) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    const int frames = script.frameCount();
    for (int marker = 0; marker < static_cast<int>(script.markers.size()) && marker < 8; ++marker)
        for (int frame = 0; frame < frames && frame < 16; ++frame) {
            cv::Matx33d rotation;
            cv::Vec3d translation;
            scriptPoseAt(script, marker, frame, rotation, translation);
        }
    return 0;
}

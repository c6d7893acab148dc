/*
 * Checks what callers hand to the tracker and passes it on to Impl, which holds the camera, the
 * pattern templates and the latest detections. A camera has to be set before detecting or
 * sampling. Patterns become normalised templates in four orientations, and a pattern's number is
 * its position among them. A detection can go back to samplePattern with its image to read the
 * marker's picture upright.
 */
#include "tracker_internal.h"

#include "common/file_read.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

// Gives 0 and writes the threshold, or gives -1 and leaves it untouched. Blanks around the text
// are ignored, so " 120 " gives 120, while "-5" and "256" are refused.
int parseThresholdText(const char* text, int* threshold)
{
    if (!text) return -1;
    std::string_view t(text);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    if (t.size() == 4 && std::tolower(static_cast<unsigned char>(t[0])) == 'a' &&
        std::tolower(static_cast<unsigned char>(t[1])) == 'u' &&
        std::tolower(static_cast<unsigned char>(t[2])) == 't' &&
        std::tolower(static_cast<unsigned char>(t[3])) == 'o') {
        *threshold = kThresholdAuto;
        return 0;
    }
    // Three digits at most keep the value below 1000, so the sum cannot overflow; "0100" is
    // refused for its length.
    if (t.empty() || t.size() > 3) return -1;
    int value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    if (value > 255) return -1;
    *threshold = value;
    return 0;
}

MarkerTracker::MarkerTracker() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr can only delete Impl where its full definition is known.
MarkerTracker::~MarkerTracker() = default;

// Stores nothing until both checks have passed, so a refused call leaves the previous camera in
// use.
int MarkerTracker::setCamera(const CameraParam& param)
{
    // The distortion scale is a divisor when observed points are mapped back to ideal ones, hence
    // no zero.
    if (param.xsize <= 0 || param.ysize <= 0 || param.dist[3] == 0.0) {
        return trackingFail("camera parameters", "bad size " + std::to_string(param.xsize) + " x " +
                                                     std::to_string(param.ysize) + " or distortion scale 0");
    }
    double K[3][3];
    cameraIntrinsics(param, K);
    // Written as !(x > 0) so that NaN is refused too; x <= 0 would let it through.
    if (!(K[0][0] > 0) || !(K[1][1] > 0) || !std::isfinite(K[0][2]) || !std::isfinite(K[1][2])) {
        return trackingFail("camera parameters", "the projection matrix has no usable focal length");
    }
    impl_->camera = param;
    std::memcpy(impl_->K, K, sizeof K);
    impl_->hasCamera = true;
    return 0;
}

// The reference follows later setCamera calls, which overwrite the same record.
const CameraParam& MarkerTracker::camera() const { return impl_->camera; }

// Gives the new pattern's index, or a bare -1 when the store is full; the loaders check for room
// first so that they can report a reason.
int MarkerTracker::addPattern(const Pattern& pattern)
{
    if (static_cast<int>(impl_->patterns.size()) >= kMaxPatterns) return -1;
    tracking::detail::PatternTemplate t;
    for (int o = 0; o < 4; ++o) {
        auto& v = t.vector[o];
        double mean = 0;
        for (int ch = 0; ch < 3; ++ch)
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) {
                    v[ch * 256 + r * 16 + c] = pattern.brightness[o][ch][r][c];
                    mean += pattern.brightness[o][ch][r][c];
                }
        // One mean over all 3 x 16 x 16 values removes overall brightness but keeps the
        // differences between channels.
        mean /= 768;
        double norm2 = 0;
        for (float& x : v) {
            x = static_cast<float>(x - mean);
            norm2 += double(x) * x;
        }
        // A uniform pattern matches nothing (all zeros).
        const float inv = norm2 > 0 ? static_cast<float>(1.0 / std::sqrt(norm2)) : 0.0f;
        // At unit length the dot product of two such vectors is their correlation, whatever the
        // contrast of either.
        for (float& x : v) x *= inv;
        tracking::detail::coarseProjection(v.data(), t.coarse[o].data());
        double whole = 0, coarse = 0;
        for (float x : v) whole += double(x) * x;
        for (float x : t.coarse[o]) coarse += double(x) * x;
        // The coarse basis is orthonormal, so squared lengths subtract: 1 in all with 0.64 coarse
        // leaves a fine length of 0.6. Rounding can push the difference just below zero, where
        // sqrt would give NaN.
        t.fineNorm[o] = static_cast<float>(std::sqrt(std::max(0.0, whole - coarse)));
    }
    impl_->patterns.push_back(t);
    return static_cast<int>(impl_->patterns.size()) - 1;
}

int MarkerTracker::loadPatternFromMemory(const char* text, std::size_t length, const char* name)
{
    const char* shown = name ? name : "(memory)";
    if (patternCount() >= kMaxPatterns) {
        return trackingFail("pattern file", shown, std::to_string(kMaxPatterns) + " patterns are already loaded");
    }
    Pattern p;
    Failure failure;
    if (patternParse(text, length, &p, failure) < 0) { return trackingFail("pattern file", shown, failure.reason); }
    return addPattern(p);
}

int MarkerTracker::loadPattern(const char* path)
{
    if (!path || !*path) { return trackingFail("pattern file", "", "empty file name"); }
    // Checked before the file is read, so a full store costs no disk access.
    if (patternCount() >= kMaxPatterns) {
        return trackingFail("pattern file", path, std::to_string(kMaxPatterns) + " patterns are already loaded");
    }
    // A pattern file is about 13 KB; anything far larger is not one.
    std::string text;
    const FileReadFailure why = readFileBytes(path, text, {1u << 20, OverLimit::refuse});
    if (why.step == FileReadFailure::Step::open) {
        return trackingFail("pattern file", path, std::string("cannot open (") + std::strerror(why.error) + ")");
    }
    if (why.step == FileReadFailure::Step::notRegular) return trackingFail("pattern file", path, why.text());
    if (why.step == FileReadFailure::Step::tooLarge) { return trackingFail("pattern file", path, "larger than 1 MB"); }
    // A read error leaves what was read before it, which the pattern reader judges.
    return loadPatternFromMemory(text.data(), text.size(), path);
}

int MarkerTracker::patternCount() const { return static_cast<int>(impl_->patterns.size()); }

// surelyKnown asks for 0.1 above this floor: 0.6 with the default 0.5.
void MarkerTracker::setConfidenceFloor(double cf) { impl_->confidenceFloor = cf; }

// The list points into the tracker's own storage, which the next detection reuses, so copy what
// must last longer. Both outputs are cleared first, so a refused call leaves null and 0.
int MarkerTracker::detect(const VideoImage& image, int threshold, const MarkerDetection** list, int* count)
{
    if (list) *list = nullptr;
    if (count) *count = 0;
    if (!impl_->hasCamera) { return trackingFail("detection", "no camera parameters set"); }
    // A row needs three bytes per pixel, so a width of 640 needs a stride of at least 1920;
    // negative strides are refused.
    if (!image.pixels || image.width < 3 || image.height < 3 || image.stride < 3 * image.width) {
        return trackingFail("detection", "no image or a bad image layout");
    }
    // The intrinsics hold only for the image size they were given for.
    if (image.width != impl_->camera.xsize || image.height != impl_->camera.ysize) {
        return trackingFail("detection", "image " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                                             " but camera parameters for " + std::to_string(impl_->camera.xsize) +
                                             " x " + std::to_string(impl_->camera.ysize));
    }
    // The automatic marker must reach detectInto unchanged, so it bypasses the clamp.
    if (threshold != kThresholdAuto) threshold = std::clamp(threshold, 0, 256);
    const int result = impl_->detectInto(image, threshold);
    if (list) *list = impl_->detections.data();
    if (count) *count = static_cast<int>(impl_->detections.size());
    return result;
}

std::vector<MarkerDetection> MarkerTracker::detect(const VideoImage& image, int threshold)
{
    const MarkerDetection* list = nullptr;
    int count = 0;
    if (detect(image, threshold, &list, &count) < 0) return {};
    // Copied out, so this result survives later frames. A failure gives an empty vector, just as a
    // frame without markers does.
    return std::vector<MarkerDetection>(list, list + count);
}

int MarkerTracker::samplePattern(const VideoImage& image, const MarkerDetection& detection,
                                 std::uint8_t bgr[16][16][3]) const
{
    if (!impl_->hasCamera || !image.pixels || image.width < 2 || image.height < 2) return -1;
    float sample[768];
    impl_->sampleInner(image, detection, sample);
    // sampleInner gives the grid with vertex[0] at its top-left; turn it so the pattern is upright.
    std::uint8_t grid[3][16][16];
    // Adding 0.5 before the cast rounds to nearest, so 127.6 becomes 128; the clamp keeps the
    // value within a byte.
    for (int ch = 0; ch < 3; ++ch)
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                grid[ch][r][c] =
                    static_cast<std::uint8_t>(std::clamp(sample[ch * 256 + r * 16 + c] + 0.5f, 0.0f, 255.0f));
    // grid = upright turned counter-clockwise dir times; turn it clockwise dir times back:
    // clockwise turn: next[r][c] = previous[15 - c][r].
    const int turns = ((detection.dir % 4) + 4) % 4;
    // The double remainder brings a negative dir into 0 to 3: -1 becomes 3 turns.
    for (int t = 0; t < turns; ++t) {
        // A second buffer is needed because turning in place would overwrite cells still to be
        // read. One turn brings the bottom-left cell, grid[15][0], to the top-left.
        std::uint8_t turned[3][16][16];
        for (int ch = 0; ch < 3; ++ch)
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) turned[ch][r][c] = grid[ch][15 - c][r];
        std::memcpy(grid, turned, sizeof grid);
    }
    // Reorders from one plane per channel to three channels side by side in each cell.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            for (int ch = 0; ch < 3; ++ch) bgr[r][c][ch] = grid[ch][r][c];
    return 0;
}

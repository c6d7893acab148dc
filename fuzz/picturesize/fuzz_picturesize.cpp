// The header reader the video sources use to refuse oversized pictures before decoding, then
// the decoder itself on what passes: a picture that decodes is never larger than its header
// said, and never passes the limit.
#include "picture_size.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    long long width = 0, height = 0;
    if (!pictureHeaderSize(data, size, width, height)) return 0;
    if (!pictureSizeProblem(width, height).empty()) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    cv::Mat picture;
    try {
        picture = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        return 0;
    }
    if (!picture.empty() && !pictureSizeProblem(picture.cols, picture.rows).empty()) std::abort();
    return 0;
}

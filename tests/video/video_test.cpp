// Video sources: real files, images and image sequences; the camera path up to its failure.

#include "video/video.h"
#include "video/sequence_name.h"
#include "sequence_name_cases.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::string tempDir()
{
    const std::string dir = std::string(::testing::TempDir()) + "tracking_video_" + std::to_string(::getpid()) + "_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    return dir;
}

// A 64x48 picture whose pixel (x, y) is (x, y, value).
cv::Mat picture(int value)
{
    cv::Mat img(48, 64, CV_8UC3);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            img.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(value));
    return img;
}

cv::Vec3b pixel(const VideoImage& img, int x, int y)
{
    const std::uint8_t* p = img.pixels + static_cast<std::size_t>(y) * img.stride + 3 * x;
    return cv::Vec3b(p[0], p[1], p[2]);
}

std::string openFailure(const std::string& config)
{
    VideoSource video;
    ::testing::internal::CaptureStderr();
    const int result = video.open(config.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1) << config;
    EXPECT_FALSE(video.isOpen());
    int w = 0, h = 0;
    EXPECT_EQ(video.size(&w, &h), -1);
    EXPECT_FALSE(video.newestImage());
    return err;
}

}  // namespace

TEST(Video, SourcesThatCannotOpenSayWhatAndWhy)
{
    const std::string dir = tempDir();
    const std::string notVideo = dir + "/notes.txt";
    std::FILE* f = std::fopen(notVideo.c_str(), "w");
    std::fputs("hello", f);
    std::fclose(f);
    const struct {
        std::string config;
        const char* why;
    } cases[] = {
        {"/dev/video57", "no camera device /dev/video57"},
        {"camera:57", "no camera device /dev/video57"},
        {"camera:x", "a camera is camera:N"},
        {"/dev/videoX", "a camera device is /dev/videoN"},
        {"", "empty configuration string"},
        {dir + "/missing.mp4", "no such file"},
        {dir + "/missing.png", "no such file"},
        {dir + "/seq/%04d.png", "no file"},
        {dir + "/seq/%s.png", "exactly one %d"},
        {dir + "/seq/%d_%d.png", "exactly one %d"},
        {notVideo, "not a video file"},
        {"camera:0?width=abc", "bad option \"width=abc\""},
        {"camera:0?colour=1", "bad option \"colour=1\""},
        {"Dataa/WDM_camera_flipV.xml", "no such file"},
        {"/dev/v4l/by-id/usb-None_Camera-video-index0", "no camera device /dev/v4l/by-id/usb-None_Camera-video-index0"},
    };
    for (const auto& c : cases) {
        const std::string err = openFailure(c.config);
        EXPECT_NE(err.find("tracking: video source \"" + c.config + "\""), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.config << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// A network camera nobody answers for: the failure line names it, never with its password.
TEST(Video, UnreachableNetworkCameraIsNamedWithoutItsPassword)
{
    // A TCP port of 127.0.0.1 that is bound but not listening refuses every connection.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const struct {
        std::string config;
        std::string shown;
    } cases[] = {
        {"http://" + where + "/video", "http://" + where + "/video"},
        {"rtsp://show:Sekrit42@" + where + "/stream1", "rtsp://show:***@" + where + "/stream1"},
        {"http://" + where + "/video.cgi?user=show&pwd=Sekrit42#flipV",
         "http://" + where + "/video.cgi?user=show&pwd=***#flipV"},
    };
    for (const auto& c : cases) {
        const std::string err = openFailure(c.config);
        EXPECT_NE(err.find("tracking: video source \"" + c.shown + "\": the stream cannot be opened"),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("Sekrit42"), std::string::npos) << err;
    }
    ::close(holder);
}

TEST(Video, StillImageIsACameraThatSeesOnePictureAtItsRate)
{
    const std::string path = tempDir() + "/still.png";
    ASSERT_TRUE(cv::imwrite(path, picture(7)));
    double nowMs = 5000;  // the source's clock, stepped by the test
    VideoSource video([&nowMs] { return nowMs; });
    ASSERT_EQ(video.open((path + "?fps=4").c_str()), 0);
    int w = 0, h = 0;
    ASSERT_EQ(video.size(&w, &h), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_FALSE(video.newestImage());  // not started
    ASSERT_EQ(video.start(), 0);
    VideoImage img = video.newestImage();
    ASSERT_TRUE(img);
    EXPECT_EQ(img.width, 64);
    EXPECT_EQ(img.height, 48);
    EXPECT_EQ(pixel(img, 5, 9), cv::Vec3b(5, 9, 7));
    EXPECT_EQ(img.captureMs, 5000);
    video.release();
    nowMs = 5249;
    EXPECT_FALSE(video.newestImage());  // the next frame is 250 ms away
    nowMs = 5250;
    img = video.newestImage();
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(img, 63, 47), cv::Vec3b(63, 47, 7));
    EXPECT_EQ(img.captureMs, 5250);
    EXPECT_FALSE(video.newestImage());
    EXPECT_EQ(video.stop(), 0);
    EXPECT_EQ(video.close(), 0);
    EXPECT_EQ(video.close(), -1);
}

TEST(Video, FlipsAndLoopOption)
{
    const std::string path = tempDir() + "/still.png";
    ASSERT_TRUE(cv::imwrite(path, picture(1)));
    const struct {
        const char* options;
        int x, y;  // source pixel seen at (0, 0)
    } cases[] = {{"", 0, 0}, {"?flipV", 0, 47}, {"?flipH", 63, 0}, {"?flipV&flipH", 63, 47}, {"?flipH,flipV", 63, 47}};
    for (const auto& c : cases) {
        VideoSource video;
        ASSERT_EQ(video.open((path + c.options + (c.options[0] ? "&paced=0" : "?paced=0")).c_str()), 0);
        video.start();
        const VideoImage img = video.newestImage();
        ASSERT_TRUE(img);
        EXPECT_EQ(pixel(img, 0, 0), cv::Vec3b(c.x, c.y, 1)) << c.options;
    }
    VideoSource once;
    ASSERT_EQ(once.open((path + "?loop=0&paced=0").c_str()), 0);
    once.start();
    EXPECT_TRUE(once.newestImage());
    EXPECT_FALSE(once.newestImage());
    EXPECT_FALSE(once.newestImage());
}

namespace {

// Counts the pictures of at least minBytes that OpenCV allocates while it is the default
// allocator (from construction to destruction).
class PictureAllocations : public cv::MatAllocator {
public:
    explicit PictureAllocations(std::size_t minBytes)
        : minBytes_(minBytes), std_(cv::Mat::getStdAllocator()), previous_(cv::Mat::getDefaultAllocator())
    {
        cv::Mat::setDefaultAllocator(this);
    }
    ~PictureAllocations() override { cv::Mat::setDefaultAllocator(previous_); }
    PictureAllocations(const PictureAllocations&) = delete;
    PictureAllocations& operator=(const PictureAllocations&) = delete;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        std::size_t bytes = CV_ELEM_SIZE(type);
        for (int i = 0; i < dims; ++i) bytes *= static_cast<std::size_t>(sizes[i]);
        if (data == nullptr && bytes >= minBytes_) ++count;
        return std_->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return std_->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { std_->deallocate(data); }

    mutable std::atomic<int> count{0};

private:
    std::size_t minBytes_;
    cv::MatAllocator* std_;
    cv::MatAllocator* previous_;
};

}  // namespace

// Frames from files and sequences are decoded, converted and flipped into memory kept from
// frame to frame: once the source runs, no frame takes picture-sized memory of its own, also
// across the loop back to the first frame, whether or not the caller releases each image.
TEST(Video, FramesReuseTheirMemory)
{
    const std::string dir = tempDir();
    constexpr int kWidth = 160, kHeight = 120, kFrames = 5;
    std::filesystem::create_directories(dir + "/colour");
    std::filesystem::create_directories(dir + "/grey");
    {
        cv::VideoWriter writer(dir + "/clip.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0,
                               cv::Size(kWidth, kHeight));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < kFrames; ++i) {
            cv::Mat frame(kHeight, kWidth, CV_8UC3, cv::Scalar(40 * i, 40 * i, 40 * i));
            writer.write(frame);
            char name[64];
            std::snprintf(name, sizeof name, "/%04d.png", i);
            ASSERT_TRUE(cv::imwrite(dir + "/colour" + name, frame));
            ASSERT_TRUE(cv::imwrite(dir + "/grey" + name, cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar(40 * i))));
        }
    }
    const char* sources[] = {"/clip.avi", "/colour/%04d.png", "/grey/%04d.png"};
    const char* options[] = {"?paced=0", "?paced=0&flipH", "?paced=0&flipV&flipH"};
    for (const char* source : sources)
        for (const char* option : options)
            for (const bool release : {true, false}) {
                const std::string config = dir + source + option;
                VideoSource video;
                ASSERT_EQ(video.open(config.c_str()), 0) << config;
                video.start();
                for (int k = 0; k < kFrames; ++k) ASSERT_TRUE(video.newestImage()) << config;
                // From here on: three times round the loop.
                const PictureAllocations allocations(static_cast<std::size_t>(kWidth) * kHeight);
                for (int k = 0; k < 3 * kFrames; ++k) {
                    const VideoImage img = video.newestImage();
                    ASSERT_TRUE(img) << config << " frame " << k;
                    EXPECT_NEAR(pixel(img, 10, 10)[0], 40 * (k % kFrames), 4) << config << " frame " << k;
                    if (release) video.release();
                }
                EXPECT_EQ(allocations.count.load(), 0) << config << (release ? " released" : " kept");
            }
}

TEST(Video, ImageSequenceInOrderAndLooped)
{
    const std::string dir = tempDir();
    std::filesystem::create_directories(dir + "/frames");
    for (int i = 1; i <= 4; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/frames/%04d.png", i);
        ASSERT_TRUE(cv::imwrite(dir + name, picture(10 * i)));
    }
    VideoSource video;
    ASSERT_EQ(video.open((dir + "/frames/%04d.png?paced=0").c_str()), 0);
    video.start();
    for (int round = 0; round < 2; ++round)
        for (int i = 1; i <= 4; ++i) {
            const VideoImage img = video.newestImage();
            ASSERT_TRUE(img) << round << " " << i;
            EXPECT_EQ(pixel(img, 0, 0)[2], 10 * i);
            video.release();
        }
    VideoSource once;
    ASSERT_EQ(once.open((dir + "/frames/%04d.png?paced=0&loop=0").c_str()), 0);
    once.start();
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(once.newestImage());
    EXPECT_FALSE(once.newestImage());
}

TEST(Video, VideoFileAtItsOwnRateAndLooped)
{
    const std::string path = tempDir() + "/clip.avi";
    {
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 2.0, cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 6; ++i) {
            cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(40 * i, 40 * i, 40 * i));
            writer.write(frame);
        }
    }
    double nowMs = 5000;  // the source's clock, stepped by the test
    VideoSource video([&nowMs] { return nowMs; });
    ASSERT_EQ(video.open(path.c_str()), 0);
    EXPECT_NEAR(video.framesPerSecond(), 2.0, 0.01);
    int w = 0, h = 0;
    video.size(&w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    video.start();
    const VideoImage first = video.newestImage();
    ASSERT_TRUE(first);
    EXPECT_NEAR(pixel(first, 10, 10)[0], 0, 4);
    nowMs = 5499;
    EXPECT_FALSE(video.newestImage());  // 500 ms to the next frame
    nowMs = 6200;
    const VideoImage later = video.newestImage();  // frame 2 is due: frame 1 is skipped
    ASSERT_TRUE(later);
    EXPECT_NEAR(pixel(later, 10, 10)[0], 80, 4);
    EXPECT_NEAR(later.captureMs, 6000, 1) << "a paced frame is stamped with the time it was due";

    VideoSource all;
    ASSERT_EQ(all.open((path + "?paced=0").c_str()), 0);
    all.start();
    for (int k = 0; k < 14; ++k) {
        const VideoImage img = all.newestImage();
        ASSERT_TRUE(img) << k;
        EXPECT_NEAR(pixel(img, 10, 10)[0], 40 * (k % 6), 4) << k;
    }
}

namespace {

// A PNG that is only its signature and header chunk: enough for a size check that must come
// before any decoding.
std::string pngHeaderClaiming(std::uint32_t width, std::uint32_t height)
{
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xFF);
    bytes += std::string("\x08\x02\0\0\0\0\0\0\0", 9);
    return bytes;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

// Nothing a picture file names or claims may hold the viewer: a FIFO without a writer, a
// device, a folder, or a small file declaring gigapixels are each refused with their line.
TEST(Video, FilesThatAreNoPicturesOrTooLargeAreRefusedWithTheirReason)
{
    const std::string dir = tempDir();
    ASSERT_EQ(::mkfifo((dir + "/pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir + "/pipe.mp4").c_str(), 0600), 0);
    std::filesystem::create_directories(dir + "/folder.png");
    std::filesystem::create_symlink("/dev/zero", dir + "/zero.png");
    std::filesystem::create_directories(dir + "/seq");
    ASSERT_EQ(::mkfifo((dir + "/seq/0001.png").c_str(), 0600), 0);
    writeBytes(dir + "/huge.png", pngHeaderClaiming(20000, 20000));
    writeBytes(dir + "/wide.png", pngHeaderClaiming(16385, 1));
    std::filesystem::create_directories(dir + "/hugeseq");
    writeBytes(dir + "/hugeseq/0000.png", pngHeaderClaiming(20000, 20000));
    const struct {
        std::string config;
        const char* why;
    } cases[] = {
        {dir + "/pipe.png", "is a FIFO, not a regular file"},
        {dir + "/pipe.mp4", "is a FIFO, not a regular file"},
        {dir + "/folder.png", "is a directory"},
        {dir + "/zero.png", "is a device, not a regular file"},
        {dir + "/seq/%04d.png", "0001.png: is a FIFO, not a regular file"},
        {dir + "/huge.png", "20000 x 20000 pixels is outside the limit"},
        {dir + "/wide.png", "16385 x 1 pixels is outside the limit"},
        {dir + "/hugeseq/%04d.png", "20000 x 20000 pixels is outside the limit"},
    };
    for (const auto& c : cases) {
        const std::string err = openFailure(c.config);
        EXPECT_NE(err.find("tracking: video source \"" + c.config + "\""), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.config << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// A missing frame inside a sequence is named once (then the sequence goes on as before: back
// to its first frame, or to its end with loop=0); the end of a sequence is no gap.
TEST(Video, ImageSequenceGapIsNamedOnce)
{
    const std::string dir = tempDir();
    std::filesystem::create_directories(dir + "/frames");
    for (int i : {1, 2, 4, 5}) {
        char name[64];
        std::snprintf(name, sizeof name, "/frames/%04d.png", i);
        ASSERT_TRUE(cv::imwrite(dir + name, picture(10 * i)));
    }
    struct Case {
        const char* options;
        const char* then;
        std::vector<int> values;  // what the frames show, in order; 0 = no frame
    };
    const Case cases[] = {
        {"?paced=0", "the sequence goes back to its first frame", {10, 20, 10, 20, 10}},
        {"?paced=0&loop=0", "the sequence ends here", {10, 20, 0}},
    };
    for (const Case& c : cases) {
        VideoSource video;
        const std::string config = dir + "/frames/%04d.png" + c.options;
        ASSERT_EQ(video.open(config.c_str()), 0);
        video.start();
        ::testing::internal::CaptureStderr();
        for (int expected : c.values) {
            const VideoImage img = video.newestImage();
            EXPECT_EQ(static_cast<bool>(img), expected != 0) << c.options;
            if (img) { EXPECT_EQ(pixel(img, 0, 0)[2], expected) << c.options; }
            video.release();
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "tracking: video source \"" + config + "\": frame " + dir + "/frames/0003.png: no such file; " +
                           c.then + "\n");
    }
    // Four frames in a row: the end is no gap.
    VideoSource whole;
    ASSERT_EQ(whole.open((dir + "/frames/%04d.png?paced=0").c_str()), 0);
    std::filesystem::remove(dir + "/frames/0004.png");
    std::filesystem::remove(dir + "/frames/0005.png");
    whole.start();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(whole.newestImage());
        whole.release();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// One rule for image sequence names, shared with the scene renderer: each name of the table
// opens and shows the file the table names for frame 1, or is refused with the rule's line.
// The rule's file names are printf's for any number.
TEST(Video, SequenceNamesFollowTheOneRule)
{
    const std::string dir = tempDir();
    int value = 0;
    for (const SequenceNameCase& c : kSequenceNameCases) {
        SCOPED_TRACE(c.name);
        const std::string config = dir + "/" + c.name;
        Failure failure;
        EXPECT_EQ(checkSequenceName(config, failure), c.frame1 != nullptr);
        if (!c.frame1) {
            EXPECT_EQ(failure.reason, kSequenceNameRule);
            EXPECT_EQ(openFailure(config), "tracking: video source \"" + config + "\": " + kSequenceNameRule + "\n");
            continue;
        }
        EXPECT_EQ(sequenceFileName(config, 1), dir + "/" + c.frame1);
        for (int index : {0, 7, 10, 12345, -5, INT_MAX, INT_MIN}) {
            char printed[4096];
            std::snprintf(printed, sizeof printed, c.name, index);
            EXPECT_EQ(sequenceFileName(c.name, index), printed) << index;
        }
        ++value;
        ASSERT_TRUE(cv::imwrite(dir + "/" + c.frame1, picture(value)));
        VideoSource video;
        ASSERT_EQ(video.open((config + "?paced=0&loop=0").c_str()), 0);
        video.start();
        const VideoImage img = video.newestImage();
        ASSERT_TRUE(img);
        EXPECT_EQ(pixel(img, 0, 0)[2], value);
        video.close();
        std::filesystem::remove(dir + "/" + c.frame1);
    }
}

TEST(Video, EveryImageCarriesWhenItWasTaken)
{
    const std::string still = tempDir() + "/taken.png";
    ASSERT_TRUE(cv::imwrite(still, picture(3)));
    for (const std::string& source : {still + "?fps=4", still + "?fps=4&paced=0"}) {
        VideoSource video;
        ASSERT_EQ(video.open(source.c_str()), 0) << source;
        const auto before = std::chrono::steady_clock::now();
        ASSERT_EQ(video.start(), 0);
        const VideoImage img = video.newestImage();
        const auto after = std::chrono::steady_clock::now();
        ASSERT_TRUE(img) << source;
        const auto ms = [](std::chrono::steady_clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
        };
        // The steady clock in milliseconds, between the start and the hand-over.
        EXPECT_GE(img.captureMs, ms(before) - 1) << source;
        EXPECT_LE(img.captureMs, ms(after) + 1) << source;
        video.stop();
        video.close();
    }
}

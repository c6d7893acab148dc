// Events pushed to subscribers while real frames are drawn under Xvfb: a marker coming into and
// out of view of a rendered camera image, and a play-once action reaching its end.

#include <gtest/gtest.h>

#include <GL/freeglut.h>

#include <memory>
#include <string>

#include "common/settings.h"
#include "display/display.h"
#include "marker_loading.h"
#include "osc_client.h"
#include "receiver_support.h"
#include "frame_fixture.h"
#include "scene_fixture.h"
#include "viewer/viewer.h"
#include "viewer_state.h"

using namespace osc_test;
using namespace scenefix;

namespace {

// Allocated once and not deleted, so no destructor of the viewer runs while the process exits.
ViewerState& viewer = *new ViewerState();

// Marker 1: a red box; action 2 fades it in over 3 frames at 10 frames per second.
std::string eventsIni(const std::string& dir)
{
    const std::string model = dir + "/red.mqo";
    // Both actions use the same model; action 2 differs in its speed and its fade, which stretches
    // it to 3 frames. The ports are 0, and the tests read the OSC port actually in use from the
    // shared state.
    return "[MARKER]\nNUM=1\nFILE_PAT1=" + dir + "/p0.patt\nSIZE_PAT1=80.0\n[MODEL1]\nACTION_NUM=2\n" +
           "[MODEL1_ACTION1]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + model + "\n" +
           "[MODEL1_ACTION2]\nFRAME_NUM=1\nFRAME_FPS=10\nFADE_IN=3\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + model + "\n" +
           "[NETWORK]\nPORT=0\n[MESSAGE]\nNUM=1\n[OSC]\nPORT=0\n";
}

// Window, loaded model, viewer and receiver are built once and shared by the tests, so state
// carries over from one to the next. That is why each test unsubscribes and leaves the marker out
// of view, and why the second uses later frame times than the first.
class OscEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        camera_ = makeCamera();
        folder_ = std::make_unique<TempFolder>("kestrel-osc-events-");
        const std::string dir = folder_->path();
        ASSERT_TRUE(writePatternFile(0, dir + "/p0.patt"));
        ASSERT_TRUE(writeMqo(dir + "/red.mqo", boxTriangles({-15, -15, 0}, {15, 15, 30}), {0, 0, 15}, {1, 0, 0}, 0.6));
        const std::string ini = dir + "/Kestrel.ini";
        ASSERT_TRUE(writeText(ini, eventsIni(dir)));
        std::snprintf(viewer.config.settingsPath, sizeof viewer.config.settingsPath, "%s", ini.c_str());
        viewer.config.settings = SettingsFile::fromPath(ini);
        ASSERT_EQ(viewer.main.tracker.setCamera(camera_), 0);
        ASSERT_EQ(windowInit(camera_, 1.0), 0);
        // freeglut insists on a display callback for a window; an empty one will do, since the
        // tests draw their frames directly.
        glutDisplayFunc([] {});
        // Handles pending window events a few rounds at a time without entering the GLUT main
        // loop, which would not return here.
        for (int i = 0; i < 20; ++i) glutMainLoopEvent();
        mqoStartup();
        RealLoaderServices loader(viewer.main.tracker);
        ASSERT_EQ(loadMarkerTables(viewer, SettingsFile::fromPath(ini.c_str()), loader), LoadResult::Loaded);
        // The timing of the tests rests on this count: 3 frames at 10 per second last 300 ms.
        ASSERT_EQ(viewer.main.markers[0].actions[1].frameCount, 3);
        viewer.shared.startupDone.store(1);
        receiver_ = std::make_unique<receiver_test::RunningReceiver>(viewer);
        ASSERT_TRUE(receiver_->waitReady());
    }
    static void TearDownTestSuite()
    {
        // The receiver goes before the folder that holds the settings file it was started with.
        receiver_.reset();
        folder_.reset();
    }

    // now is the frame's time in milliseconds, chosen by the test, so an action's progress does
    // not depend on how fast the machine draws. The marker in view has the 80 width given in the
    // settings and sits straight ahead at distance 500.
    void drawFrame(bool markerInView, std::uint32_t now)
    {
        std::vector<Placement> placements;
        if (markerInView) placements.push_back({0, 80, markerRotation(0, 0), cv::Vec3d(0, 0, 500)});
        drawSceneFrame(viewer, camera_, placements, now, source_);
    }

    // A timeout becomes the text "(nothing)", so a failed comparison shows what was missing.
    static std::string next(OscPeer& peer)
    {
        const std::optional<OscMessage> m = peer.receive();
        return m ? describeOscMessage(*m) : std::string("(nothing)");
    }

    static inline CameraParam camera_;
    static inline std::unique_ptr<TempFolder> folder_;
    static inline std::unique_ptr<receiver_test::RunningReceiver> receiver_;
    cv::Mat source_;
};

TEST_F(OscEvents, SubscriberHearsAMarkerComeAndGoAndAPlayOnceActionEnd)
{
    const auto port = static_cast<std::uint16_t>(viewer.shared.osc.port.load());
    ASSERT_NE(port, 0);
    OscPeer peer(port);
    ASSERT_TRUE(peer.send(message("/kestrel/subscribe")));
    // The pong shows that the subscription has been handled; without it the first frame could be
    // drawn before anyone listens.
    ASSERT_TRUE(peer.roundTrip());

    drawFrame(true, 1000);
    EXPECT_EQ(next(peer), "/kestrel/marker/1/seen 1");
    drawFrame(true, 1100);
    // The second frame with the marker in view pushes nothing, since the next message read is
    // already the one for its disappearance.
    drawFrame(false, 1200);
    EXPECT_EQ(next(peer), "/kestrel/marker/1/seen 0");

    ASSERT_TRUE(peer.send(message("/kestrel/marker/1/action/once", oscInt(2))));
    ASSERT_TRUE(peer.roundTrip());
    drawFrame(true, 3000);  // switches to action 2, which starts here
    EXPECT_EQ(next(peer), "/kestrel/marker/1/seen 1");
    drawFrame(true, 3100);  // frame 1 of 3
    // At 4000 the action has run for 1000 ms, well past its 300.
    drawFrame(true, 4000);  // past the last frame: played once, it ends
    EXPECT_EQ(next(peer), "/kestrel/marker/1/action/ended 2");
    drawFrame(true, 4100);  // it holds its last frame: no second end

    ASSERT_TRUE(peer.send(message("/kestrel/state")));
    // Read straight after the request, so it also proves that no second end was queued before it.
    // The values are action 2, in view, and an empty text.
    EXPECT_EQ(next(peer), "/kestrel/marker/1/state 2 1 \"\"");

    // Unsubscribed, a change is no longer pushed.
    ASSERT_TRUE(peer.send(message("/kestrel/unsubscribe")));
    ASSERT_TRUE(peer.roundTrip());
    drawFrame(false, 4200);
    ASSERT_TRUE(peer.roundTrip());
    EXPECT_FALSE(peer.receive(300).has_value());
}

// Starts with the marker out of view, whether it runs alone or after the test above, so the first
// frame pushes seen 1.
TEST_F(OscEvents, PlayOnceActionReplacedAtItsEndIsPushedAsEnded)
{
    const auto port = static_cast<std::uint16_t>(viewer.shared.osc.port.load());
    OscPeer peer(port);
    ASSERT_TRUE(peer.send(message("/kestrel/subscribe")));
    ASSERT_TRUE(peer.roundTrip());

    ASSERT_TRUE(peer.send(message("/kestrel/marker/1/action/once", oscInt(2))));
    ASSERT_TRUE(peer.roundTrip());
    drawFrame(true, 10000);  // action 2 starts here
    EXPECT_EQ(next(peer), "/kestrel/marker/1/seen 1");
    // Action 1 is to follow at the end of action 2's clip.
    ASSERT_TRUE(peer.send(message("/kestrel/marker/1/action", oscInt(1), oscInt(2))));
    ASSERT_TRUE(peer.roundTrip());
    drawFrame(true, 10100);
    // The end of action 2 must still be reported although the same frame puts action 1 in its
    // place.
    drawFrame(true, 11000);  // past the last frame: it ends and action 1 replaces it
    EXPECT_EQ(next(peer), "/kestrel/marker/1/action/ended 2");
    drawFrame(true, 11100);
    ASSERT_TRUE(peer.send(message("/kestrel/state")));
    // Action 1 is now current and the marker still in view.
    EXPECT_EQ(next(peer), "/kestrel/marker/1/state 1 1 \"\"");

    ASSERT_TRUE(peer.send(message("/kestrel/unsubscribe")));
    ASSERT_TRUE(peer.roundTrip());
    drawFrame(false, 11200);
}

}  // namespace

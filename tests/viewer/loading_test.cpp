// Marker and action loading from Kestrel.ini text, with the model library and GL replaced by
// a recorder: which files are loaded, with which alpha, and what the tables hold.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "marker_loading.h"

namespace {

// One call of loadFrame with its arguments, kept in call order. A call that fails is recorded too.
struct FrameLoad {
    int index;
    std::string name;
    double scale;
    int alpha;
};

// Stands in for the model library, GL and the pattern loader. Its methods touch no file or
// texture; they note their arguments and return made-up results, so a test can compare what the
// loader asked for.
class RecordingServices : public LoaderServices {
public:
    // Names listed here fail in loadFrame and in loadPattern alike; every other name loads, except
    // an empty pattern name.
    std::set<std::string> missingFiles;
    std::vector<FrameLoad> loads;
    std::vector<std::pair<int, int>> frees;  // first, count
    std::vector<int> allocations;
    std::vector<std::string> patterns;
    int freedSequences = 0;
    // Only the addresses matter: they serve as non-null sequence handles, and no method here reads
    // through them.
    char blocks[64] = {};

    MqoSequence allocSequence(int frameCount) override
    {
        allocations.push_back(frameCount);
        // The count is pushed first, so the first handle is blocks[1]. The index wraps at 64,
        // which keeps the address inside the array but makes the 65th handle equal to the first.
        return reinterpret_cast<MqoSequence>(&blocks[allocations.size() % 64]);
    }
    int loadFrame(MqoSequence, int frameIndex, const std::string& fileName, double scale, int alpha) override
    {
        // Recorded before the check for a missing file, so loads also shows the attempt at which
        // the loader gave up.
        loads.push_back({frameIndex, fileName, scale, alpha});
        if (!missingFiles.count(fileName)) return 0;
        // A failing call leaves its reason in lastFailure_, from which the loader's message can
        // take the file name and the cause.
        lastFailure_.set("model file", fileName, "cannot open (No such file or directory)");
        return -1;
    }
    void freeFrames(MqoSequence, int firstFrame, int count) override { frees.emplace_back(firstFrame, count); }
    void freeSequence(MqoSequence, int) override { ++freedSequences; }
    void genTextures(int count, GLuint* names) override
    {
        // Numbering starts at 100 on every call, so two markers get 100 and 101.
        for (int i = 0; i < count; ++i) names[i] = static_cast<GLuint>(100 + i);
    }
    void deleteTextures(int, const GLuint*) override {}
    int loadPattern(const std::string& fileName) override
    {
        // An empty name fails like a missing file and is not added to patterns, so patterns counts
        // successes only.
        if (fileName.empty() || missingFiles.count(fileName)) {
            lastFailure_.set("pattern file", "", "cannot open (No such file or directory)");
            return -1;
        }
        patterns.push_back(fileName);
        // The id is the position in patterns: the first file gets 0, the second 1.
        return static_cast<int>(patterns.size()) - 1;
    }

    std::vector<int> alphas() const
    {
        std::vector<int> a;
        for (const FrameLoad& l : loads) a.push_back(l.alpha);
        return a;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const FrameLoad& l : loads) n.push_back(l.name);
        return n;
    }
};

SettingsFile ini(const std::string& text) { return SettingsFile::fromBytes(text.data(), text.size()); }

// Puts the keys under a section [A] and runs both halves of loading, reading the configuration and
// then loading the frames. Messages therefore name the action as [A].
ActionEntry loadOne(const std::string& section, RecordingServices& services)
{
    ActionEntry action;
    loadAction(readActionConfig(ini("[A]\n" + section), "A"), action, services);
    return action;
}

// The length of alphas doubles as the expected frame count. playState is the numeric code: -1 for
// a clip that plays once, -2 for one that loops.
struct FadeCase {
    const char* name;
    const char* section;
    std::vector<int> alphas;
    std::int32_t playState;
};

TEST(Loading, FadesAreBakedIntoTheFrames)
{
    // The alpha step is 255 divided by the fade length, rounded down. A fade-in of 4 gives 63, so
    // frames 0 to 4 get 0, 63, 126, 189, 252 and the rest 255. A fade-out of 4 over 10 frames
    // starts at frame 6 with 255, then 192 and 129; the last frame is set to 0, where the step
    // alone would leave 66. A fade longer than the files lengthens the clip: 3 files with a
    // fade-in of 10 give 10 frames, the last forced to 255. A fade also makes the clip play once
    // instead of looping.
    const FadeCase cases[] = {
        {"fade in 4 of 10", "FRAME_NUM=10\nFADE_IN=4\n", {0, 63, 126, 189, 252, 255, 255, 255, 255, 255}, -1},
        {"fade out 4 of 10", "FRAME_NUM=10\nFADE_OUT=4\n", {255, 255, 255, 255, 255, 255, 255, 192, 129, 0}, -1},
        {"fade in longer than the files",
         "FRAME_NUM=3\nFADE_IN=10\n",
         {0, 25, 50, 75, 100, 125, 150, 175, 200, 255},
         -1},
        {"both set: the fade-in wins",
         "FRAME_NUM=10\nFADE_IN=4\nFADE_OUT=4\n",
         {0, 63, 126, 189, 252, 255, 255, 255, 255, 255},
         -1},
        {"no fade", "FRAME_NUM=3\n", {255, 255, 255}, -2},
        {"zero and negative fades are none", "FRAME_NUM=2\nFADE_IN=0\nFADE_OUT=-5\n", {255, 255}, -2},
        {"fade out on one file", "FRAME_NUM=1\nFADE_OUT=3\n", {255, 170, 0}, -1},
    };
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServices services;
        const ActionEntry action = loadOne(c.section, services);
        EXPECT_EQ(services.alphas(), c.alphas);
        EXPECT_EQ(action.frameCount, static_cast<int>(c.alphas.size()));
        EXPECT_EQ(playStateCode(action.playState), c.playState);
        // One allocation has to cover the final length, fill frames included; the sequence is not
        // allocated for the files and then enlarged.
        ASSERT_EQ(services.allocations.size(), 1u);
        EXPECT_EQ(services.allocations[0], static_cast<int>(c.alphas.size()));
        // Frames are loaded in order into slots 0, 1, 2 and so on, with no gap or repeat.
        for (std::size_t i = 0; i < services.loads.size(); ++i) EXPECT_EQ(services.loads[i].index, static_cast<int>(i));
    }
}

TEST(Loading, FillFramesRepeatTheLastFile)
{
    RecordingServices services;
    // Three files and a fade of 10 need seven fill frames, so slots 3 to 9 load m/w2.mqo again,
    // each with its own alpha.
    loadOne("FRAME_NUM=3\nFADE_IN=10\nMQO_SEQ_FILE=m/w\n", services);
    const std::vector<std::string> expected = {"m/w0.mqo", "m/w1.mqo", "m/w2.mqo", "m/w2.mqo", "m/w2.mqo",
                                               "m/w2.mqo", "m/w2.mqo", "m/w2.mqo", "m/w2.mqo", "m/w2.mqo"};
    EXPECT_EQ(services.names(), expected);
}

TEST(Loading, LongFadesAreCutTo255Frames)
{
    RecordingServices services;
    // With 255 frames the step is 255 / 255 = 1, so the alpha equals the frame index up to 253.
    // The last frame jumps from 254 to the full 255.
    const ActionEntry action = loadOne("FRAME_NUM=2\nFADE_IN=300\n", services);
    EXPECT_EQ(action.frameCount, 255);
    ASSERT_EQ(services.loads.size(), 255u);
    for (int i = 0; i < 254; ++i) EXPECT_EQ(services.loads[i].alpha, i);
    EXPECT_EQ(services.loads[254].alpha, 255);
}

TEST(Loading, FileNamingTypes)
{
    struct NamingCase {
        const char* section;
        std::vector<std::string> names;
    };
    // Type 2 pads the number to four digits; types 1 and 3, and a missing type, write it plainly.
    // Type 0 takes the name as it stands, without number or extension, and loads a single frame
    // even though FRAME_NUM is 10. Without MQO_SEQ_FILE the number alone forms the name.
    const NamingCase cases[] = {
        {"FRAME_NUM=10\nMQO_SEQ_TYPE=2\nMQO_SEQ_FILE=walk/w\n",
         {"walk/w0000.mqo", "walk/w0001.mqo", "walk/w0002.mqo", "walk/w0003.mqo", "walk/w0004.mqo", "walk/w0005.mqo",
          "walk/w0006.mqo", "walk/w0007.mqo", "walk/w0008.mqo", "walk/w0009.mqo"}},
        {"FRAME_NUM=10\nMQO_SEQ_TYPE=1\nMQO_SEQ_FILE=walk/w\n",
         {"walk/w0.mqo", "walk/w1.mqo", "walk/w2.mqo", "walk/w3.mqo", "walk/w4.mqo", "walk/w5.mqo", "walk/w6.mqo",
          "walk/w7.mqo", "walk/w8.mqo", "walk/w9.mqo"}},
        {"FRAME_NUM=3\nMQO_SEQ_TYPE=3\nMQO_SEQ_FILE=walk/w\n", {"walk/w0.mqo", "walk/w1.mqo", "walk/w2.mqo"}},
        {"FRAME_NUM=10\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=walk/w\n", {"walk/w"}},
        {"FRAME_NUM=2\n", {"0.mqo", "1.mqo"}},
        {"FRAME_NUM=2\nMQO_SEQ_TYPE=2\n", {"0000.mqo", "0001.mqo"}},
        {"FRAME_NUM=12000\nMQO_SEQ_TYPE=2\nMQO_SEQ_FILE=x\n", {}},  // five digits past 9999: checked below
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.section);
        RecordingServices services;
        loadOne(c.section, services);
        if (c.names.empty()) {
            // Numbers start at 0, so the last of 12000 files is 11999, and four digits are a
            // minimum width, not a limit. The cut to 255 frames does not apply to a clip without a
            // fade.
            EXPECT_EQ(services.loads.back().name, "x11999.mqo");
            continue;
        }
        EXPECT_EQ(services.names(), c.names);
    }
}

TEST(Loading, ScaleAndRateReachTheAction)
{
    RecordingServices services;
    const ActionEntry action = loadOne("FRAME_NUM=2\nFRAME_FPS=24\nSCALE=2.5\n", services);
    EXPECT_EQ(action.fps, 24);
    EXPECT_DOUBLE_EQ(action.scale, 2.5);
    for (const FrameLoad& l : services.loads) EXPECT_DOUBLE_EQ(l.scale, 2.5);
    RecordingServices defaults;
    // An empty section still gives a usable action: one frame, rate 1, scale 1.0.
    const ActionEntry plain = loadOne("", defaults);
    EXPECT_EQ(plain.fps, 1);
    EXPECT_EQ(plain.frameCount, 1);
    EXPECT_DOUBLE_EQ(plain.scale, 1.0);
}

TEST(Loading, MissingFrameShortensTheClip)
{
    RecordingServices services;
    services.missingFiles = {"w5.mqo"};
    testing::internal::CaptureStdout();
    const ActionEntry action = loadOne("FRAME_NUM=10\nMQO_SEQ_FILE=w\n", services);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(action.frameCount, 5);
    EXPECT_EQ(services.loads.size(), 6u);  // frames 0 .. 4 and the failing one
    ASSERT_EQ(services.frees.size(), 1u);
    // The freed range starts at the failing frame and runs to the end of the allocation: first 5,
    // count 10 - 5 = 5. It includes frames 6 to 9, which were never tried.
    EXPECT_EQ(services.frees[0], std::make_pair(5, 5));
    EXPECT_EQ(out,
              "モデルデータ読み込みエラー　→ w5.mqo\n"
              "model file \"w5.mqo\" of [A]: cannot open (No such file or directory); the action keeps 5 of its "
              "10 frames\n");
}

TEST(Loading, MissingFillFrameShortensTheClip)
{
    RecordingServices services;
    services.missingFiles = {"w0.mqo"};
    testing::internal::CaptureStdout();
    // The fade asks for 4 frames from one file. As that file is missing, loading stops after one
    // attempt and does not try the same name again for the fill frames.
    const ActionEntry first = loadOne("FRAME_NUM=1\nFADE_IN=4\nMQO_SEQ_FILE=w\n", services);
    // The text is not checked here, but the capture must be ended, because only one can be active
    // at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.frameCount, 0);  // the first frame failed: no fill frames
    EXPECT_EQ(services.loads.size(), 1u);
}

TEST(Loading, NegativeCountsAreZero)
{
    RecordingServices services;
    // A negative count ends before any allocation, so the action keeps a null sequence and there
    // is nothing to free.
    const ActionEntry action = loadOne("FRAME_NUM=-4\n", services);
    EXPECT_EQ(action.frameCount, 0);
    EXPECT_TRUE(services.loads.empty());
    EXPECT_TRUE(services.allocations.empty());
    EXPECT_EQ(action.sequence, nullptr);
}

// Several keys are left out on purpose to reach the defaults: SIZE_PAT2, the rate and translation
// of the second action, and the Y and Z of the light. MODEL3 lies beyond NUM=2 and has to be
// ignored.
const char* kTwoMarkers = R"([MARKER]
NUM=2
FILE_PAT1=a.patt
SIZE_PAT1=60.5
FILE_PAT2=b.patt
[MODEL1]
ACTION_NUM=2
[MODEL1_ACTION1]
FRAME_NUM=10
FRAME_FPS=12
MQO_SEQ_FILE=w
TRANS_X=5
TRANS_Y=-2.5
TRANS_Z=0.25
[MODEL1_ACTION2]
FRAME_NUM=3
FADE_OUT=2
MQO_SEQ_FILE=v
[MODEL2]
ACTION_NUM=0
[MODEL3_ACTION1]
FRAME_NUM=99
[LIGHT]
POSITION_X=-10.5
)";

TEST(Loading, TablesFromTheSettings)
{
    RecordingServices services;
    // Only the first action uses the w files, so its loss at frame 5 must not affect the second
    // action, which uses v.
    services.missingFiles = {"w5.mqo"};
    ViewerState state;
    testing::internal::CaptureStdout();
    ASSERT_EQ(loadMarkerTables(state, ini(kTwoMarkers), services), LoadResult::Loaded);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "モデルデータ読み込みエラー　→ w5.mqo\n"
              "model file \"w5.mqo\" of [MODEL1_ACTION1]: cannot open (No such file or directory); the action "
              "keeps 5 of its 10 frames\n");

    EXPECT_EQ(state.config.markerCount, 2);
    EXPECT_EQ(state.config.patternIds, (std::vector<std::int32_t>{0, 1}));
    // SIZE_PAT2 is absent, so the second width is the default 40.0.
    EXPECT_EQ(state.config.patternWidths, (std::vector<double>{60.5, 40.0}));
    EXPECT_EQ(state.main.markerTextures, (std::vector<GLuint>{100, 101}));
    // The per-frame pose list starts empty, with room for every marker.
    EXPECT_TRUE(state.main.markerPoses.empty());
    ASSERT_GE(state.main.markerPoses.capacity(), 2u);

    // Marker 1: frame 5 of action 1 is missing; action 2 loads normally.
    const MarkerEntry& m1 = state.main.markers[0];
    EXPECT_EQ(m1.actionCount, 2);
    EXPECT_EQ(m1.actions[0].frameCount, 5);
    EXPECT_EQ(m1.actions[1].frameCount, 3);
    // The first action has no fade and loops; FADE_OUT=2 makes the second play once. Neither has
    // started yet, as loading sets no clock.
    EXPECT_EQ(m1.actions[0].playState, PlayState::LoopNotStarted);
    EXPECT_EQ(m1.actions[1].playState, PlayState::OnceNotStarted);
    // This points into the actions vector, so resizing that vector after loading would leave it
    // dangling.
    EXPECT_EQ(m1.activeAction, &m1.actions[0]);
    EXPECT_EQ(m1.currentAction, 0);
    const MarkerControl& c1 = state.shared.markerControls[0];
    EXPECT_EQ(c1.switchTiming, SwitchTiming::None);
    EXPECT_EQ(c1.requestedAction, 0);
    EXPECT_EQ(c1.requestedPlayState, 0);
    ASSERT_EQ(c1.settings.size(), 2u);
    // The control side holds its own rate for each action, and it has to match the clip's: 12 as
    // given, and 1 where FRAME_FPS is missing.
    EXPECT_EQ(c1.settings[0].fps, 12);
    EXPECT_EQ(c1.settings[1].fps, 1);
    EXPECT_EQ(c1.settings[0].translate[0], 5.0);
    EXPECT_EQ(c1.settings[0].translate[1], -2.5);
    EXPECT_EQ(c1.settings[0].translate[2], 0.25);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c1.settings[1].translate[k], 1.0);  // missing TRANS_* read 1.0
    for (const ActionSettings& s : c1.settings) {
        EXPECT_EQ(s.displayOn, 1);
        EXPECT_EQ(s.shadowOn, 1);
        EXPECT_EQ(s.rotateAngle, 0.0);
    }

    // Marker 2 has no actions; MODEL3 is never read.
    const MarkerEntry& m2 = state.main.markers[1];
    EXPECT_EQ(m2.actionCount, 0);
    EXPECT_TRUE(m2.actions.empty());
    EXPECT_EQ(m2.activeAction, nullptr);
    EXPECT_TRUE(state.shared.markerControls[1].settings.empty());

    // Each text starts without pixels or texture, and with nothing marked for upload.
    for (const MarkerText& t : state.shared.markerTexts) {
        EXPECT_EQ(t.baseIndex, -1);
        EXPECT_EQ(t.textureSize, 0);
        EXPECT_EQ(t.displaySize, 30.0);
        EXPECT_EQ(t.textureDirty, 0);
        EXPECT_TRUE(t.pixels.empty());
    }
    // Each coordinate falls back on its own: X comes from the file, while Y and Z take their
    // defaults of 1000 and 30.
    EXPECT_EQ(state.shared.lightPosition[0], -10.5);
    EXPECT_EQ(state.shared.lightPosition[1], 1000.0);
    EXPECT_EQ(state.shared.lightPosition[2], 30.0);

    freeMarkerTables(state, services);
    // One for each action of marker 1, including the shortened one; marker 2 allocated nothing.
    EXPECT_EQ(services.freedSequences, 2);
    EXPECT_TRUE(state.main.markers.empty());
    EXPECT_TRUE(state.shared.markerControls.empty());
    EXPECT_TRUE(state.shared.markerTexts.empty());
}

TEST(Loading, EndingConditions)
{
    // One refused start: the settings text, the result, the line on stdout, the patterns accepted
    // before the refusal and the full reason.
    struct EndCase {
        const char* name;
        std::string text;
        LoadResult result;
        const char* line;
        std::size_t patternsLoaded;  // the tracker sees these before the refusal
        std::string failure;         // why, as the viewer's own line says it
    };
    std::string fiftyOne = "[MARKER]\nNUM=51\n";
    // Keys count from 1, so this writes FILE_PAT1 to FILE_PAT51, one more than the limit of 50.
    for (int m = 1; m <= 51; ++m) fiftyOne += "FILE_PAT" + std::to_string(m) + "=p" + std::to_string(m) + ".patt\n";
    // The path only appears in the messages. The settings come from the text of each case, so no
    // such file has to exist.
    const std::string in = " in /show/Kestrel.ini";
    // A count below 1 is refused silently with NoMarkers; a pattern problem or too many markers
    // prints the error line and gives PatternFailed. When NUM is above 50, the reason names that
    // limit even if a missing pattern stopped the loading first, as with 60 markers and two
    // patterns. The largest count has no pattern at all and must be refused normally; sizing
    // tables by it beforehand would ask for billions of entries.
    const EndCase cases[] = {
        {"no settings", "", LoadResult::NoMarkers, "", 0,
         "cannot start: [MARKER] NUM is missing" + in + "; at least 1 marker is needed"},
        {"no markers", "[MARKER]\nNUM=0\n", LoadResult::NoMarkers, "", 0,
         "cannot start: [MARKER] NUM is 0" + in + "; at least 1 marker is needed"},
        {"negative count", "[MARKER]\nNUM=-3\n", LoadResult::NoMarkers, "", 0,
         "cannot start: [MARKER] NUM is -3" + in + "; at least 1 marker is needed"},
        {"only the first pattern of two", "[MARKER]\nNUM=2\nFILE_PAT1=a.patt\n", LoadResult::PatternFailed,
         "pattern load error !!\n", 1,
         "cannot start: [MARKER] FILE_PAT2 is missing or empty" + in + "; marker 2 needs a pattern file"},
        {"a pattern file that cannot be read", "[MARKER]\nNUM=2\nFILE_PAT1=a.patt\nFILE_PAT2=gone.patt\n",
         LoadResult::PatternFailed, "pattern load error !!\n", 1,
         "cannot start: the pattern file \"gone.patt\" of marker 2 cannot be loaded: cannot open (No such file or "
         "directory) ([MARKER] FILE_PAT2" +
             in + ")"},
        // The 51st pattern goes to the tracker, whose full table refuses it with its own line.
        {"more markers than patterns", fiftyOne, LoadResult::PatternFailed, "pattern load error !!\n", 51,
         "cannot start: [MARKER] NUM is 51" + in + "; at most 50 markers can be used"},
        {"more markers than patterns, the third missing", "[MARKER]\nNUM=60\nFILE_PAT1=a.patt\nFILE_PAT2=b.patt\n",
         LoadResult::PatternFailed, "pattern load error !!\n", 2,
         "cannot start: [MARKER] NUM is 60" + in + "; at most 50 markers can be used"},
        {"a count no table could hold", "[MARKER]\nNUM=2147483647\n", LoadResult::PatternFailed,
         "pattern load error !!\n", 0,
         "cannot start: [MARKER] NUM is 2147483647" + in + "; at most 50 markers can be used"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServices services;
        services.missingFiles = {"gone.patt"};
        ViewerState state;
        Failure failure;
        testing::internal::CaptureStdout();
        EXPECT_EQ(loadMarkerTables(state, ini(c.text), services, "/show/Kestrel.ini", failure), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // The recorder has no table limit, so all 51 patterns are accepted here and the refusal
        // has to come from the loader's own check.
        EXPECT_EQ(services.patterns.size(), c.patternsLoaded);
        // The viewer words its line from the record as "cannot start: <reason>".
        EXPECT_EQ("cannot start: " + failure.reason, c.failure);
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // text begins with the section name.
        EXPECT_EQ(failure.what.rfind("[MARKER] ", 0), 0u) << failure.what;
    }
}

}  // namespace

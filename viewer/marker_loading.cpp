/*
 * Turns the settings into the tables the frame loop works on: tracker patterns, model sequences
 * with fades baked into their alphas, and the shared per-marker controls and light. loadMarkers is
 * the entry at start-up; it runs loadMarkerTables with the real services and ends the program when
 * that reports anything but Loaded. Patterns come first, then loadAction fills each action, and
 * the shared tables are built last, under the lock. A bad pattern stops the whole load, while a
 * bad model file only shortens its action. freeMarkerTables and deleteMarkerTextures undo the work
 * at shutdown.
 */
#include "marker_loading.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/console_text.h"
#include "tracking/tracking.h"
#include "common/file_names.h"
#include "viewer_exit.h"

namespace {

// File names are converted to UTF-8 for the console here and in the messages below; the
// unconverted name is the one used to open the file.
void printModelLoadError(const std::string& name)
{
    consolePrintf("モデルデータ読み込みエラー　→ %s\n", fileNameToUtf8(name).c_str());
}

// The line after the load error: why the file failed and what is left of the action.
void printModelLoadReason(const ActionConfig& config, const std::string& name, const std::string& why, int framesKept,
                          int framesWanted)
{
    // With a section the line reads, for example, model file "walk3.mqo" of [MODEL1_ACTION2]:
    // reason; the action keeps 3 of its 10 frames. A config built without a section just drops the
    // "of" part.
    const std::string place = config.section.empty() ? "" : " of [" + config.section + "]";
    consolePrintf("model file \"%s\"%s: %s; the action keeps %d of its %d frames\n", fileNameToUtf8(name).c_str(),
                  place.c_str(), why.empty() ? "cannot be loaded" : why.c_str(), framesKept, framesWanted);
}

// Tells two cases apart: the setting gives no file name at all, or it names a file that the
// tracker could not load. Both record the key, for example [MARKER] FILE_PAT2, and the value as
// written, so the user can find the line to edit.
bool patternProblem(const std::string& file, int marker, const std::string& why, const std::string& settingsPath,
                    Failure& failure)
{
    const std::string key = numberedName("FILE_PAT", marker);
    if (file.empty())
        return failure.set("[MARKER] " + key, file,
                           "[MARKER] " + key + " is missing or empty in " + fileNameToUtf8(settingsPath) + "; marker " +
                               std::to_string(marker) + " needs a pattern file");
    return failure.set("[MARKER] " + key, file,
                       "the pattern file \"" + fileNameToUtf8(file) + "\" of marker " + std::to_string(marker) +
                           " cannot be loaded" + (why.empty() ? "" : ": " + why) + " (" +
                           settingPlace("MARKER", key, settingsPath) + ")");
}

}  // namespace

MqoSequence RealLoaderServices::allocSequence(int frameCount) { return mqoAllocSequence(frameCount); }

// The name is resolved only here, so the callers keep and print the name as the settings give it.
int RealLoaderServices::loadFrame(MqoSequence sequence, int frameIndex, const std::string& fileName, double scale,
                                  int alpha)
{
    const int result = mqoLoadFrame(sequence, frameIndex, resolveFileName(fileName).c_str(), scale, alpha);
    // Fetched straight after the failing call, before another load can replace it. A load that
    // succeeds leaves the earlier reason standing, so lastFailure is meaningful only right after a
    // failure.
    if (result < 0) lastFailure_ = mqoLoadFailure();
    return result;
}

void RealLoaderServices::freeFrames(MqoSequence sequence, int firstFrame, int count)
{
    mqoFreeFrames(sequence, firstFrame, count);
}

void RealLoaderServices::freeSequence(MqoSequence sequence, int frameCount) { mqoFreeSequence(sequence, frameCount); }
void RealLoaderServices::genTextures(int count, GLuint* names) { glGenTextures(count, names); }
void RealLoaderServices::deleteTextures(int count, const GLuint* names) { glDeleteTextures(count, names); }

int RealLoaderServices::loadPattern(const std::string& fileName)
{
    // The pattern goes into the tracker given at construction, which must outlive this object
    // because only a reference is held.
    const int id = tracker_.loadPattern(resolveFileName(fileName).c_str());
    if (id < 0) lastFailure_ = trackingLastFailure();
    return id;
}

// A section with no keys still gives a usable config: one frame at rate 1, scale 1.0, plain
// numbering, and -1 for both fades, which loadAction takes as no fade.
ActionConfig readActionConfig(const SettingsFile& ini, const std::string& section)
{
    ActionConfig c;
    c.frameNum = ini.readInt(section, "FRAME_NUM", 1);
    c.fps = ini.readInt(section, "FRAME_FPS", 1);
    c.scale = ini.readDecimal(section, "SCALE", "1.0");
    c.seqType = ini.readInt(section, "MQO_SEQ_TYPE", 1);
    c.fadeIn = ini.readInt(section, "FADE_IN", -1);
    c.fadeOut = ini.readInt(section, "FADE_OUT", -1);
    c.stem = ini.readText(section, "MQO_SEQ_FILE", "");
    c.section = section;
    return c;
}

// With stem "walk" and number 7, type 0 gives "walk" unchanged, type 2 gives "walk0007.mqo" and
// any other type "walk7.mqo". For type 0 the stem must therefore already carry its extension.
std::string actionFileName(const ActionConfig& config, int number)
{
    char digits[32];
    if (config.seqType == 0) return config.stem;
    if (config.seqType == 2) std::snprintf(digits, sizeof digits, "%.04d.mqo", number);
    else std::snprintf(digits, sizeof digits, "%d.mqo", number);
    return config.stem + digits;
}

// fileCount is the number of files in the series and frameCount the length of the clip; they
// differ when a fade is longer than the series. One file with FADE_IN 10 gives ten frames of the
// same model, at alpha 0, 25, 50 and so on up to 200, then 255 for the last.
void loadAction(const ActionConfig& config, ActionEntry& action, LoaderServices& services)
{
    std::int32_t frameCount = std::max<std::int32_t>(config.frameNum, 0);
    std::int32_t fileCount = frameCount;
    action.fps = config.fps;
    action.scale = config.scale;
    // A single-file action ignores FRAME_NUM; only a fade can make it longer than one frame.
    if (config.seqType == 0) frameCount = fileCount = 1;

    int alpha = 255;
    action.playState = PlayState::LoopNotStarted;
    // Capped at 255 so that the integer steps below are at least 1; a longer fade would divide
    // down to a step of 0 and never move.
    int fadeIn = std::min(config.fadeIn, 255);
    int fadeOut = std::min(config.fadeOut, 255);
    if (fadeIn > 0 && fadeOut > 0) fadeOut = -1;  // the fade-in wins
    if (fadeIn > 0) {
        // A clip with a fade is marked to play once, since looping would jump from one end of the
        // fade back to the other.
        action.playState = PlayState::OnceNotStarted;
        alpha = 0;
    }
    if (fadeOut > 0) {
        action.playState = PlayState::OnceNotStarted;
        alpha = 255;
    }
    // The clip is at least as long as its fade.
    frameCount = std::max({frameCount, fadeIn, fadeOut});

    // With no frames there is no sequence, and freeMarkerTables relies on the null to skip it.
    action.sequence = frameCount > 0 ? services.allocSequence(frameCount) : nullptr;
    action.frameCount = frameCount;

    const int fadeInStep = fadeIn > 0 ? 255 / fadeIn : 0;
    const int fadeOutStep = fadeOut > 0 ? 255 / fadeOut : 0;
    // The steps are rounded down, so a fade can stop short of its end: ten frames step by 25 and
    // reach only 225. The last frame is therefore set to the exact end value, 255 or 0.
    auto forceLastAlpha = [&](int i) {
        if (fadeIn > 0 && i == frameCount - 1) alpha = 255;
        if (fadeOut > 0 && i == frameCount - 1) alpha = 0;
    };
    // Ends the clip before frame i. The message and the release both need the old length, so
    // frameCount is lowered last: a failure at frame 3 of 10 frees seven frames from index 3 and
    // leaves a clip of three.
    auto cutAt = [&](int i, const std::string& name) {
        printModelLoadError(name);
        printModelLoadReason(config, name, services.lastFailure().reason, i, frameCount);
        services.freeFrames(action.sequence, i, frameCount - i);
        frameCount = i;
    };

    bool failed = false;
    for (int i = 0; i < fileCount; ++i) {
        const std::string name = actionFileName(config, i);
        forceLastAlpha(i);
        const int result = services.loadFrame(action.sequence, i, name, action.scale, alpha);
        // The alpha moves on after the load, so frame 0 of a fade-in is loaded at 0.
        if (fadeIn > 0) alpha = std::min(alpha + fadeInStep, 255);
        // A fade-out covers only the last fadeOut files. With 30 files and FADE_OUT 10, frames 0
        // to 20 load at 255, frame 21 at 230, and frame 29 is forced to 0.
        if (fadeOut > 0 && fileCount - i <= fadeOut) alpha = std::max(alpha - fadeOutStep, 0);
        if (result == -1) {
            cutAt(i, name);
            failed = true;
            break;
        }
    }
    // Fill frames repeat the last file when the fade is longer than the file series.
    if (!failed) {
        for (int i = fileCount; i < frameCount; ++i) {
            const std::string name = actionFileName(config, fileCount - 1);
            forceLastAlpha(i);
            if (services.loadFrame(action.sequence, i, name, action.scale, alpha) == -1) {
                cutAt(i, name);
                break;
            }
            if (fadeIn > 0) alpha = std::min(alpha + fadeInStep, 255);
            // No test for the start of the fade is needed here: fill frames exist only when the
            // fade is longer than the series, so it has been running since frame 0.
            if (fadeOut > 0) alpha = std::max(alpha - fadeOutStep, 0);
        }
    }
    // Stored again because cutAt may have shortened the clip; playback and release must see the
    // frames that remain.
    action.frameCount = frameCount;
}

LoadResult loadMarkerTables(ViewerState& state, const SettingsFile& ini, LoaderServices& services)
{
    Failure unused;
    return loadMarkerTables(state, ini, services, kSettingsFileName, unused);
}

LoadResult loadMarkerTables(ViewerState& state, const SettingsFile& ini, LoaderServices& services,
                            const std::string& settingsPath, Failure& failure)
{
    // The result is already decided when this runs; countUsable is called for the failure text,
    // and its return value is ignored.
    auto countFailure = [&](LoadResult result, int n) {
        countUsable(ini, "MARKER", "NUM", n, kMaxMarkers, "marker", settingsPath, failure);
        return result;
    };
    const int n = ini.readInt("MARKER", "NUM", -1);
    // A count refused here or just below returns before any table of state is changed.
    if (n < 1) return countFailure(LoadResult::NoMarkers, n);
    // The pattern table holds kMaxMarkers patterns: a larger count is refused before anything
    // is sized from it. The patterns up to the first one that fails still go to the tracker, so
    // its line says why (a file it cannot read, or a full table).
    if (n > kMaxMarkers) {
        for (int m = 1; m <= kMaxMarkers + 1; ++m)
            if (services.loadPattern(ini.readText("MARKER", numberedName("FILE_PAT", m), "")) < 0) break;
        std::printf("pattern load error !!\n");
        return countFailure(LoadResult::PatternFailed, n);
    }
    ViewerConfig& config = state.config;
    MainThreadState& own = state.main;
    SharedState& shared = state.shared;
    config.markerCount = n;
    // Ids start at -1, so when a pattern fails, the markers after it still read as not loaded.
    config.patternIds.assign(n, -1);
    config.patternWidths.assign(n, 0.0);
    own.markerPoses.clear();
    // Room for one entry per marker is set aside now, so filling the list up to that size does not
    // reallocate.
    own.markerPoses.reserve(n);
    own.frame.modelOrder.clear();
    own.frame.modelOrder.reserve(n);
    own.frame.textOrder.clear();
    own.frame.textOrder.reserve(n);

    own.markerTextures.assign(n, 0);
    services.genTextures(n, own.markerTextures.data());

    // All patterns are loaded before any model file is opened, so a missing pattern is reported
    // without first reading the models.
    for (int m = 1; m <= n; ++m) {
        const std::string file = ini.readText("MARKER", numberedName("FILE_PAT", m), "");
        const int id = services.loadPattern(file);
        config.patternIds[m - 1] = id;
        if (id < 0) {
            std::printf("pattern load error !!\n");
            patternProblem(file, m, services.lastFailure().reason, settingsPath, failure);
            return LoadResult::PatternFailed;
        }
        config.patternWidths[m - 1] = ini.readDecimal("MARKER", numberedName("SIZE_PAT", m), "40.0");
    }

    own.markers.clear();
    own.markers.resize(n);
    for (int m = 1; m <= n; ++m) {
        MarkerEntry& marker = own.markers[m - 1];
        // A missing or negative ACTION_NUM gives a marker without actions, which is allowed; its
        // activeAction stays null.
        marker.actionCount = std::max(ini.readInt(numberedName("MODEL", m), "ACTION_NUM", 0), 0);
        marker.activeAction = nullptr;
        marker.actions.resize(marker.actionCount);
        for (int a = 1; a <= marker.actionCount; ++a) {
            const ActionConfig config = readActionConfig(ini, numberedName("MODEL", m, "_ACTION", a));
            loadAction(config, marker.actions[a - 1], services);
        }
    }

    // Taken only after the model files are loaded, so another thread never waits on file reading.
    // It is held until the return, so whoever takes the lock next finds controls, texts and light
    // complete.
    std::lock_guard<std::mutex> lock(shared.SharedStateLock);
    shared.markerTexts.clear();
    shared.markerTexts.resize(n);
    shared.markerControls.clear();
    shared.markerControls.resize(n);
    for (int i = 0; i < n; ++i) {
        shared.markerTexts[i] = MarkerText{};
        MarkerEntry& marker = own.markers[i];
        MarkerControl& control = shared.markerControls[i];
        control.requestedAction = 0;
        control.requestedPlayState = 0;
        control.switchTiming = SwitchTiming::None;
        // Points into marker.actions, which already has its final size. Resizing that vector later
        // would leave this pointer dangling.
        marker.activeAction = marker.actions.empty() ? nullptr : &marker.actions[0];
        marker.currentAction = 0;
        // One settings entry per action, in the order of marker.actions: index j here and there
        // mean the same action, read from the section numbered j + 1.
        control.settings.assign(marker.actionCount, ActionSettings{});
        for (int j = 0; j < marker.actionCount; ++j) {
            ActionSettings& s = control.settings[j];
            const std::string section = numberedName("MODEL", i + 1, "_ACTION", j + 1);
            s.fps = marker.actions[j].fps;
            s.displayOn = 1;
            s.shadowOn = 1;
            s.translate[0] = ini.readDecimal(section, "TRANS_X", "1.0");
            s.translate[1] = ini.readDecimal(section, "TRANS_Y", "1.0");
            s.translate[2] = ini.readDecimal(section, "TRANS_Z", "1.0");
            s.rotateAngle = 0.0;
            s.rotateAxis[0] = s.rotateAxis[1] = s.rotateAxis[2] = 0.0;
        }
    }
    shared.lightPosition[0] = ini.readDecimal("LIGHT", "POSITION_X", "0.0");
    shared.lightPosition[1] = ini.readDecimal("LIGHT", "POSITION_Y", "1000.0");
    shared.lightPosition[2] = ini.readDecimal("LIGHT", "POSITION_Z", "30.0");
    return LoadResult::Loaded;
}

void loadMarkers(ViewerState& state)
{
    const char* path = state.config.settingsPath;
    RealLoaderServices services(state.main.tracker);
    FileNameCacheScope listings;  // each folder of the show is listed once
    LoadResult result = LoadResult::NoMarkers;
    Failure failure;
    const SettingsFile& ini = state.config.settings;
    try {
        result = loadMarkerTables(state, ini, services, path, failure);
    } catch (const std::bad_alloc&) {
        // The count can pass its check and the tables still not fit in memory. Any result other
        // than Loaded leads to the exit below, with the failure set here as the text.
        result = LoadResult::NoMarkers;
        failure.set("[MARKER] NUM", ini.readText("MARKER", "NUM", ""),
                    "no memory for the tables of " + std::to_string(ini.readInt("MARKER", "NUM", -1)) + " markers (" +
                        settingPlace("MARKER", "NUM", path) + ")");
    }
    if (result != LoadResult::Loaded) viewerFail("cannot start", failure);
}

// Takes no lock although it empties the shared tables, so the receiver thread must have stopped
// before. Swapping with an empty vector releases the storage, which clear would keep.
void freeMarkerTables(ViewerState& state, LoaderServices& services)
{
    SharedState& shared = state.shared;
    for (MarkerText& text : shared.markerTexts) std::vector<unsigned char>().swap(text.pixels);
    std::vector<MarkerText>().swap(shared.markerTexts);
    for (MarkerControl& control : shared.markerControls) std::vector<ActionSettings>().swap(control.settings);
    std::vector<MarkerControl>().swap(shared.markerControls);
    for (MarkerEntry& marker : state.main.markers) {
        for (ActionEntry& action : marker.actions) {
            // frameCount is the length after any cut; the frames beyond it were already freed by
            // loadAction.
            if (action.sequence != nullptr) services.freeSequence(action.sequence, action.frameCount);
            action.sequence = nullptr;
            action.frameCount = 0;
        }
        // Cleared before the actions it points into are released.
        marker.activeAction = nullptr;
        std::vector<ActionEntry>().swap(marker.actions);
    }
    std::vector<MarkerEntry>().swap(state.main.markers);
    std::vector<MarkerPose>().swap(state.main.markerPoses);
    state.main.frame = FrameDrawData{};
    std::vector<std::int32_t>().swap(state.config.patternIds);
    std::vector<double>().swap(state.config.patternWidths);
}

// Needs the GL context still current. The names are forgotten afterwards, so a second call does
// nothing.
void deleteMarkerTextures(MainThreadState& state, LoaderServices& services)
{
    if (!state.markerTextures.empty())
        services.deleteTextures(static_cast<int>(state.markerTextures.size()), state.markerTextures.data());
    std::vector<GLuint>().swap(state.markerTextures);
}

#pragma once

// Loading of the marker and action tables from Kestrel.ini: patterns, actions with their
// numbered model files and baked fades, the per-marker control, text and pose tables, and
// the light position.

#include <cstdint>
#include <string>
#include <vector>

#include "common/settings.h"
#include "viewer_state.h"

// The model library and GL calls the loader makes; tests substitute their own.
class LoaderServices {
public:
    virtual ~LoaderServices() = default;
    virtual MqoSequence allocSequence(int frameCount) = 0;
    virtual int loadFrame(MqoSequence sequence, int frameIndex, const std::string& fileName, double scale,
                          int alpha) = 0;  // 0, or -1 when the frame cannot be loaded
    virtual void freeFrames(MqoSequence sequence, int firstFrame, int count) = 0;
    virtual void freeSequence(MqoSequence sequence, int frameCount) = 0;
    virtual void genTextures(int count, GLuint* names) = 0;
    virtual void deleteTextures(int count, const GLuint* names) = 0;
    virtual int loadPattern(const std::string& fileName) = 0;  // pattern id, or -1
    // Why the last loadFrame or loadPattern that failed did so; its reason is empty when the
    // service did not say.
    const Failure& lastFailure() const { return lastFailure_; }

protected:
    Failure lastFailure_;  // set by a loadFrame or loadPattern that fails
};

// The real services: the model library, GL and the given marker tracker (patterns go to it).
class RealLoaderServices final : public LoaderServices {
public:
    explicit RealLoaderServices(MarkerTracker& tracker) : tracker_(tracker) {}
    MqoSequence allocSequence(int frameCount) override;
    int loadFrame(MqoSequence sequence, int frameIndex, const std::string& fileName, double scale, int alpha) override;
    void freeFrames(MqoSequence sequence, int firstFrame, int count) override;
    void freeSequence(MqoSequence sequence, int frameCount) override;
    void genTextures(int count, GLuint* names) override;
    void deleteTextures(int count, const GLuint* names) override;
    int loadPattern(const std::string& fileName) override;

private:
    MarkerTracker& tracker_;
};

// One action section of Kestrel.ini, as read.
struct ActionConfig {
    std::int32_t frameNum = 1;  // FRAME_NUM (negative counts as 0)
    std::int32_t fps = 1;       // FRAME_FPS
    double scale = 1.0;         // SCALE
    std::int32_t seqType = 1;   // MQO_SEQ_TYPE: 0 one file, 2 four-digit numbers, else plain
    std::int32_t fadeIn = -1;   // FADE_IN, frames
    std::int32_t fadeOut = -1;  // FADE_OUT, frames
    std::string stem;           // MQO_SEQ_FILE
    std::string section;        // the section it was read from, e.g. "MODEL1_ACTION2"
};

ActionConfig readActionConfig(const SettingsFile& ini, const std::string& section);

// The file name of model file `number` of an action ("%s", "%s%.04d.mqo" or "%s%d.mqo").
std::string actionFileName(const ActionConfig& config, int number);

// Loads one action: frame count, rate, play state, the sequence with the fade baked into the
// frames' alphas. A frame that fails prints the model load error line and shortens the clip.
void loadAction(const ActionConfig& config, ActionEntry& action, LoaderServices& services);

// Why loading stopped.
enum class LoadResult {
    Loaded,
    NoMarkers,      // MARKER/NUM missing or below 1: ends the viewer without a message
    PatternFailed,  // "pattern load error !!" was printed: ends the viewer
};

// Builds every table of `state` from the settings: the start-up values, the main thread's
// markers and text textures, and (under SharedStateLock) the shared controls, texts and light.
// Main thread, during start-up. Does not end the process. When loading stops, failure holds
// the setting ("[MARKER] NUM", "[MARKER] FILE_PAT2"), the value or file as written and the
// reason: a sentence naming the setting, `settingsPath` and what is wrong (UTF-8, no line end),
// which the viewer prints after "cannot start: ". The form without them is for callers that
// look only at the result.
LoadResult loadMarkerTables(ViewerState& state, const SettingsFile& ini, LoaderServices& services,
                            const std::string& settingsPath, Failure& failure);
LoadResult loadMarkerTables(ViewerState& state, const SettingsFile& ini, LoaderServices& services);

// Builds the tables of `state` from its settings (config.settings, read from
// config.settingsPath), patterns going to its tracker; when there are no markers or a pattern
// cannot be loaded, says why and ends the process with status 1.
void loadMarkers(ViewerState& state);

// Frees the tables of `state` in shutdown order: texts, controls, sequences and markers,
// patterns. The text textures are deleted separately (deleteMarkerTextures), after the model
// library has shut down.
void freeMarkerTables(ViewerState& state, LoaderServices& services);
void deleteMarkerTextures(MainThreadState& state, LoaderServices& services);

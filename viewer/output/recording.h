#pragma once

// Recording the show and stills ([RECORD] in Kestrel.ini, keys r and p): the finished frames
// as the audience sees them go to a video file written by a thread of its own.

#include "common/settings.h"

// [RECORD] FILE, FPS, CODEC of the settings read from settingsPath (which the lines name);
// called once at start-up.
void readRecordSettings(const SettingsFile& ini, const char* settingsPath);
// Key r: recording on and off; key p: a PNG still of the next frame. False for other keys.
bool handleRecordKey(unsigned char key);
// Ends a recording that is running and closes its file (at shutdown).
void stopRecording();

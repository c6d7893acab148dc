#pragma once

// The viewer's CommandHandler: applies each decoded command to the shared tables (under
// SharedStateLock, printing its change line once the lock is let go) or to the receiver
// thread's own text styles.

#include <mutex>

#include "common/protocol.h"

struct MessageSettings;
struct SharedState;

class CommandApplication : public CommandHandler {
public:
    CommandApplication(SharedState& shared, MessageSettings& messages) : shared_(shared), messages_(messages) {}

    bool showMessageText(int marker, int base, std::string_view text) override;
    void applyTextLayout(int marker, int base, const TextLayoutChange& change) override;
    void setFontFace(int marker, std::string_view faceName) override;
    void setFontHeight(int marker, int height) override;
    void setFontWeight(int marker, int weight) override;
    void setTextColour(int marker, int r, int g, int b) override;
    void applyActionChange(int marker, const ActionChange& change) override;
    void setLightPosition(double x, double y, double z) override;

    // While true, the caller holds SharedStateLock around a batch of commands applied as one
    // change, and the operations above do not take it themselves.
    void setCallerHoldsLock(bool held) { callerHoldsLock_ = held; }

private:
    class SharedHold;

    SharedState& shared_;
    MessageSettings& messages_;
    bool callerHoldsLock_ = false;
};

#pragma once

// The viewer's CommandHandler: applies each decoded command to the shared tables or to the
// receiver thread's own text styles. Work that needs no lock (rendering a text, changing a
// style) is done first; the changes to the shared tables are then made under one short hold of
// SharedStateLock, and their console lines are written once the lock is let go, so a console
// that blocks holds up this thread, never the frame loop.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol.h"
#include "text_render.h"

struct MessageSettings;
struct SharedState;

class CommandApplication : public CommandHandler {
public:
    CommandApplication(SharedState& shared, MessageSettings& messages);
    ~CommandApplication() override;
    CommandApplication(const CommandApplication&) = delete;
    CommandApplication& operator=(const CommandApplication&) = delete;

    // One command, one change.
    bool showMessageText(int marker, int base, std::string_view text) override;
    void applyTextLayout(int marker, int base, const TextLayoutChange& change) override;
    void setFontFace(int marker, std::string_view faceName) override;
    void setFontHeight(int marker, int height) override;
    void setFontWeight(int marker, int weight) override;
    void setTextColour(int marker, int r, int g, int b) override;
    void applyActionChange(int marker, const ActionChange& change) override;
    void setLightPosition(double x, double y, double z) override;

    // Several command texts, each parsed as the datagram it stands for (markerCount bounds
    // their 0BPT numbers), applied as one change: every text is rendered first, then all the
    // changes to the shared tables are made under one hold of SharedStateLock, so a frame sees
    // none or all of them. The lines (changes, cut texts, the parser's status lines) are
    // written after the hold, in the order the commands came. When it throws, no change of the
    // batch reached the shared tables.
    void applyBatch(std::span<const std::string_view> datagrams, int markerCount);

    // The text (CP932) the last text command showed on marker; "" while none is shown.
    std::string_view shownText(int marker) const;

private:
    struct Change;

    void add(Change&& change);
    void commit();
    void apply(Change& change, std::string& lines);
    void applyAction(int marker, const ActionChange& change, std::string& lines);

    SharedState& shared_;
    MessageSettings& messages_;
    bool batching_ = false;                // applyBatch is gathering: add() does not commit
    std::vector<Change> pending_;          // changes not yet made, in command order
    std::string lines_;                    // their console lines (UTF-8), written after the hold
    std::vector<std::string> shownTexts_;  // per marker, CP932
};

/*
 * Reads marker boards from numbered settings sections and fits one board to the markers detected
 * in a frame. A board enters the returned list only if its marker list and all its member poses
 * parse and none of its markers is taken; otherwise a line is printed and reading goes on. Per
 * frame, fitBoard gathers the detected members, hands them to fitBoardPose and compares the error
 * with the board's limit. BoardTracking carries the last accepted pose and the last refused member
 * between calls, so frames should be passed in order.
 */
#include "tracking/board_tracking.h"

#include <cstdio>
#include <cstring>

#include "common/setting_values.h"

namespace {

// "1, 2,3" -> {1, 2, 3}; false when a part is not a whole number 1..markerCount.
bool parseMarkerList(const std::string& text, int markerCount, std::vector<int>& out)
{
    out.clear();
    std::size_t start = 0;
    // Equality is allowed so that an empty text or a trailing comma still hands an empty part to
    // parseWholeNumber, instead of ending unnoticed.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long long value = 0;
        if (!parseWholeNumber(part, 1, markerCount, &value)) return false;
        out.push_back(static_cast<int>(value));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !out.empty();
}

// "x,y,z,rx,ry,rz": six decimals (mm, degrees).
bool parsePose(const std::string& text, double values[6])
{
    std::size_t start = 0;
    for (int k = 0; k < 6; ++k) {
        const std::size_t comma = text.find(',', start);
        // A comma must follow each of the first five numbers and none may follow the sixth, so
        // both five and seven numbers fail.
        if ((comma == std::string::npos) != (k == 5)) return false;
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!parseDecimalNumber(part, -100000.0, 100000.0, &values[k])) return false;
        start = comma + 1;
    }
    return true;
}

void refuse(const char* file, int b, const std::string& what)
{
    std::printf("%s [BOARD%d] %s: the board is not used\n", file, b, what.c_str());
}

}  // namespace

std::vector<MarkerBoard> readMarkerBoards(const SettingsFile& ini, int markerCount, const char* file)
{
    std::vector<MarkerBoard> boards;
    // Shared by all boards and indexed by marker number minus one, so a marker belongs to at most
    // one accepted board.
    std::vector<bool> taken(static_cast<std::size_t>(markerCount > 0 ? markerCount : 0), false);
    for (int b = 1; b <= 50; ++b) {
        if (!ini.hasKey(numberedName("BOARD", b), "MARKERS")) {
            // A section with a pose or an error limit but no marker list is reported; a number
            // with none of these keys is passed over, so gaps in the numbering are allowed.
            if (ini.hasKey(numberedName("BOARD", b), numberedName("POSE", 1)) ||
                ini.hasKey(numberedName("BOARD", b), "MAX_ERROR"))
                refuse(file, b, "has no MARKERS=m,m,...");
            continue;
        }
        const std::string list = ini.readText(numberedName("BOARD", b), "MARKERS", "");
        MarkerBoard board;
        board.number = b;
        std::vector<int> numbers;
        if (!parseMarkerList(list, markerCount, numbers)) {
            refuse(file, b,
                   "MARKERS=\"" + shownSettingValue(list) + "\" is not a list of marker numbers 1.." +
                       std::to_string(markerCount));
            continue;
        }
        bool ok = true;
        std::vector<int> took;  // markers this board claimed
        for (const int m : numbers) {
            if (taken[static_cast<std::size_t>(m - 1)]) {
                refuse(file, b, "MARKERS names marker " + std::to_string(m) + " twice or on two boards");
                ok = false;
                break;
            }
            // Claimed before the pose is parsed. A repeat within the same list is thereby caught
            // too, and took records what to give back if a later step fails.
            taken[static_cast<std::size_t>(m - 1)] = true;
            took.push_back(m - 1);
            // The pose key carries the marker's number, not its place in the list: MARKERS=4,7
            // needs the keys for 4 and 7.
            const std::string key = numberedName("POSE", m);
            const std::string text = ini.readText(numberedName("BOARD", b), numberedName("POSE", m), "");
            double values[6];
            if (!parsePose(text, values)) {
                refuse(file, b, key + "=\"" + shownSettingValue(text) + "\" is not x,y,z,rx,ry,rz (mm, degrees)");
                ok = false;
                break;
            }
            double onBoard[3][4];
            boardPoseFromXyzRpy(values, onBoard);
            std::array<double, 12> flat;
            std::memcpy(flat.data(), onBoard, sizeof onBoard);
            // members and onBoard grow together; fitBoard relies on index k meaning the same
            // marker in both.
            board.members.push_back(m - 1);
            board.onBoard.push_back(flat);
        }
        if (!ok) {
            // Release what this board took, so later boards are judged on their own.
            for (const int m : took) taken[static_cast<std::size_t>(m)] = false;
            continue;
        }
        board.maxErrorPx =
            readCheckedDecimal(ini, numberedName("BOARD", b), "MAX_ERROR", board.maxErrorPx, 0.1, 1000.0);
        boards.push_back(board);
    }
    return boards;
}

BoardFrame fitBoard(const double K[3][3], const std::vector<double>& widthsMm,
                    const std::vector<const double (*)[4]>& seenPoses,
                    const std::vector<const MarkerDetection*>& detections, BoardTracking& tracking)
{
    BoardFrame frame;
    const MarkerBoard& board = tracking.board;
    std::vector<BoardSighting> seen;
    std::vector<int> memberOf;  // per sighting: its member index
    for (std::size_t k = 0; k < board.members.size(); ++k) {
        // detections and seenPoses are indexed by member, widthsMm by marker number. A member that
        // was not detected is simply left out.
        if (k >= detections.size() || detections[k] == nullptr) continue;
        const int marker = board.members[k];
        if (marker < 0 || marker >= static_cast<int>(widthsMm.size())) continue;
        BoardSighting s;
        s.detection = detections[k];
        std::memcpy(s.onBoard, board.onBoard[k].data(), sizeof s.onBoard);
        s.widthMm = widthsMm[static_cast<std::size_t>(marker)];
        if (k < seenPoses.size() && seenPoses[k] != nullptr) {
            s.hasPose = true;
            std::memcpy(s.pose, seenPoses[k], sizeof s.pose);
        }
        seen.push_back(s);
        // Skipped members make sighting and member indices differ: if only members 1 and 3 of four
        // are seen, fit.worst = 1 means member 3.
        memberOf.push_back(static_cast<int>(k));
    }
    if (seen.empty()) return frame;
    double pose[3][4];
    if (!fitBoardPose(K, seen, tracking.hasLast ? tracking.last : nullptr, pose, &frame.fit)) return frame;
    // A refused frame leaves tracking.last alone, so a pose that fits badly never becomes a start
    // for the next frame.
    if (frame.fit.rmsPx > board.maxErrorPx) {
        frame.refused = true;
        const int member = memberOf[static_cast<std::size_t>(frame.fit.worst)];
        frame.refusedMarker = board.members[static_cast<std::size_t>(member)];
        // True only when the blamed member differs from the last one, so a lasting misfit counts
        // as new once. An accepted frame resets the memory to -1; frames without a fit leave it
        // unchanged.
        frame.newRefusal = member != tracking.refusedMarker;
        tracking.refusedMarker = member;
        return frame;
    }
    tracking.refusedMarker = -1;
    frame.fitted = true;
    std::memcpy(frame.raw, pose, sizeof pose);
    std::memcpy(tracking.last, pose, sizeof pose);
    tracking.hasLast = true;
    return frame;
}

std::string refusalLine(const MarkerBoard& board, const BoardFrame& frame)
{
    char line[160];
    // refusedMarker counts from 0, whereas the settings count from 1. snprintf cuts the text to
    // the buffer if it is ever too long.
    std::snprintf(line, sizeof line, "board %d refused: marker %d does not fit the layout (corner error %.1f pixels)",
                  board.number, frame.refusedMarker + 1, frame.fit.worstRmsPx);
    return line;
}

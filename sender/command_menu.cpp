#include "sender/command_menu.h"

#include "common/console_text.h"
#include "common/cp932_text.h"
#include "common/protocol.h"
#include "sender/console_input.h"
#include "sender/sender_config.h"
#include "sender/udp_command_sender.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace {

constexpr const char* kSubMenuPrompt = "  処理内容は…（終了：９）";
constexpr const char* kMenuPrompt = "処理内容は…（終了：９）";

// Longest typed line kept before conversion; far beyond what can be sent.
constexpr std::size_t kMaxTypedLineBytes = 64 * 1024;

void show(const std::string& utf8)
{
    consoleWrite(utf8);
}

std::string num(int value)
{
    return std::to_string(value);
}

// Cuts a CP932 text to at most maxBytes without splitting a two-byte character.
std::string cutCp932(const std::string& text, std::size_t maxBytes)
{
    return text.substr(0, cp932PrefixLength(text, maxBytes, Cp932LoneLead::keepIfTwoFit));
}

class Composer {
public:
    Composer(const SenderConfig& config, UdpCommandSender& sender, ConsoleInput& input)
        : config(config), sender(sender), input(input)
    {
    }

    void commandLineMenu();

private:
    int promptMarker(int current);
    bool markerValid(int marker) const { return marker >= 1 && marker <= config.markerCount; }
    int ensureMarker(int marker) { return markerValid(marker) ? marker : promptMarker(marker); }

    int messageMenu(int marker);
    int messageInputMenu(int marker);
    int displayPositionMenu(int marker);
    int actionMenu(int marker);
    int fontMenu(int marker);
    void lightMenu();

    std::optional<int> basePrompt();
    std::optional<int> rangePrompt(const std::string& line, int count, const char* nothingLine);

    int readIntValue(const char* prompt);
    template <std::size_t N>
    std::array<double, N> readReals(const char* prompt);
    template <std::size_t N>
    std::array<int, N> readInts(const char* prompt);
    std::optional<std::string> readOperatorText(std::size_t maxBytes);

    void send(const std::string& text) { sender.sendCommand(text); }

    const SenderConfig& config;
    UdpCommandSender& sender;
    ConsoleInput& input;
};

int Composer::promptMarker(int current)
{
    for (;;) {
        show("マーカ入力　今(" + num(current) + ") 範囲( 1 ～ " + num(config.markerCount) + " )\n");
        const std::optional<int> answer = input.readInt();
        if (answer && markerValid(*answer))
            return *answer;
    }
}

// A range prompt line, then integers until one lies in 1 ... count. With count below 1 no answer
// could pass, so the operator is told and 9 leads back without a value.
std::optional<int> Composer::rangePrompt(const std::string& line, int count, const char* nothingLine)
{
    for (;;) {
        show(line);
        if (count < 1)
            show(nothingLine);
        const std::optional<int> answer = input.readInt();
        if (!answer)
            continue;
        if (*answer >= 1 && *answer <= count)
            return answer;
        if (count < 1 && *answer == 9)
            return std::nullopt;
    }
}

std::optional<int> Composer::basePrompt()
{
    return rangePrompt("メッセージベース範囲( 1 ～ " + num(config.messageBaseCount) + " )\n", config.messageBaseCount,
                       "（メッセージベースがありません　戻る：９）\n");
}

int Composer::readIntValue(const char* prompt)
{
    for (;;) {
        show(prompt);
        if (const std::optional<int> value = input.readInt())
            return *value;
    }
}

// A value prompt asking for N numbers; a word that is no number shows the prompt again and the
// N numbers are asked anew.
template <std::size_t N>
std::array<double, N> Composer::readReals(const char* prompt)
{
    for (;;) {
        show(prompt);
        std::array<double, N> values{};
        std::size_t i = 0;
        for (; i < N; ++i) {
            const std::optional<double> value = input.readReal();
            if (!value)
                break;
            values[i] = *value;
        }
        if (i == N)
            return values;
    }
}

template <std::size_t N>
std::array<int, N> Composer::readInts(const char* prompt)
{
    for (;;) {
        show(prompt);
        std::array<int, N> values{};
        std::size_t i = 0;
        for (; i < N; ++i) {
            const std::optional<int> value = input.readInt();
            if (!value)
                break;
            values[i] = *value;
        }
        if (i == N)
            return values;
    }
}

// The operator's free text as CP932: the rest of the answer's line is discarded, the next line
// is read in the console's encoding and converted. Nothing when it cannot be sent (a line says why).
std::optional<std::string> Composer::readOperatorText(std::size_t maxBytes)
{
    bool typedTooLong = false;
    std::string typed = input.readTextLine(kMaxTypedLineBytes, &typedTooLong);
    std::string cp932;
    std::string refused;
    bool converted = consoleToCp932(typed, cp932, &refused);
    // A line cut on input may end inside a character: drop up to a few trailing bytes.
    for (int drop = 0; !converted && typedTooLong && drop < 4 && !typed.empty(); ++drop) {
        typed.pop_back();
        converted = consoleToCp932(typed, cp932, &refused);
    }
    if (!converted) {
        show(cp932RefusalLine(refused));
        return std::nullopt;
    }
    if (maxBytes < static_cast<std::size_t>(kMaxOperatorTextBytes) && cp932.size() > maxBytes) {
        show("（" + num(static_cast<int>(maxBytes)) + "バイトを超える名称は送れません）\n");
        return std::nullopt;
    }
    if (cp932.size() > static_cast<std::size_t>(kMaxOperatorTextBytes)) {
        cp932 = cutCp932(cp932, kMaxOperatorTextBytes);
        show("（" + num(kMaxOperatorTextBytes) + "バイトを超えた分は切り捨てました）\n");
    }
    return cp932;
}

void Composer::commandLineMenu()
{
    int marker = -1;
    for (;;) {
        show("メッセージ入力：０　アクション設定：１　フォント設定：２　光源設定：３\n");
        show(kMenuPrompt);
        const std::optional<int> answer = input.readInt();
        if (!answer)
            continue;
        switch (*answer) {
        case 0: marker = messageMenu(marker); break;
        case 1: marker = actionMenu(marker); break;
        case 2: marker = fontMenu(marker); break;
        case 3: lightMenu(); break;
        case 9: return;
        default: break;
        }
    }
}

int Composer::messageMenu(int marker)
{
    marker = ensureMarker(marker);
    for (;;) {
        show("処理対象マーカ　" + num(marker) + "\n");
        show("  マーカ変更：０　メッセージ入力：１　表示位置変更：２\n");
        show(kSubMenuPrompt);
        const std::optional<int> answer = input.readInt();
        if (!answer)
            continue;
        switch (*answer) {
        case 0: marker = promptMarker(marker); break;
        case 1: marker = messageInputMenu(marker); break;
        case 2: marker = displayPositionMenu(marker); break;
        case 9: return marker;
        default: break;
        }
    }
}

int Composer::messageInputMenu(int marker)
{
    int base = 1;
    for (;;) {
        show("メッセージ入力 　処理対象マーカ　" + num(marker) + "\n");
        show("  マーカ変更：０　メッセージベース変更(" + num(base) + ")：１　メッセージ入力：２　消去：３\n");
        show(kSubMenuPrompt);
        const std::optional<int> answer = input.readInt();
        if (!answer)
            continue;
        switch (*answer) {
        case 0: marker = promptMarker(marker); break;
        case 1:
            if (const std::optional<int> chosen = basePrompt())
                base = *chosen;
            break;
        case 2:
            show("送信メッセージ ＞");
            if (const std::optional<std::string> text = readOperatorText(kMaxOperatorTextBytes))
                send(buildMarkerSelect(marker) + buildBaseSelect(base) + buildMessageText(*text));
            break;
        case 3:
            // A base beyond the configured ones with an empty text makes the viewer erase the text.
            send(buildMarkerSelect(marker) + buildBaseSelect(config.messageBaseCount + 1) + buildMessageText(""));
            break;
        case 9: return marker;
        default: break;
        }
    }
}

int Composer::displayPositionMenu(int marker)
{
    int base = 1;
    for (;;) {
        show("表示位置変更 　処理対象マーカ　" + num(marker) + "\n");
        show("  マーカ変更：０　メッセージベース変更(" + num(base) + ")：１　表示位置設定：２  表示サイズ変更：３\n");
        show(kSubMenuPrompt);
        const std::optional<int> answer = input.readInt();
        if (!answer)
            continue;
        switch (*answer) {
        case 0: marker = promptMarker(marker); break;
        case 1:
            if (const std::optional<int> chosen = basePrompt())
                base = *chosen;
            break;
        case 2: {
            const auto xyz = readReals<3>("　表示位置　Ｘ　Ｙ　Ｚ　＞ ");
            send(buildMarkerSelect(marker) + buildBaseSelect(base) +
                 buildTripleCommand("11PR/", std::nullopt, xyz[0], xyz[1], xyz[2]));
            break;
        }
        case 3: {
            const auto size = readReals<1>("　表示サイズ　＞ ");
            send(buildMarkerSelect(marker) + buildBaseSelect(base) + buildTextSize(size[0]));
            break;
        }
        case 9: return marker;
        default: break;
        }
    }
}

int Composer::actionMenu(int marker)
{
    marker = ensureMarker(marker);
    int action = 1;
    int actionCount = config.actionCount(marker - 1).value_or(-1);
    for (;;) {
        show("アクション変更 　処理対象マーカ　" + num(marker) + "    対象アクション　" + num(action) + "\n");
        show("  マーカ変更：０　アクション：１  ＦＰＳ：２　表示位置：３　表示角度：４\n");
        show("  全体表示有無：５　パーツ表示有無：６　影：７　\n");
        show(kSubMenuPrompt);
        const std::optional<int> answer = input.readInt();
        if (!answer)
            continue;
        switch (*answer) {
        case 0:
            marker = promptMarker(marker);
            action = 1;
            actionCount = config.actionCount(marker - 1).value_or(-1);
            break;
        case 1: {
            const std::optional<int> chosen =
                rangePrompt("　アクション範囲( 1 ～ " + num(actionCount) + " )\n", actionCount,
                            "（アクションがありません　戻る：９）\n");
            if (!chosen)
                break;
            action = *chosen;
            const std::optional<int> repeat = rangePrompt("　リピート属性　１：１回再生　２：リピート\n", 2, "");
            const std::optional<int> timing = rangePrompt("　切り替えタイミング　１：即　２：再生終了後\n", 2, "");
            send(buildMarkerSelect(marker) + buildActionChange(action, *repeat, *timing));
            break;
        }
        case 2: {
            const int fps = readIntValue("　ＦＰＳ　＞ ");
            send(buildMarkerSelect(marker) + buildActionFps(action, fps));
            break;
        }
        case 3: {
            const auto xyz = readReals<3>("　表示位置　Ｘ　Ｙ　Ｚ　＞ ");
            send(buildMarkerSelect(marker) + buildTripleCommand("22PR/", action, xyz[0], xyz[1], xyz[2]));
            break;
        }
        case 4: {
            const auto angleAxis = readReals<4>("　表示角度　角度θ　軸Ｘ　軸Ｙ　軸Ｚ　＞ ");
            send(buildMarkerSelect(marker) +
                 buildActionRotation(action, angleAxis[0], angleAxis[1], angleAxis[2], angleAxis[3]));
            break;
        }
        case 5: {
            const int flag = readIntValue("　表示　１：有　０：無　＞ ");
            send(buildMarkerSelect(marker) + buildActionDisplay(action, flag));
            break;
        }
        case 6: {
            show("　パーツ名　＞ ");
            const std::optional<std::string> name = readOperatorText(kMaxNameBytes);
            // The flag is asked even after a refused name, so answers typed ahead stay in step.
            const int flag = readIntValue("　表示　１：有　０：無　＞ ");
            if (name)
                send(buildMarkerSelect(marker) + buildPartDisplay(action, flag, *name));
            break;
        }
        case 7: {
            const int flag = readIntValue("　影　１：有　０：無　＞ ");
            send(buildMarkerSelect(marker) + buildActionShadow(action, flag));
            break;
        }
        case 9: return marker;
        default: break;
        }
    }
}

int Composer::fontMenu(int marker)
{
    marker = ensureMarker(marker);
    for (;;) {
        show("フォント変更　\n");
        show("  文字サイズ：０　文字ウェイト：１  フォント名称：２　色：３\n");
        show(kSubMenuPrompt);
        const std::optional<int> answer = input.readInt();
        if (!answer)
            continue;
        switch (*answer) {
        case 0: {
            const int size = readIntValue("　文字サイズ　＞");
            send(buildMarkerSelect(marker) + buildFontSize(size));
            break;
        }
        case 1: {
            const int weight = readIntValue("　文字ウェイト（標準＝４００）０～１０００　＞");
            send(buildMarkerSelect(marker) + buildFontWeight(weight));
            break;
        }
        case 2: {
            show("　フォント名称  ＞");
            if (const std::optional<std::string> name = readOperatorText(kMaxNameBytes))
                send(buildMarkerSelect(marker) + buildFontName(*name));
            break;
        }
        case 3: {
            const auto rgb = readInts<3>("　色　Ｒ　Ｇ　Ｂ（それぞれ０～２５５）　＞ ");
            send(buildMarkerSelect(marker) + buildTextColour(rgb[0], rgb[1], rgb[2]));
            break;
        }
        case 9: return marker;
        default: break;
        }
    }
}

void Composer::lightMenu()
{
    for (;;) {
        show("光源変更　\n");
        show("  位置変更：０\n");
        show(kSubMenuPrompt);
        const std::optional<int> answer = input.readInt();
        if (!answer)
            continue;
        switch (*answer) {
        case 0: {
            const auto xyz = readReals<3>("　位置　Ｘ　Ｙ　Ｚ　＞ ");
            send(buildTripleCommand("30PR/", std::nullopt, xyz[0], xyz[1], xyz[2]));
            break;
        }
        case 9: return;
        default: break;
        }
    }
}

}  // namespace

void runCommandLineMenu(const SenderConfig& config, UdpCommandSender& sender, ConsoleInput& input)
{
    Composer(config, sender, input).commandLineMenu();
}

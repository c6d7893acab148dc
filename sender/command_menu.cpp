#include "command_menu.h"

#include "common/console_text.h"
#include "common/cp932_text.h"
#include "common/protocol.h"
#include "console_input.h"
#include "sender_config.h"
#include "udp_command_sender.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr const char* kSubMenuPrompt = "  処理内容は…（終了：９）";
constexpr const char* kMenuPrompt = "処理内容は…（終了：９）";

// Longest typed line kept before conversion; far beyond what can be sent.
constexpr std::size_t kMaxTypedLineBytes = 64 * 1024;

void show(const std::string& utf8) { consoleWrite(utf8); }

std::string num(int value) { return std::to_string(value); }

// Cuts a CP932 text to at most maxBytes without splitting a two-byte character.
std::string cutCp932(const std::string& text, std::size_t maxBytes)
{
    return text.substr(0, cp932PrefixLength(text, maxBytes, Cp932LoneLead::keepIfTwoFit));
}

// What a menu keeps while it runs: the marker comes from the menu above and goes back to it;
// the base and the action start at 1 on every entry.
struct MenuState {
    int marker = -1;
    int base = 1;
    int action = 1;
};

enum class FieldKind {
    Integers,      // `size` integers after one prompt, all asked again when one is no number
    Reals,         // `size` decimal numbers, likewise
    Text,          // the prompt, then a line of free text of at most `size` CP932 bytes
    Choice,        // the prompt as a line, then an integer of 1 ... `size`, asked until in range
    ActionNumber,  // the action range of the marker; the answer becomes the current action
};

struct Field {
    FieldKind kind;
    const char* prompt;
    int size;
};

// The operator's answers to a command's fields, in the order asked.
struct Answers {
    std::vector<int> integers;
    std::vector<double> reals;
    std::string text;  // CP932
    bool textRefused = false;
};

struct CommandContext {
    const SenderConfig& config;
    const MenuState& state;
    const Answers& answers;
};

// Which selections go before a command's own text.
enum class Target { None, Marker, MarkerAndBase };

// One step of a menu: the fields asked in order, then one datagram of the selections and the
// command text built from the answers.
struct Command {
    Target target;
    std::span<const Field> fields;
    std::string (*build)(const CommandContext&);
};

enum class Effect { Command, Submenu, ChangeMarker, ChooseBase };

struct Menu;

struct MenuOption {
    int answer;
    Effect effect;
    const Command* command = nullptr;
    const Menu* submenu = nullptr;
};

// A menu: its header lines, its prompt and what each answer does. 9 always leaves it; an answer
// that names no option shows it again.
struct Menu {
    std::string (*header)(const MenuState&);
    const char* prompt;
    bool asksMarkerFirst;  // the marker is asked on entry unless it is already a valid one
    std::span<const MenuOption> options;
};

constexpr int kLeaveAnswer = 9;
constexpr const char* kPositionPrompt = "　表示位置　Ｘ　Ｙ　Ｚ　＞ ";
constexpr const char* kDisplayFlagPrompt = "　表示　１：有　０：無　＞ ";

// Message input menu
const Field kMessageTextFields[] = {{FieldKind::Text, "送信メッセージ ＞", kMaxOperatorTextBytes}};
const Command kMessageText{Target::MarkerAndBase, kMessageTextFields,
                           [](const CommandContext& c) { return buildMessageText(c.answers.text); }};
// A base beyond the configured ones with an empty text makes the viewer erase the text.
const Command kEraseText{Target::Marker, {}, [](const CommandContext& c) {
                             return buildBaseSelect(c.config.messageBaseCount + 1) + buildMessageText("");
                         }};
const MenuOption kMessageInputOptions[] = {
    {0, Effect::ChangeMarker},
    {1, Effect::ChooseBase},
    {2, Effect::Command, &kMessageText},
    {3, Effect::Command, &kEraseText},
};
const Menu kMessageInputMenu{[](const MenuState& s) {
                                 return "メッセージ入力 　処理対象マーカ　" + num(s.marker) +
                                        "\n  マーカ変更：０　メッセージベース変更(" + num(s.base) +
                                        ")：１　メッセージ入力：２　消去：３\n";
                             },
                             kSubMenuPrompt, false, kMessageInputOptions};

// Display position menu
const Field kTextPositionFields[] = {{FieldKind::Reals, kPositionPrompt, 3}};
const Command kTextPosition{Target::MarkerAndBase, kTextPositionFields, [](const CommandContext& c) {
                                const std::vector<double>& xyz = c.answers.reals;
                                return buildTripleCommand("11PR/", std::nullopt, xyz[0], xyz[1], xyz[2]);
                            }};
const Field kTextSizeFields[] = {{FieldKind::Reals, "　表示サイズ　＞ ", 1}};
const Command kTextSize{Target::MarkerAndBase, kTextSizeFields,
                        [](const CommandContext& c) { return buildTextSize(c.answers.reals[0]); }};
const MenuOption kDisplayPositionOptions[] = {
    {0, Effect::ChangeMarker},
    {1, Effect::ChooseBase},
    {2, Effect::Command, &kTextPosition},
    {3, Effect::Command, &kTextSize},
};
const Menu kDisplayPositionMenu{[](const MenuState& s) {
                                    return "表示位置変更 　処理対象マーカ　" + num(s.marker) +
                                           "\n  マーカ変更：０　メッセージベース変更(" + num(s.base) +
                                           ")：１　表示位置設定：２  表示サイズ変更：３\n";
                                },
                                kSubMenuPrompt, false, kDisplayPositionOptions};

// Message menu
const MenuOption kMessageOptions[] = {
    {0, Effect::ChangeMarker},
    {1, Effect::Submenu, nullptr, &kMessageInputMenu},
    {2, Effect::Submenu, nullptr, &kDisplayPositionMenu},
};
const Menu kMessageMenu{[](const MenuState& s) {
                            return "処理対象マーカ　" + num(s.marker) +
                                   "\n  マーカ変更：０　メッセージ入力：１　表示位置変更：２\n";
                        },
                        kSubMenuPrompt, true, kMessageOptions};

// Action menu
const Field kActionChangeFields[] = {
    {FieldKind::ActionNumber, "　アクション範囲( 1 ～ ", 0},
    {FieldKind::Choice, "　リピート属性　１：１回再生　２：リピート\n", 2},
    {FieldKind::Choice, "　切り替えタイミング　１：即　２：再生終了後\n", 2},
};
const Command kActionChange{Target::Marker, kActionChangeFields, [](const CommandContext& c) {
                                return buildActionChange(c.state.action, c.answers.integers[0], c.answers.integers[1]);
                            }};
const Field kFpsFields[] = {{FieldKind::Integers, "　ＦＰＳ　＞ ", 1}};
const Command kActionFps{Target::Marker, kFpsFields,
                         [](const CommandContext& c) { return buildActionFps(c.state.action, c.answers.integers[0]); }};
const Field kActionPositionFields[] = {{FieldKind::Reals, kPositionPrompt, 3}};
const Command kActionPosition{Target::Marker, kActionPositionFields, [](const CommandContext& c) {
                                  const std::vector<double>& xyz = c.answers.reals;
                                  return buildTripleCommand("22PR/", c.state.action, xyz[0], xyz[1], xyz[2]);
                              }};
const Field kActionAngleFields[] = {{FieldKind::Reals, "　表示角度　角度θ　軸Ｘ　軸Ｙ　軸Ｚ　＞ ", 4}};
const Command kActionAngle{Target::Marker, kActionAngleFields, [](const CommandContext& c) {
                               const std::vector<double>& angleAxis = c.answers.reals;
                               return buildActionRotation(c.state.action, angleAxis[0], angleAxis[1], angleAxis[2],
                                                          angleAxis[3]);
                           }};
const Field kActionDisplayFields[] = {{FieldKind::Integers, kDisplayFlagPrompt, 1}};
const Command kActionDisplay{Target::Marker, kActionDisplayFields, [](const CommandContext& c) {
                                 return buildActionDisplay(c.state.action, c.answers.integers[0]);
                             }};
// The flag is asked even after a refused name, so answers typed ahead stay in step.
const Field kPartDisplayFields[] = {
    {FieldKind::Text, "　パーツ名　＞ ", kMaxNameBytes},
    {FieldKind::Integers, kDisplayFlagPrompt, 1},
};
const Command kPartDisplay{Target::Marker, kPartDisplayFields, [](const CommandContext& c) {
                               return buildPartDisplay(c.state.action, c.answers.integers[0], c.answers.text);
                           }};
const Field kShadowFields[] = {{FieldKind::Integers, "　影　１：有　０：無　＞ ", 1}};
const Command kActionShadow{Target::Marker, kShadowFields, [](const CommandContext& c) {
                                return buildActionShadow(c.state.action, c.answers.integers[0]);
                            }};
const MenuOption kActionOptions[] = {
    {0, Effect::ChangeMarker},           {1, Effect::Command, &kActionChange},
    {2, Effect::Command, &kActionFps},   {3, Effect::Command, &kActionPosition},
    {4, Effect::Command, &kActionAngle}, {5, Effect::Command, &kActionDisplay},
    {6, Effect::Command, &kPartDisplay}, {7, Effect::Command, &kActionShadow},
};
const Menu kActionMenu{[](const MenuState& s) {
                           return "アクション変更 　処理対象マーカ　" + num(s.marker) + "    対象アクション　" +
                                  num(s.action) +
                                  "\n  マーカ変更：０　アクション：１  ＦＰＳ：２　表示位置：３　表示角度：４\n"
                                  "  全体表示有無：５　パーツ表示有無：６　影：７　\n";
                       },
                       kSubMenuPrompt, true, kActionOptions};

// Font menu
const Field kFontSizeFields[] = {{FieldKind::Integers, "　文字サイズ　＞", 1}};
const Command kFontSize{Target::Marker, kFontSizeFields,
                        [](const CommandContext& c) { return buildFontSize(c.answers.integers[0]); }};
const Field kFontWeightFields[] = {{FieldKind::Integers, "　文字ウェイト（標準＝４００）０～１０００　＞", 1}};
const Command kFontWeight{Target::Marker, kFontWeightFields,
                          [](const CommandContext& c) { return buildFontWeight(c.answers.integers[0]); }};
const Field kFontNameFields[] = {{FieldKind::Text, "　フォント名称  ＞", kMaxNameBytes}};
const Command kFontName{Target::Marker, kFontNameFields,
                        [](const CommandContext& c) { return buildFontName(c.answers.text); }};
const Field kColourFields[] = {{FieldKind::Integers, "　色　Ｒ　Ｇ　Ｂ（それぞれ０～２５５）　＞ ", 3}};
const Command kTextColour{Target::Marker, kColourFields, [](const CommandContext& c) {
                              const std::vector<int>& rgb = c.answers.integers;
                              return buildTextColour(rgb[0], rgb[1], rgb[2]);
                          }};
const MenuOption kFontOptions[] = {
    {0, Effect::Command, &kFontSize},
    {1, Effect::Command, &kFontWeight},
    {2, Effect::Command, &kFontName},
    {3, Effect::Command, &kTextColour},
};
const Menu kFontMenu{[](const MenuState&) -> std::string {
                         return "フォント変更　\n  文字サイズ：０　文字ウェイト：１  フォント名称：２　色：３\n";
                     },
                     kSubMenuPrompt, true, kFontOptions};

// Light menu
const Field kLightPositionFields[] = {{FieldKind::Reals, "　位置　Ｘ　Ｙ　Ｚ　＞ ", 3}};
const Command kLightPosition{Target::None, kLightPositionFields, [](const CommandContext& c) {
                                 const std::vector<double>& xyz = c.answers.reals;
                                 return buildTripleCommand("30PR/", std::nullopt, xyz[0], xyz[1], xyz[2]);
                             }};
const MenuOption kLightOptions[] = {{0, Effect::Command, &kLightPosition}};
const Menu kLightMenu{[](const MenuState&) -> std::string { return "光源変更　\n  位置変更：０\n"; }, kSubMenuPrompt,
                      false, kLightOptions};

// Command-line menu
const MenuOption kCommandLineOptions[] = {
    {0, Effect::Submenu, nullptr, &kMessageMenu},
    {1, Effect::Submenu, nullptr, &kActionMenu},
    {2, Effect::Submenu, nullptr, &kFontMenu},
    {3, Effect::Submenu, nullptr, &kLightMenu},
};
const Menu kCommandLineMenu{[](const MenuState&) -> std::string {
                                return "メッセージ入力：０　アクション設定：１　フォント設定：２　光源設定：３\n";
                            },
                            kMenuPrompt, false, kCommandLineOptions};

class Composer {
public:
    Composer(const SenderConfig& config, UdpCommandSender& sender, ConsoleInput& input)
        : config(config), sender(sender), input(input)
    {}

    // Runs a menu until 9 and returns the marker it ends with.
    int runMenu(const Menu& menu, int marker);

private:
    int promptMarker(int current);
    bool markerValid(int marker) const { return marker >= 1 && marker <= config.markerCount; }
    int actionCountOf(int marker) const { return config.actionCount(marker - 1).value_or(-1); }

    void runCommand(const Command& command, MenuState& state);
    bool askField(const Field& field, MenuState& state, Answers& answers);

    std::optional<int> basePrompt();
    std::optional<int> rangePrompt(const std::string& line, int count, const char* nothingLine);

    template <typename T>
    void readNumbers(const char* prompt, int count, std::optional<T> (ConsoleInput::*read)(), std::vector<T>& into);
    std::optional<std::string> readOperatorText(std::size_t maxBytes);

    const SenderConfig& config;
    UdpCommandSender& sender;
    ConsoleInput& input;
};

int Composer::promptMarker(int current)
{
    for (;;) {
        show("マーカ入力　今(" + num(current) + ") 範囲( 1 ～ " + num(config.markerCount) + " )\n");
        const std::optional<int> answer = input.readInt();
        if (answer && markerValid(*answer)) return *answer;
    }
}

// A range prompt line, then integers until one lies in 1 ... count. With count below 1 no answer
// could pass, so the operator is told and 9 leads back without a value.
std::optional<int> Composer::rangePrompt(const std::string& line, int count, const char* nothingLine)
{
    for (;;) {
        show(line);
        if (count < 1) show(nothingLine);
        const std::optional<int> answer = input.readInt();
        if (!answer) continue;
        if (*answer >= 1 && *answer <= count) return answer;
        if (count < 1 && *answer == 9) return std::nullopt;
    }
}

std::optional<int> Composer::basePrompt()
{
    return rangePrompt("メッセージベース範囲( 1 ～ " + num(config.messageBaseCount) + " )\n", config.messageBaseCount,
                       "（メッセージベースがありません　戻る：９）\n");
}

// A value prompt asking for count numbers; a word that is no number shows the prompt again and
// all of them are asked anew.
template <typename T>
void Composer::readNumbers(const char* prompt, int count, std::optional<T> (ConsoleInput::*read)(),
                           std::vector<T>& into)
{
    const std::size_t start = into.size();
    for (;;) {
        show(prompt);
        into.resize(start);
        int i = 0;
        for (; i < count; ++i) {
            const std::optional<T> value = (input.*read)();
            if (!value) break;
            into.push_back(*value);
        }
        if (i == count) return;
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

// Asks one field. False when the operator backs out of it: nothing is then sent.
bool Composer::askField(const Field& field, MenuState& state, Answers& answers)
{
    switch (field.kind) {
        case FieldKind::Integers:
            readNumbers(field.prompt, field.size, &ConsoleInput::readInt, answers.integers);
            break;
        case FieldKind::Reals: readNumbers(field.prompt, field.size, &ConsoleInput::readReal, answers.reals); break;
        case FieldKind::Text: {
            show(field.prompt);
            const std::optional<std::string> text = readOperatorText(static_cast<std::size_t>(field.size));
            answers.text = text.value_or("");
            answers.textRefused = !text;
            break;
        }
        case FieldKind::Choice: {
            const std::optional<int> chosen = rangePrompt(field.prompt, field.size, "");
            if (!chosen) return false;
            answers.integers.push_back(*chosen);
            break;
        }
        case FieldKind::ActionNumber: {
            const int count = actionCountOf(state.marker);
            const std::optional<int> chosen =
                rangePrompt(field.prompt + num(count) + " )\n", count, "（アクションがありません　戻る：９）\n");
            if (!chosen) return false;
            state.action = *chosen;
            break;
        }
    }
    return true;
}

void Composer::runCommand(const Command& command, MenuState& state)
{
    Answers answers;
    for (const Field& field : command.fields)
        if (!askField(field, state, answers)) return;
    if (answers.textRefused) return;
    std::string text;
    if (command.target != Target::None) text += buildMarkerSelect(state.marker);
    if (command.target == Target::MarkerAndBase) text += buildBaseSelect(state.base);
    text += command.build(CommandContext{config, state, answers});
    if (sender.sendCommand(text) < 0) consoleWrite(sender.lastFailure().reason + "\n");
}

int Composer::runMenu(const Menu& menu, int marker)
{
    MenuState state;
    state.marker = menu.asksMarkerFirst && !markerValid(marker) ? promptMarker(marker) : marker;
    for (;;) {
        show(menu.header(state));
        show(menu.prompt);
        const std::optional<int> answer = input.readInt();
        if (!answer) continue;
        if (*answer == kLeaveAnswer) return state.marker;
        const auto option = std::find_if(menu.options.begin(), menu.options.end(),
                                         [&](const MenuOption& o) { return o.answer == *answer; });
        if (option == menu.options.end()) continue;
        switch (option->effect) {
            case Effect::Command: runCommand(*option->command, state); break;
            case Effect::Submenu: state.marker = runMenu(*option->submenu, state.marker); break;
            case Effect::ChangeMarker:
                state.marker = promptMarker(state.marker);
                state.action = 1;  // the new marker's actions are numbered anew
                break;
            case Effect::ChooseBase:
                if (const std::optional<int> chosen = basePrompt()) state.base = *chosen;
                break;
        }
    }
}

}  // namespace

void runCommandLineMenu(const SenderConfig& config, UdpCommandSender& sender, ConsoleInput& input)
{
    // The marker starts unknown on every entry from the main menu.
    Composer(config, sender, input).runMenu(kCommandLineMenu, -1);
}

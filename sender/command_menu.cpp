#include "command_menu.h"

#include "common/console_text.h"
#include "common/cp932_text.h"
#include "common/expect.h"
#include "common/protocol.h"
#include "console_input.h"
#include "sender_config.h"
#include "udp_command_sender.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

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

// ---- Fields: how one answer is asked and which member of its command's record it sets ----------

enum class FieldKind {
    Integers,       // the prompt, then one integer per member; all asked again when one is no number
    Reals,          // the prompt, then one decimal number per member, likewise
    Text,           // the prompt, then a line of free text of at most `limit` CP932 bytes
    Choice,         // the prompt as a line, then an integer of 1 ... `limit`, asked until in range
    ChosenAction,   // the action range of the marker; the answer also becomes the current action
    CurrentAction,  // not asked: the menu's current action
};

// The record a member pointer belongs to.
template <typename M>
struct MemberTraits;
template <typename R, typename T>
struct MemberTraits<T R::*> {
    using Record = R;
};
template <auto member>
using RecordOf = typename MemberTraits<decltype(member)>::Record;

// Stores values, in order, into the named members of a record; made for the members a field
// names, so each record is written only through its own members.
template <typename R, typename T, auto... members>
void setMembers(R& record, std::span<const T> values)
{
    std::size_t i = 0;
    ((record.*members = values[i++]), ...);
}

// One field of the command whose answers record R holds: how it is asked and which members of
// R it sets. The setter of its kind is set; the others stay null.
template <typename R>
struct Field {
    FieldKind kind;
    const char* prompt = "";
    int limit = 0;          // Text: most CP932 bytes; Choice: the highest answer
    std::size_t count = 1;  // how many values one prompt asks (Integers, Reals)
    // The members it sets: setReals for Reals, setText for Text (CP932), setIntegers for the rest.
    void (*setIntegers)(R&, std::span<const int>) = nullptr;
    void (*setReals)(R&, std::span<const double>) = nullptr;
    void (*setText)(R&, std::span<const std::string>) = nullptr;
};

// True when member points at a T of the record R.
template <auto member, typename R, typename T>
constexpr bool kMemberOf = std::same_as<decltype(member), T R::*>;

template <auto first, auto... more, typename R = RecordOf<first>>
constexpr Field<R> askIntegers(const char* prompt)
{
    static_assert(kMemberOf<first, R, int> && (kMemberOf<more, R, int> && ...), "name int members of one record");
    static_assert(sizeof...(more) <= 3, "ask 1 to 4 numbers in one menu field");
    return {.kind = FieldKind::Integers,
            .prompt = prompt,
            .count = 1 + sizeof...(more),
            .setIntegers = &setMembers<R, int, first, more...>};
}

template <auto first, auto... more, typename R = RecordOf<first>>
constexpr Field<R> askReals(const char* prompt)
{
    static_assert(kMemberOf<first, R, double> && (kMemberOf<more, R, double> && ...),
                  "name double members of one record");
    static_assert(sizeof...(more) <= 3, "ask 1 to 4 numbers in one menu field");
    return {.kind = FieldKind::Reals,
            .prompt = prompt,
            .count = 1 + sizeof...(more),
            .setReals = &setMembers<R, double, first, more...>};
}

template <auto member, typename R = RecordOf<member>>
constexpr Field<R> askText(const char* prompt, int maxBytes)
{
    static_assert(kMemberOf<member, R, std::string>, "name a std::string member");
    return {
        .kind = FieldKind::Text, .prompt = prompt, .limit = maxBytes, .setText = &setMembers<R, std::string, member>};
}

template <auto member, typename R = RecordOf<member>>
constexpr Field<R> askChoice(const char* prompt, int highest)
{
    static_assert(kMemberOf<member, R, int>, "name an int member");
    return {.kind = FieldKind::Choice, .prompt = prompt, .limit = highest, .setIntegers = &setMembers<R, int, member>};
}

// The prompt is followed by the marker's action count and " )".
template <auto member, typename R = RecordOf<member>>
constexpr Field<R> askAction(const char* prompt)
{
    static_assert(kMemberOf<member, R, int>, "name an int member");
    return {.kind = FieldKind::ChosenAction, .prompt = prompt, .setIntegers = &setMembers<R, int, member>};
}

template <auto member, typename R = RecordOf<member>>
constexpr Field<R> currentAction()
{
    static_assert(kMemberOf<member, R, int>, "name an int member");
    return {.kind = FieldKind::CurrentAction, .setIntegers = &setMembers<R, int, member>};
}

// ---- Commands: a record of answers, the fields that fill it, the builder that sends it -----------

// Which selections go before a command's own text.
enum class Target {
    None,
    Marker,
    MarkerAndBase,
    // The base after the configured ones: with an empty text it makes the viewer erase the text.
    MarkerAndBaseAfterLast,
};

class Composer;

// What asking a command's fields came to.
enum class Asked {
    Send,         // the text is complete
    SendNothing,  // the operator backed out or a typed text was refused
    InputEnded,
};

// One step of a menu: the fields asked in order, then one datagram of the selections and the
// command text built from the answers.
class Command {
public:
    explicit Command(Target target) : target(target) {}
    const Target target;
    // Asks the fields and builds the command's own text.
    virtual Asked ask(Composer& composer, MenuState& state, std::string& text) const = 0;

protected:
    ~Command() = default;
};

// A command whose answers record R holds, asked by N fields in order.
template <typename R, std::size_t N>
class CommandOf final : public Command {
public:
    template <typename... F>
    CommandOf(Target target, std::string (*build)(const R&), F... fields)
        : Command(target), build(build), fields{fields...}
    {}
    Asked ask(Composer& composer, MenuState& state, std::string& text) const override;

    std::string (*const build)(const R& answers);
    const std::array<Field<R>, N> fields;
};
// The record comes from the fields; the builder may be given as a lambda.
template <typename R, typename... F>
CommandOf(Target, std::type_identity_t<std::string (*)(const R&)>, Field<R>, F...) -> CommandOf<R, 1 + sizeof...(F)>;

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

// The header of the two menus that work on one message base of the marker.
std::string baseMenuHeader(const char* title, const MenuState& s, const char* ownOptions)
{
    return std::string(title) + " 　処理対象マーカ　" + num(s.marker) + "\n  マーカ変更：０　メッセージベース変更(" +
           num(s.base) + ")：１　" + ownOptions + "\n";
}

// The options of those two menus: 0 changes the marker, 1 the base, 2 and 3 send.
std::array<MenuOption, 4> baseMenuOptions(const Command& second, const Command& third)
{
    return {{{0, Effect::ChangeMarker},
             {1, Effect::ChooseBase},
             {2, Effect::Command, &second},
             {3, Effect::Command, &third}}};
}

// Message input menu
struct MessageTextAnswers {
    std::string text;  // CP932
};
const CommandOf kMessageText{Target::MarkerAndBase,
                             [](const MessageTextAnswers& a) { return buildMessageText(a.text); },
                             askText<&MessageTextAnswers::text>("送信メッセージ ＞", kMaxOperatorTextBytes)};
struct NoAnswers {};
const CommandOf<NoAnswers, 0> kEraseText{Target::MarkerAndBaseAfterLast,
                                         [](const NoAnswers&) { return buildMessageText(""); }};
const auto kMessageInputOptions = baseMenuOptions(kMessageText, kEraseText);
const Menu kMessageInputMenu{
    [](const MenuState& s) { return baseMenuHeader("メッセージ入力", s, "メッセージ入力：２　消去：３"); },
    kSubMenuPrompt, false, kMessageInputOptions};

// Display position menu; the light menu's position has the same answers.
struct PositionAnswers {
    double x = 0, y = 0, z = 0;
};
const CommandOf kTextPosition{Target::MarkerAndBase,
                              [](const PositionAnswers& a) { return buildTextPosition(a.x, a.y, a.z); },
                              askReals<&PositionAnswers::x, &PositionAnswers::y, &PositionAnswers::z>(kPositionPrompt)};
struct TextSizeAnswers {
    double size = 0;
};
const CommandOf kTextSize{Target::MarkerAndBase, [](const TextSizeAnswers& a) { return buildTextSize(a.size); },
                          askReals<&TextSizeAnswers::size>("　表示サイズ　＞ ")};
const auto kDisplayPositionOptions = baseMenuOptions(kTextPosition, kTextSize);
const Menu kDisplayPositionMenu{
    [](const MenuState& s) { return baseMenuHeader("表示位置変更", s, "表示位置設定：２  表示サイズ変更：３"); },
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
struct ActionChangeAnswers {
    int action = 0;
    int repeat = 0;  // 1 play once, 2 repeat
    int timing = 0;  // 1 switch at once, 2 when the playing clip has ended
};
const CommandOf kActionChange{
    Target::Marker, [](const ActionChangeAnswers& a) { return buildActionChange(a.action, a.repeat, a.timing); },
    askAction<&ActionChangeAnswers::action>("　アクション範囲( 1 ～ "),
    askChoice<&ActionChangeAnswers::repeat>("　リピート属性　１：１回再生　２：リピート\n", 2),
    askChoice<&ActionChangeAnswers::timing>("　切り替えタイミング　１：即　２：再生終了後\n", 2)};
struct ActionFpsAnswers {
    int action = 0;
    int fps = 0;
};
const CommandOf kActionFps{Target::Marker, [](const ActionFpsAnswers& a) { return buildActionFps(a.action, a.fps); },
                           currentAction<&ActionFpsAnswers::action>(),
                           askIntegers<&ActionFpsAnswers::fps>("　ＦＰＳ　＞ ")};
struct ActionPositionAnswers {
    int action = 0;
    double x = 0, y = 0, z = 0;
};
const CommandOf kActionPosition{
    Target::Marker, [](const ActionPositionAnswers& a) { return buildActionPosition(a.action, a.x, a.y, a.z); },
    currentAction<&ActionPositionAnswers::action>(),
    askReals<&ActionPositionAnswers::x, &ActionPositionAnswers::y, &ActionPositionAnswers::z>(kPositionPrompt)};
struct ActionAngleAnswers {
    int action = 0;
    double angle = 0;  // degrees, about the axis
    double x = 0, y = 0, z = 0;
};
const CommandOf kActionAngle{
    Target::Marker, [](const ActionAngleAnswers& a) { return buildActionRotation(a.action, a.angle, a.x, a.y, a.z); },
    currentAction<&ActionAngleAnswers::action>(),
    askReals<&ActionAngleAnswers::angle, &ActionAngleAnswers::x, &ActionAngleAnswers::y, &ActionAngleAnswers::z>(
        "　表示角度　角度θ　軸Ｘ　軸Ｙ　軸Ｚ　＞ ")};
// Whole display and shadow: the action and an on/off flag.
struct ActionFlagAnswers {
    int action = 0;
    int flag = 0;  // 1 on, 0 off; not range checked
};
const CommandOf kActionDisplay{
    Target::Marker, [](const ActionFlagAnswers& a) { return buildActionDisplay(a.action, a.flag); },
    currentAction<&ActionFlagAnswers::action>(), askIntegers<&ActionFlagAnswers::flag>(kDisplayFlagPrompt)};
const CommandOf kActionShadow{
    Target::Marker, [](const ActionFlagAnswers& a) { return buildActionShadow(a.action, a.flag); },
    currentAction<&ActionFlagAnswers::action>(), askIntegers<&ActionFlagAnswers::flag>("　影　１：有　０：無　＞ ")};
struct PartDisplayAnswers {
    int action = 0;
    std::string partName;  // CP932
    int flag = 0;
};
// The flag is asked even after a refused name, so answers typed ahead stay in step.
const CommandOf kPartDisplay{Target::Marker,
                             [](const PartDisplayAnswers& a) { return buildPartDisplay(a.action, a.flag, a.partName); },
                             currentAction<&PartDisplayAnswers::action>(),
                             askText<&PartDisplayAnswers::partName>("　パーツ名　＞ ", kMaxNameBytes),
                             askIntegers<&PartDisplayAnswers::flag>(kDisplayFlagPrompt)};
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
struct FontSizeAnswers {
    int height = 0;  // pixels
};
const CommandOf kFontSize{Target::Marker, [](const FontSizeAnswers& a) { return buildFontSize(a.height); },
                          askIntegers<&FontSizeAnswers::height>("　文字サイズ　＞")};
struct FontWeightAnswers {
    int weight = 0;  // 400 normal; the printed range is not enforced
};
const CommandOf kFontWeight{Target::Marker, [](const FontWeightAnswers& a) { return buildFontWeight(a.weight); },
                            askIntegers<&FontWeightAnswers::weight>("　文字ウェイト（標準＝４００）０～１０００　＞")};
struct FontNameAnswers {
    std::string faceName;  // CP932
};
const CommandOf kFontName{Target::Marker, [](const FontNameAnswers& a) { return buildFontName(a.faceName); },
                          askText<&FontNameAnswers::faceName>("　フォント名称  ＞", kMaxNameBytes)};
struct ColourAnswers {
    int r = 0, g = 0, b = 0;  // the printed range 0 ... 255 is not enforced
};
const CommandOf kTextColour{Target::Marker, [](const ColourAnswers& a) { return buildTextColour(a.r, a.g, a.b); },
                            askIntegers<&ColourAnswers::r, &ColourAnswers::g, &ColourAnswers::b>(
                                "　色　Ｒ　Ｇ　Ｂ（それぞれ０～２５５）　＞ ")};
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
const CommandOf kLightPosition{
    Target::None, [](const PositionAnswers& a) { return buildLightPosition(a.x, a.y, a.z); },
    askReals<&PositionAnswers::x, &PositionAnswers::y, &PositionAnswers::z>("　位置　Ｘ　Ｙ　Ｚ　＞ ")};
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

// What asking one field came to.
enum class Answer {
    Given,
    Refused,    // a typed text that cannot be sent: the remaining fields are still asked
    BackedOut,  // the way back of a range without answers: the remaining fields are not asked
    InputEnded,
};

// Every reading function below returns false when standard input ended before its answer.
class Composer {
public:
    Composer(const SenderConfig& config, UdpCommandSender& sender, ConsoleInput& input)
        : config(config), sender(sender), input(input)
    {}

    // Runs a menu until 9; marker comes in and goes back out.
    bool runMenu(const Menu& menu, int& marker);

    template <typename R>
    Asked askFields(std::span<const Field<R>> fields, MenuState& state, R& answers);

private:
    bool promptMarker(int current, int& chosen);
    bool markerValid(int marker) const { return marker >= 1 && marker <= config.markerCount; }
    int actionCountOf(int marker) const { return config.actionCount(marker - 1).value_or(-1); }

    bool runCommand(const Command& command, MenuState& state);
    template <typename R>
    Answer askField(const Field<R>& field, MenuState& state, R& answers);
    template <typename T, typename R>
    Answer askNumbers(const char* prompt, std::size_t count, bool (ConsoleInput::*read)(std::optional<T>&),
                      void (*set)(R&, std::span<const T>), R& answers);

    bool basePrompt(std::optional<int>& chosen);
    bool rangePrompt(const std::string& line, int count, const char* nothingLine, std::optional<int>& chosen);

    template <typename T>
    bool readNumbers(const char* prompt, std::span<T> values, bool (ConsoleInput::*read)(std::optional<T>&));
    bool readOperatorText(std::size_t maxBytes, std::optional<std::string>& cp932);

    const SenderConfig& config;
    UdpCommandSender& sender;
    ConsoleInput& input;
};

template <typename R, std::size_t N>
Asked CommandOf<R, N>::ask(Composer& composer, MenuState& state, std::string& text) const
{
    R answers{};
    const Asked asked = composer.askFields(std::span<const Field<R>>(fields), state, answers);
    if (asked == Asked::Send) text = build(answers);
    return asked;
}

bool Composer::promptMarker(int current, int& chosen)
{
    for (;;) {
        show("マーカ入力　今(" + num(current) + ") 範囲( 1 ～ " + num(config.markerCount) + " )\n");
        std::optional<int> answer;
        if (!input.readInt(answer)) return false;
        if (answer && markerValid(*answer)) {
            chosen = *answer;
            return true;
        }
    }
}

// A range prompt line, then integers until one lies in 1 ... count. With count below 1 no answer
// could pass, so the operator is told and 9 leads back without a value.
bool Composer::rangePrompt(const std::string& line, int count, const char* nothingLine, std::optional<int>& chosen)
{
    for (;;) {
        show(line);
        if (count < 1) show(nothingLine);
        std::optional<int> answer;
        if (!input.readInt(answer)) return false;
        if (!answer) continue;
        if (*answer >= 1 && *answer <= count) {
            chosen = answer;
            return true;
        }
        if (count < 1 && *answer == 9) {
            chosen.reset();
            return true;
        }
    }
}

bool Composer::basePrompt(std::optional<int>& chosen)
{
    return rangePrompt("メッセージベース範囲( 1 ～ " + num(config.messageBaseCount) + " )\n", config.messageBaseCount,
                       "（メッセージベースがありません　戻る：９）\n", chosen);
}

// A value prompt asking for one number per element of values; a word that is no number shows the
// prompt again and all of them are asked anew.
template <typename T>
bool Composer::readNumbers(const char* prompt, std::span<T> values, bool (ConsoleInput::*read)(std::optional<T>&))
{
    for (;;) {
        show(prompt);
        std::size_t i = 0;
        for (; i < values.size(); ++i) {
            std::optional<T> value;
            if (!(input.*read)(value)) return false;
            if (!value) break;
            values[i] = *value;
        }
        if (i == values.size()) return true;
    }
}

// The operator's free text as CP932: the rest of the answer's line is discarded, the next line
// is read in the console's encoding and converted. Left empty when it cannot be sent (a line
// says why).
bool Composer::readOperatorText(std::size_t maxBytes, std::optional<std::string>& text)
{
    text.reset();
    std::string typed;
    bool typedTooLong = false;
    if (!input.readTextLine(kMaxTypedLineBytes, typed, &typedTooLong)) return false;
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
        return true;
    }
    if (maxBytes < static_cast<std::size_t>(kMaxOperatorTextBytes) && cp932.size() > maxBytes) {
        show("（" + num(static_cast<int>(maxBytes)) + "バイトを超える名称は送れません）\n");
        return true;
    }
    if (cp932.size() > static_cast<std::size_t>(kMaxOperatorTextBytes)) {
        cp932 = cutCp932(cp932, kMaxOperatorTextBytes);
        show("（" + num(kMaxOperatorTextBytes) + "バイトを超えた分は切り捨てました）\n");
    }
    text = std::move(cp932);
    return true;
}

template <typename T, typename R>
Answer Composer::askNumbers(const char* prompt, std::size_t count, bool (ConsoleInput::*read)(std::optional<T>&),
                            void (*set)(R&, std::span<const T>), R& answers)
{
    KESTREL_EXPECT(count >= 1 && count <= 4, "ask 1 to 4 numbers in one menu field");
    std::array<T, 4> values{};
    const std::span<T> asked = std::span(values).first(count);
    if (!readNumbers(prompt, asked, read)) return Answer::InputEnded;
    set(answers, asked);
    return Answer::Given;
}

template <typename R>
Answer Composer::askField(const Field<R>& field, MenuState& state, R& answers)
{
    KESTREL_EXPECT((field.kind == FieldKind::Reals  ? field.setReals != nullptr
                    : field.kind == FieldKind::Text ? field.setText != nullptr
                                                    : field.setIntegers != nullptr),
                   "make menu fields with askIntegers, askReals, askText, askChoice, askAction or currentAction");
    switch (field.kind) {
        case FieldKind::Integers:
            return askNumbers(field.prompt, field.count, &ConsoleInput::readInt, field.setIntegers, answers);
        case FieldKind::Reals:
            return askNumbers(field.prompt, field.count, &ConsoleInput::readReal, field.setReals, answers);
        case FieldKind::Text: {
            KESTREL_EXPECT(field.limit >= 1, "give a menu text field a byte limit of at least 1");
            show(field.prompt);
            std::optional<std::string> text;
            if (!readOperatorText(static_cast<std::size_t>(field.limit), text)) return Answer::InputEnded;
            if (!text) return Answer::Refused;
            field.setText(answers, std::span(&*text, 1));
            return Answer::Given;
        }
        case FieldKind::Choice: {
            KESTREL_EXPECT(field.limit >= 1, "give a menu choice field at least one answer");
            std::optional<int> chosen;
            if (!rangePrompt(field.prompt, field.limit, "", chosen)) return Answer::InputEnded;
            if (!chosen) return Answer::BackedOut;
            field.setIntegers(answers, std::span(&*chosen, 1));
            return Answer::Given;
        }
        case FieldKind::ChosenAction: {
            const int count = actionCountOf(state.marker);
            std::optional<int> chosen;
            if (!rangePrompt(field.prompt + num(count) + " )\n", count, "（アクションがありません　戻る：９）\n",
                             chosen))
                return Answer::InputEnded;
            if (!chosen) return Answer::BackedOut;
            field.setIntegers(answers, std::span(&*chosen, 1));
            state.action = *chosen;
            return Answer::Given;
        }
        case FieldKind::CurrentAction: field.setIntegers(answers, std::span(&state.action, 1)); return Answer::Given;
    }
    KESTREL_EXPECT(false, "give every menu field one of the FieldKind values");
    return Answer::BackedOut;
}

template <typename R>
Asked Composer::askFields(std::span<const Field<R>> fields, MenuState& state, R& answers)
{
    bool refused = false;
    for (const Field<R>& field : fields) {
        switch (askField(field, state, answers)) {
            case Answer::Given: break;
            case Answer::Refused: refused = true; break;
            case Answer::BackedOut: return Asked::SendNothing;
            case Answer::InputEnded: return Asked::InputEnded;
        }
    }
    return refused ? Asked::SendNothing : Asked::Send;
}

bool Composer::runCommand(const Command& command, MenuState& state)
{
    std::string own;
    const Asked asked = command.ask(*this, state, own);
    if (asked != Asked::Send) return asked != Asked::InputEnded;
    std::string text;
    if (command.target != Target::None) text += buildMarkerSelect(state.marker);
    if (command.target == Target::MarkerAndBase) text += buildBaseSelect(state.base);
    if (command.target == Target::MarkerAndBaseAfterLast) text += buildBaseSelect(config.messageBaseCount + 1);
    text += own;
    if (sender.sendCommand(text) < 0) consoleWrite(sender.lastFailure().reason + "\n");
    return true;
}

bool Composer::runMenu(const Menu& menu, int& marker)
{
    MenuState state;
    state.marker = marker;
    if (menu.asksMarkerFirst && !markerValid(marker) && !promptMarker(marker, state.marker)) return false;
    for (;;) {
        show(menu.header(state));
        show(menu.prompt);
        std::optional<int> answer;
        if (!input.readInt(answer)) return false;
        if (!answer) continue;
        if (*answer == kLeaveAnswer) {
            marker = state.marker;
            return true;
        }
        const auto option = std::find_if(menu.options.begin(), menu.options.end(),
                                         [&](const MenuOption& o) { return o.answer == *answer; });
        if (option == menu.options.end()) continue;
        bool inputOpen = true;
        switch (option->effect) {
            case Effect::Command:
                KESTREL_EXPECT(option->command != nullptr, "give a menu option of Effect::Command its command");
                inputOpen = runCommand(*option->command, state);
                break;
            case Effect::Submenu:
                KESTREL_EXPECT(option->submenu != nullptr, "give a menu option of Effect::Submenu its menu");
                inputOpen = runMenu(*option->submenu, state.marker);
                break;
            case Effect::ChangeMarker:
                inputOpen = promptMarker(state.marker, state.marker);
                state.action = 1;  // the new marker's actions are numbered anew
                break;
            case Effect::ChooseBase: {
                std::optional<int> chosen;
                inputOpen = basePrompt(chosen);
                if (chosen) state.base = *chosen;
                break;
            }
        }
        if (!inputOpen) return false;
    }
}

}  // namespace

bool runCommandLineMenu(const SenderConfig& config, UdpCommandSender& sender, ConsoleInput& input)
{
    // The marker starts unknown on every entry from the main menu.
    int marker = -1;
    return Composer(config, sender, input).runMenu(kCommandLineMenu, marker);
}

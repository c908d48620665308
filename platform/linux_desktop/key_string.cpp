/*
 * Turns key strings into a modifier mask and a key index, using a table of keys built once.
 * build_known_keys fills the table, known_keys shares it, and parse_key_string looks each part up
 * by exact name. The index is a position in that table, so inserting or moving entries changes
 * what an index means.
 */
#include "key_string.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <vector>

namespace quom::linux_platform {
namespace {

struct ModifierName {
    std::string_view name;
    ModifierBit bit;
};

constexpr std::array<ModifierName, 4> kModifierNames{{
    {"Control", kControl},
    {"Alt", kAlt},
    {"Shift", kShift},
    {"Super", kSuper},
}};

// Row and function keys are numbered with two digits in the server's names: 1 gives "01", 10 gives
// "10".
std::string two_digits(int number) { return (number < 10 ? "0" : "") + std::to_string(number); }

std::vector<KeyName> build_known_keys() {
    std::vector<KeyName> keys;
    for (int n = 1; n <= 24; ++n)
        keys.push_back({"F" + std::to_string(n), "FK" + two_digits(n), static_cast<uint32_t>(XK_F1 + n - 1)});

    // Letter keys by their place on the keyboard rows, as the server names them.
    constexpr std::array<std::string_view, 3> kLetterRows{"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    // Matches kLetterRows by index: S is in row 1 at column 1, counted from 0, which gives "AC02".
    constexpr std::array<std::string_view, 3> kRowNames{"AD", "AC", "AB"};
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string xkb_name;
        for (std::size_t row = 0; row < kLetterRows.size(); ++row) {
            auto column = kLetterRows[row].find(letter);
            if (column != std::string_view::npos)
                xkb_name = std::string(kRowNames[row]) + two_digits(static_cast<int>(column) + 1);
        }
        // XK_a is the lower-case letter, the keysym without Shift.
        keys.push_back({std::string("Key") + letter, xkb_name, static_cast<uint32_t>(XK_a + (letter - 'A'))});
    }
    for (int digit = 0; digit <= 9; ++digit) {
        // The 0 key stands after 9 on the row, so it is the tenth column, AE10, while its keysym
        // still counts from XK_0.
        int column = digit == 0 ? 10 : digit;
        keys.push_back(
            {"Digit" + std::to_string(digit), "AE" + two_digits(column), static_cast<uint32_t>(XK_0 + digit)});
    }
    for (int digit = 0; digit <= 9; ++digit)
        keys.push_back({"Numpad" + std::to_string(digit), "", static_cast<uint32_t>(XK_KP_0 + digit)});

    const std::vector<KeyName> named{
        {"NumpadAdd", "", XK_KP_Add},
        {"NumpadSubtract", "", XK_KP_Subtract},
        {"NumpadMultiply", "", XK_KP_Multiply},
        {"NumpadDivide", "", XK_KP_Divide},
        {"NumpadDecimal", "", XK_KP_Decimal},
        {"NumpadEnter", "", XK_KP_Enter},
        {"NumpadEqual", "", XK_KP_Equal},
        {"PrintScreen", "", XK_Print},
        {"Pause", "", XK_Pause},
        {"ScrollLock", "", XK_Scroll_Lock},
        {"Insert", "", XK_Insert},
        {"Delete", "", XK_Delete},
        {"Home", "", XK_Home},
        {"End", "", XK_End},
        {"PageUp", "", XK_Page_Up},
        {"PageDown", "", XK_Page_Down},
        {"ArrowUp", "", XK_Up},
        {"ArrowDown", "", XK_Down},
        {"ArrowLeft", "", XK_Left},
        {"ArrowRight", "", XK_Right},
        {"Space", "", XK_space},
        {"Tab", "", XK_Tab},
        {"Enter", "", XK_Return},
        {"Escape", "", XK_Escape},
        {"Backspace", "", XK_BackSpace},
        {"ContextMenu", "", XK_Menu},
        {"MediaPlayPause", "", XF86XK_AudioPlay},
        {"MediaStop", "", XF86XK_AudioStop},
        {"MediaTrackNext", "", XF86XK_AudioNext},
        {"MediaTrackPrevious", "", XF86XK_AudioPrev},
        {"AudioVolumeUp", "", XF86XK_AudioRaiseVolume},
        {"AudioVolumeDown", "", XF86XK_AudioLowerVolume},
        {"AudioVolumeMute", "", XF86XK_AudioMute},
        {"Minus", "AE11", XK_minus},
        {"Equal", "AE12", XK_equal},
        {"BracketLeft", "AD11", XK_bracketleft},
        {"BracketRight", "AD12", XK_bracketright},
        {"Backslash", "BKSL", XK_backslash},
        {"Semicolon", "AC10", XK_semicolon},
        {"Quote", "AC11", XK_apostrophe},
        {"Backquote", "TLDE", XK_grave},
        {"Comma", "AB08", XK_comma},
        {"Period", "AB09", XK_period},
        {"Slash", "AB10", XK_slash},
        {"IntlBackslash", "LSGT", XK_less},
    };
    // Appended last, so the order is F1 at 0, KeyA at 24, Digit0 at 50, Numpad0 at 60 and
    // NumpadAdd at 70.
    keys.insert(keys.end(), named.begin(), named.end());
    return keys;
}

std::optional<ModifierBit> modifier_named(std::string_view name) {
    for (const auto& modifier : kModifierNames)
        if (modifier.name == name) return modifier.bit;
    return std::nullopt;
}

std::optional<std::size_t> key_named(std::string_view name) {
    auto keys = known_keys();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].code == name) return i;
    return std::nullopt;
}

}  // namespace

std::span<const KeyName> known_keys() {
    // Built on the first call, which C++ makes thread-safe, and unchanged afterwards, so spans and
    // indexes stay valid while the program runs.
    static const std::vector<KeyName> keys = build_known_keys();
    return keys;
}

// A part followed by "+" must be a modifier, and the last part must be the key. "Control+Shift+F8"
// sets bits 1 and 4, giving 5, and finds F8 at index 7. A repeated modifier sets the same bit
// again and is accepted; "Control+" leaves an empty key name and fails.
std::optional<KeyCombination> parse_key_string(std::string_view keys) {
    KeyCombination combination;
    for (;;) {
        auto plus = keys.find('+');
        std::string_view part = keys.substr(0, plus);
        if (plus == std::string_view::npos) {
            auto key = key_named(part);
            if (!key) return std::nullopt;
            combination.key = *key;
            return combination;
        }
        auto modifier = modifier_named(part);
        if (!modifier) return std::nullopt;
        combination.modifiers |= *modifier;
        keys.remove_prefix(plus + 1);
    }
}

}  // namespace quom::linux_platform

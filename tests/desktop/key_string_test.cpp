/*
 * Checks parse_key_string and the known_keys() table against the recorder's JSON list, a
 * hand-written sample of keysyms and XKB names, and generated key codes. A successful parse yields
 * a modifier mask and an index into known_keys(), and the tests follow that index to see which key
 * was meant. Strings that do not end in a known key must give an empty optional.
 */
#include "key_string.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>

namespace quom::linux_platform {
namespace {

// The Shortcuts view records exactly the keys this table can bind: no key it accepts
// fails to register, and no key in the table is out of the user's reach.
TEST(KeyString, TheShortcutRecorderOffersExactlyTheKeysOfTheTable) {
    // The path is a macro that has to be defined when this test is compiled.
    std::ifstream file(QUOM_BINDABLE_KEYS_FILE);
    ASSERT_TRUE(file) << QUOM_BINDABLE_KEYS_FILE;
    // Both sides are held as sets, so order and repeated entries play no part in the comparison,
    // only which codes are present.
    const auto recorder = nlohmann::json::parse(file).get<std::set<std::string>>();
    std::set<std::string> table;
    for (const KeyName& key : known_keys()) table.insert(key.code);
    EXPECT_EQ(recorder, table);
    // The two sets could stay equal while both lose the same key; the fixed count notices that. It
    // has to change whenever a key is added or removed.
    EXPECT_EQ(table.size(), 115U);
    // The samples below parse bare codes; this proves that every code is also accepted behind a
    // modifier.
    for (const std::string& code : recorder) EXPECT_TRUE(parse_key_string("Control+" + code)) << code;
}

// What the table must hold for one code: the X keysym and the XKB name of the key's place on the
// keyboard, such as AC01 for KeyA.
struct KeyCase {
    const char* code;
    uint32_t keysym;
    const char* xkb_name;
};

// One or more of every family the Shortcuts view can write.
const KeyCase kKeys[] = {
    {"F1", XK_F1, "FK01"},
    {"F8", XK_F8, "FK08"},
    {"F12", XK_F12, "FK12"},
    {"F13", XK_F13, "FK13"},
    {"F24", XK_F24, "FK24"},
    {"KeyA", XK_a, "AC01"},
    {"KeyQ", XK_q, "AD01"},
    {"KeyP", XK_p, "AD10"},
    {"KeyL", XK_l, "AC09"},
    {"KeyZ", XK_z, "AB01"},
    {"KeyM", XK_m, "AB07"},
    {"Digit1", XK_1, "AE01"},
    {"Digit9", XK_9, "AE09"},
    {"Digit0", XK_0, "AE10"},
    {"Numpad0", XK_KP_0, ""},
    {"Numpad9", XK_KP_9, ""},
    {"NumpadAdd", XK_KP_Add, ""},
    {"NumpadSubtract", XK_KP_Subtract, ""},
    {"NumpadMultiply", XK_KP_Multiply, ""},
    {"NumpadDivide", XK_KP_Divide, ""},
    {"NumpadDecimal", XK_KP_Decimal, ""},
    {"NumpadEnter", XK_KP_Enter, ""},
    {"PrintScreen", XK_Print, ""},
    {"Pause", XK_Pause, ""},
    {"ScrollLock", XK_Scroll_Lock, ""},
    {"Insert", XK_Insert, ""},
    {"Delete", XK_Delete, ""},
    {"Home", XK_Home, ""},
    {"End", XK_End, ""},
    {"PageUp", XK_Page_Up, ""},
    {"PageDown", XK_Page_Down, ""},
    {"ArrowUp", XK_Up, ""},
    {"ArrowDown", XK_Down, ""},
    {"ArrowLeft", XK_Left, ""},
    {"ArrowRight", XK_Right, ""},
    {"Space", XK_space, ""},
    {"Tab", XK_Tab, ""},
    {"Enter", XK_Return, ""},
    {"Escape", XK_Escape, ""},
    {"Backspace", XK_BackSpace, ""},
    {"MediaPlayPause", XF86XK_AudioPlay, ""},
    {"MediaStop", XF86XK_AudioStop, ""},
    {"MediaTrackNext", XF86XK_AudioNext, ""},
    {"MediaTrackPrevious", XF86XK_AudioPrev, ""},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume, ""},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume, ""},
    {"AudioVolumeMute", XF86XK_AudioMute, ""},
    {"Minus", XK_minus, "AE11"},
    {"Equal", XK_equal, "AE12"},
    {"BracketLeft", XK_bracketleft, "AD11"},
    {"BracketRight", XK_bracketright, "AD12"},
    {"Backslash", XK_backslash, "BKSL"},
    {"Semicolon", XK_semicolon, "AC10"},
    {"Quote", XK_apostrophe, "AC11"},
    {"Backquote", XK_grave, "TLDE"},
    {"Comma", XK_comma, "AB08"},
    {"Period", XK_period, "AB09"},
    {"Slash", XK_slash, "AB10"},
    {"IntlBackslash", XK_less, "LSGT"},
};

TEST(KeyString, EveryKeyFamilyNamesItsKey) {
    for (const KeyCase& key : kKeys) {
        SCOPED_TRACE(key.code);
        auto parsed = parse_key_string(key.code);
        ASSERT_TRUE(parsed.has_value());
        // A key without any modifier is a complete string, with an empty mask.
        EXPECT_EQ(parsed->modifiers, 0);
        // The index may be used only after the parse is known to have succeeded, which is why the
        // check above is an ASSERT.
        const KeyName& name = known_keys()[parsed->key];
        EXPECT_EQ(name.code, key.code);
        EXPECT_EQ(name.keysym, key.keysym);
        EXPECT_EQ(name.xkb_name, key.xkb_name);
    }
}

TEST(KeyString, EveryLetterDigitAndFunctionKeyIsKnown) {
    // Gathers 26 letters, 10 digits, 10 numpad digits and 24 function keys, 70 codes in all.
    std::set<std::string> codes;
    // Counts through the character codes, which works because A to Z are contiguous in ASCII.
    for (char letter = 'A'; letter <= 'Z'; ++letter) codes.insert(std::string("Key") + letter);
    for (int digit = 0; digit <= 9; ++digit) {
        codes.insert("Digit" + std::to_string(digit));
        codes.insert("Numpad" + std::to_string(digit));
    }
    for (int n = 1; n <= 24; ++n) codes.insert("F" + std::to_string(n));
    std::set<std::string> xkb_names;
    for (const auto& code : codes) {
        SCOPED_TRACE(code);
        auto parsed = parse_key_string(code);
        ASSERT_TRUE(parsed.has_value());
        const KeyName& name = known_keys()[parsed->key];
        // Keys without a place name are left out, since they would all collide on the same empty
        // string.
        if (!name.xkb_name.empty()) {
            // insert() reports false in second when the name is already there, that is, when two
            // codes claim one physical key.
            EXPECT_TRUE(xkb_names.insert(name.xkb_name).second) << "two keys at one place";
        }
    }
}

TEST(KeyString, ModifiersInAnyOrderGiveTheSameCombination) {
    struct Case {
        const char* keys;
        uint8_t modifiers;
    };
    // Each modifier adds its bit to the mask, so Control+Shift and Shift+Control both give
    // kControl | kShift.
    const Case cases[] = {
        {"Control+F8", kControl},
        {"Control+Shift+F8", kControl | kShift},
        {"Shift+Control+F8", kControl | kShift},
        {"Control+Alt+Shift+Super+F8", kControl | kAlt | kShift | kSuper},
        {"Super+Shift+Alt+Control+F8", kControl | kAlt | kShift | kSuper},
        {"Alt+Digit1", kAlt},
        {"Super+KeyA", kSuper},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        auto parsed = parse_key_string(c.keys);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->modifiers, c.modifiers);
        // The expected key is the text after the last plus sign: Control+Shift+F8 leaves F8.
        EXPECT_EQ(known_keys()[parsed->key].code,
                  std::string_view(c.keys).substr(std::string_view(c.keys).rfind('+') + 1));
    }
    // Two failed parses would compare equal as well. This line means something only because the
    // loop above has shown that both strings parse.
    EXPECT_EQ(parse_key_string("Control+Shift+F8"), parse_key_string("Shift+Control+F8"));
    EXPECT_NE(parse_key_string("Control+Shift+F8"), parse_key_string("Control+F8"));
    EXPECT_NE(parse_key_string("Control+F8"), parse_key_string("Control+F9"));
}

TEST(KeyString, StringsWithoutAKnownKeyAreRefused) {
    // The cases with a stray plus sign have an empty part at the front, in the middle or at the
    // end. The space in "Control+ F8" is not trimmed, F25 lies one past the last function key, and
    // bare A and 1 are characters, not the codes KeyA and Digit1.
    const char* refused[] = {
        "",
        "Control+Foo",
        "Control+Shift+Nothing",
        "Control",  // a modifier where the key belongs
        "Control+Shift",
        "Shift+Alt",
        "F8+Control",  // the key must come last
        "Control++F8",
        "+F8",
        "F8+",
        "f8",       // codes are case-sensitive, as pages report them
        "Ctrl+F8",  // modifiers by the names the Shortcuts view writes
        "Control+KeyAA",
        "F25",
        "Control+ F8",
        "A",
        "1",
    };
    for (const char* keys : refused) {
        SCOPED_TRACE(keys);
        EXPECT_FALSE(parse_key_string(keys).has_value());
    }
}

}  // namespace
}  // namespace quom::linux_platform

#pragma once

// Key strings as the Shortcuts view writes them: modifier names, then the key's code as
// web pages name it, joined by "+" ("Control+Shift+F8", "Alt+Digit1", "NumpadAdd").
// Pure text work: no X server needed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quom::linux_platform {

// Bits of a combination's modifiers, whatever their order in the string.
enum ModifierBit : uint8_t {
    kControl = 1 << 0,
    kAlt = 1 << 1,
    kShift = 1 << 2,
    kSuper = 1 << 3,
};

// A key that a shortcut may end in.
struct KeyName {
    std::string code;  // as web pages name it: "KeyA", "F8", "NumpadAdd"
    // The physical key among the X server's key names ("AC01"), as web pages' codes name
    // positions rather than letters; empty where every layout agrees on the keysym.
    std::string xkb_name;
    uint32_t keysym = 0;  // what the key gives on a US layout; the fallback
};

struct KeyCombination {
    uint8_t modifiers = 0;  // ModifierBit flags
    std::size_t key = 0;    // index into known_keys()
    bool operator==(const KeyCombination&) const = default;
};

// Every key code a shortcut may end in.
std::span<const KeyName> known_keys();

// Nullopt for an empty string, an unknown name, a string without a key, or a modifier
// where the key belongs. Modifiers may come in any order.
std::optional<KeyCombination> parse_key_string(std::string_view keys);

}  // namespace quom::linux_platform

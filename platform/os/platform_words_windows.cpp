/*
 * Supplies the Windows wording as one constant that callers share by reference.
 */
#include "quom/platform_words.hpp"

namespace quom {

const PlatformWords& platform_words() {
    static constexpr PlatformWords words{
        " isn't a key combination Windows can listen for",
    };
    return words;
}

}  // namespace quom

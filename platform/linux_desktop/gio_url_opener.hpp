#pragma once

// Opens a URL with the desktop's default app for its scheme, as `gio open` does: the URL
// is one argument of the launched program, never a shell command line. Any thread.

#include "quom/platform.hpp"

namespace quom::linux_platform {

class GioUrlOpener final : public UrlOpener {
public:
    void open(std::string_view url) override;
};

}  // namespace quom::linux_platform

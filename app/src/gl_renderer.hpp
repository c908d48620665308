#pragma once
// The name of the renderer behind the system's GL (EGL, OpenGL ES 2), as a page would
// get it, for example "llvmpipe (LLVM 15.0.6, 256 bits)". Main thread, before the
// views are made. Nothing when no context can be made.

#include <optional>
#include <string>

namespace quom::shell {

std::optional<std::string> gl_renderer_name();

}  // namespace quom::shell

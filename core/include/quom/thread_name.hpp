#pragma once

#include <string_view>

namespace quom {

// Names the calling thread as debuggers and process monitors show it. Names longer than
// the system allows are shortened; a failure is ignored.
void set_current_thread_name(std::string_view name);

}  // namespace quom

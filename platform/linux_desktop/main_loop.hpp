#pragma once

// Work handed to the thread that runs the default GLib main context: GTK's main thread,
// where every GTK call and every D-Bus reply handler of this library runs.

#include <functional>
#include <string>

namespace quom::linux_platform {

// Runs `task` on a coming turn of the default main context. Any thread; never waits.
void post_to_main_loop(std::function<void()> task);

// A local path as a file:// URI, percent-encoded; empty when the path is not absolute.
std::string file_uri(const std::string& path);

}  // namespace quom::linux_platform

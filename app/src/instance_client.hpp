#pragma once

// The command line's side of the single-instance channel.

#include "command_line.hpp"
#include "instance_lock.hpp"

namespace quom::shell {

// Exit codes of a verb.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNotRunning = 2;

// Sends the verb to the running instance, prints what it answers and returns the exit code.
int run_verb(const VerbCall& call, const InstancePaths& paths);

// A second launch: asks the running instance to show its main window. Gives up quietly
// when the instance does not answer in time.
void hand_over_to_running_instance(const InstancePaths& paths);

}  // namespace quom::shell

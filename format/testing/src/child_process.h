#pragma once
// What the test-support library's child processes share (not installed): bounded waits on a child.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace tolm::format::testing {

// Waits for the child's end until `deadline`, then kills it: its exit status, -1 for a signal or a kill.
int wait_for(pid_t pid, std::chrono::steady_clock::time_point deadline);

// The first line the child writes on `output`, read until `deadline`; what it wrote before it stopped or the time
// ran out.
std::string first_line(int output, std::chrono::steady_clock::time_point deadline);

}  // namespace tolm::format::testing

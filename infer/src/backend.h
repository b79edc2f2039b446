#pragma once
// What the library's tests may see of its process-wide llama.cpp set-up.

#include <cstddef>

namespace tolm::infer {

// How many times the set-up (log routing, back-end initialisation) has run in this process: 0 before the
// first model or projector load, 1 after it, whatever the number of threads that loaded at once.
std::size_t backend_setups();

}  // namespace tolm::infer

// One pool of worker threads for every parallel loop of the program.
#pragma once

#include <functional>

namespace kelvaro::core {

// Threads a parallel loop can keep busy: one per core, at least 1.
int core_count();

// Runs body(i) for every i in [0, count) and returns when all have ended. The
// first failure is thrown again here; parts not started by then are skipped. The calling thread takes parts itself
// and the pool's helpers (one fewer than the cores, started on first use)
// take the rest, so a loop always finishes even when every helper is busy
// elsewhere, and a body may itself run a parallel loop.
void parallel_for(int count, const std::function<void(int)>& body);

}  // namespace kelvaro::core

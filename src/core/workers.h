// One pool of worker threads for every parallel loop of the program.
#pragma once

#include <cstddef>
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

// What parallel work may hold at once: most bytes, or a quarter of the
// machine's memory when that is less (most when the memory is unknown).
size_t memory_budget(size_t most);

// Bytes of decoded pictures that parallel work may hold at once: 1 GiB, or a
// quarter of the machine's memory when that is less.
size_t picture_budget();

// Like parallel_for, for work whose items each hold memory while they run
// (a decoded photo): item i starts only while the costs of the items running,
// cost(i) included, stay within budget, or when no other item is running, so
// an item larger than the budget runs alone. cost(i) is asked once, off the
// caller's lock. After a failure no further item starts.
void parallel_for_within(int count, const std::function<size_t(int)>& cost, size_t budget,
                         const std::function<void(int)>& body);

}  // namespace kelvaro::core

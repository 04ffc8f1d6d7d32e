#pragma once

#include <functional>

#include "norvane/platform/nvExport.h"

namespace nv {

// The system threads that TThread runs on. Making a system thread and ending it (its stack, its
// allocator caches) costs more than a small download takes: a thread whose work is done waits a
// while for the next work instead of ending. Each work finds its thread as a new thread is: with a
// message queue of its own, made on first use, and no last error.
namespace ThreadPool {

// Runs `work` on a waiting thread, or on a new one. `work` must not let an exception escape.
NV_EXPORT void Run(std::function<void()> work);

// Called by a work: its thread ends after it instead of waiting for more (a changed scheduling
// priority cannot always be given back).
NV_EXPORT void Retire();

}  // namespace ThreadPool

}  // namespace nv

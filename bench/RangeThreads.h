#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

// Splits bytes [0, size) into `threads` ranges of the same size (the last may be shorter) and runs
// fetch(first, last) for each on a thread of its own; true when every one returned true.
template <class TFetch>
bool FetchInThreads(long long size, int threads, TFetch fetch) {
    const long long part = (size + threads - 1) / threads;
    std::atomic<bool> failed{false};
    std::vector<std::thread> fetchers;
    for (long long first = 0; first < size; first += part) {
        const long long last = std::min(size, first + part) - 1;
        fetchers.emplace_back([&, first, last] {
            if (!fetch(first, last)) failed = true;
        });
    }
    for (std::thread& fetcher : fetchers) fetcher.join();
    return !failed;
}

// The floor for a downloader built on libcurl, for nvget_bench.sh: each of N threads fetches one
// range of URL with its own easy handle and writes what libcurl hands it straight where it
// belongs with `pwrite`, from libcurl's own buffer. No information request, no retries, no
// progress, no resume record: what libcurl allows on this machine.
//   curl_ranges URL SIZE FILE [THREADS]    (default 5 threads; exit code 0 on success)
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "RangeThreads.h"

namespace {

struct TRange {
    int fd;
    long long position;
    long long last;
};

std::size_t WriteInPlace(char* data, std::size_t size, std::size_t count, void* user) {
    auto* range = static_cast<TRange*>(user);
    const std::size_t bytes = size * count;
    if (range->position + static_cast<long long>(bytes) > range->last + 1) return 0;  // not ours
    if (::pwrite(range->fd, data, bytes, range->position) != static_cast<ssize_t>(bytes)) return 0;
    range->position += static_cast<long long>(bytes);
    return bytes;
}

// Fetches bytes [first, last] of `url` into `fd` at their own offsets; false on any failure.
bool FetchRange(const std::string& url, long long first, long long last, int fd) {
    CURL* easy = curl_easy_init();
    if (!easy) return false;
    TRange range{fd, first, last};
    const std::string bytes = std::to_string(first) + "-" + std::to_string(last);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_RANGE, bytes.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");  // loopback, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteInPlace);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &range);
    long status = 0;
    const bool ok = curl_easy_perform(easy) == CURLE_OK &&
                    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                    status == 206 && range.position == last + 1;
    curl_easy_cleanup(easy);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: curl_ranges URL SIZE FILE [THREADS]\n");
        return 2;
    }
    const std::string url = argv[1];
    const long long size = std::atoll(argv[2]);
    const int threads = argc == 5 ? std::atoi(argv[4]) : 5;
    if (size <= 0 || threads <= 0) return 2;
    const int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const bool fetched = FetchInThreads(size, threads, [&](long long first, long long last) {
        return FetchRange(url, first, last, fd);
    });
    curl_global_cleanup();
    return ::close(fd) == 0 && fetched ? 0 : 1;
}

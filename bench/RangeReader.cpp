// The yardstick for nvget_bench.sh: the least a ranged download does, with nothing of the
// downloader in it. Each of N threads asks 127.0.0.1:PORT for one range of PATH, reads it with
// blocking 128 KiB `recv` calls and writes each read where it belongs with `pwrite`. No
// retries, no progress, no resume record: what the machine and the server allow.
//   range_reader PORT PATH SIZE FILE [THREADS]    (default 5 threads; exit code 0 on success)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RangeThreads.h"

namespace {

constexpr std::size_t kReadSize = 128 * 1024;

// Reads bytes [first, last] of `path` into `fd` at their own offsets; false on any failure.
bool ReadRange(int port, const std::string& path, long long first, long long last, int fd) {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(first) +
        "-" + std::to_string(last) + "\r\nConnection: close\r\n\r\n";
    bool ok = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(sock, request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size());
    std::vector<char> buffer(kReadSize);
    std::size_t held = 0;
    bool inHeaders = true;
    long long position = first;
    while (ok && position <= last) {
        const ssize_t got = ::recv(sock, buffer.data() + held, buffer.size() - held, 0);
        ok = got > 0;
        if (!ok) break;
        held += static_cast<std::size_t>(got);
        if (inHeaders) {
            const char* end =
                static_cast<const char*>(::memmem(buffer.data(), held, "\r\n\r\n", 4));
            if (!end) {
                ok = held < buffer.size();
                continue;
            }
            ok = held > 12 && std::memcmp(buffer.data() + 8, " 206 ", 5) == 0;
            const std::size_t headerSize = static_cast<std::size_t>(end + 4 - buffer.data());
            std::memmove(buffer.data(), buffer.data() + headerSize, held - headerSize);
            held -= headerSize;
            inHeaders = false;
        }
        const std::size_t ours = static_cast<std::size_t>(
            std::min<long long>(static_cast<long long>(held), last + 1 - position));
        if (ours > 0)
            ok = ok && ::pwrite(fd, buffer.data(), ours, position) == static_cast<ssize_t>(ours);
        position += static_cast<long long>(ours);
        held = 0;
    }
    ::close(sock);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: range_reader PORT PATH SIZE FILE [THREADS]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string path = argv[2];
    const long long size = std::atoll(argv[3]);
    const int threads = argc == 6 ? std::atoi(argv[5]) : 5;
    if (port <= 0 || size <= 0 || threads <= 0) return 2;
    const int fd = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    const bool read = FetchInThreads(size, threads, [&](long long first, long long last) {
        return ReadRange(port, path, first, last, fd);
    });
    return ::close(fd) == 0 && read ? 0 : 1;
}

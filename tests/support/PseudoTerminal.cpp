/*
 * Starts a child process on a new pseudo-terminal and gathers what it writes into one growing
 * string. Output advances only while ReadUntil or Wait runs, since both pull it through ReadSome.
 * Wait drains to the end, reaps the child and forgets its pid, so the destructor then has nothing
 * left to kill. The two free functions turn such raw output into the final screen lines or the
 * successive drawings of a line.
 */
#include "support/PseudoTerminal.h"

#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>

extern char** environ;

namespace nv::test {

namespace {

constexpr const char* kClearToEnd = "\x1b[K";

}  // namespace

PseudoTerminal::PseudoTerminal(std::vector<std::string> arguments, int columns) {
    std::vector<char*> argv;
    // The pointers lead into the constructor's own copy of the arguments, which outlives the
    // execve below.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("no pseudo-terminal");
    if (pid_ == 0) {
        execve(argv[0], argv.data(), environ);
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
}

PseudoTerminal::~PseudoTerminal() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

bool PseudoTerminal::ReadSome() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;  // EIO: the program and everything it started have closed the terminal
    }
}

bool PseudoTerminal::ReadUntil(const std::string& text, std::size_t from) {
    // Searches before it reads, so text already received returns at once without blocking.
    while (output_.find(text, from) == std::string::npos)
        if (!ReadSome()) return false;
    return true;
}

void PseudoTerminal::Type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type on the pseudo-terminal");
}

void PseudoTerminal::Resize(int columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
}

int PseudoTerminal::Wait() {
    // Draining comes first: a child blocked on a full terminal buffer would never exit.
    while (ReadSome()) {}
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> ScreenLines(const std::string& output) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t column = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.push_back(line);
            line.clear();
            column = 0;
        } else if (output.compare(i, 3, kClearToEnd) == 0) {
            // The column never passes the line's length, so this only cuts: "abc\rX" shows "Xbc",
            // and with the erasure after it "X".
            line.resize(column);
            i += 2;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> Draws(const std::string& output) {
    std::vector<std::string> draws;
    std::string draw;
    // Runs one step past the end to store the last piece; "a\rb" gives "a" and "b".
    for (std::size_t i = 0; i <= output.size(); ++i) {
        if (i == output.size() || output[i] == '\r' || output[i] == '\n') {
            if (!draw.empty()) draws.push_back(draw);
            draw.clear();
        } else if (output.compare(i, 3, kClearToEnd) == 0) {
            i += 2;
        } else {
            draw += output[i];
        }
    }
    return draws;
}

}  // namespace nv::test

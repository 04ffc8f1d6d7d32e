#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nv::test {

// A program run on a pseudo-terminal of a given width, as on a user's terminal: its standard
// input, output and error are the terminal, and its output is kept as the terminal got it.
class PseudoTerminal {
public:
    PseudoTerminal(std::vector<std::string> arguments, int columns);  // raises std::runtime_error
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Reads the output until `text` has come after the `from`th character, or the program has
    // ended; true when it came.
    bool ReadUntil(const std::string& text, std::size_t from = 0);
    // Writes `keys` as typed on the terminal: "\x03" (Ctrl-C) interrupts the program.
    void Type(const std::string& keys);
    // Sets the terminal's width, which sends the program SIGWINCH.
    void Resize(int columns);
    // Reads the output to its end; the program's exit code.
    int Wait();
    const std::string& Output() const { return output_; }

private:
    bool ReadSome();

    int master_ = -1;
    pid_t pid_ = -1;
    std::string output_;
};

// What a terminal shows of some output: its lines, with carriage returns and erasures to the
// line's end applied.
std::vector<std::string> ScreenLines(const std::string& output);

// The pieces of some output written from the start of a line (after a carriage return or a line
// feed), without the erasures to the line's end: the lines a progress display drew one by one.
std::vector<std::string> Draws(const std::string& output);

}  // namespace nv::test

#include "tools/nvCommandLine.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "norvane/platform/Dispatcher.h"
#include "norvane/platform/Event.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/Hex.h"
#include "norvane/transfer/nvWinInetErrors.h"

namespace nv {

namespace {

std::atomic<bool> interrupted{false};
void (*interruptAction)() = nullptr;

void OnSignal(int) {
    interrupted = true;
    if (interruptAction) interruptAction();
}

}  // namespace

void InstallInterruptHandlers(void (*onInterrupt)()) {
    // Stored before the handlers are installed, so that the first signal already finds it.
    interruptAction = onInterrupt;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() { return interrupted; }

void RunQueueUntil(const std::function<bool()>& done, const std::function<void()>& stop) {
    auto queue = TDispatcher::Current();
    // Nothing sets this event: the wait's 50 ms limit is what brings the loop back to look at the
    // flag and at done.
    TEvent never(true, false);
    TEvent* events[] = {&never};
    bool stopping = false;
    while (!done()) {
        queue->WaitFor(events, 50, true);
        if (interrupted && !stopping) {
            stopping = true;
            stop();
        }
    }
}

std::string Printable(const std::string& text) {
    std::string shown;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8, pass unchanged instead of comparing as
    // negative. Byte 0x1B becomes \x1b.
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            shown += "\\x";
            AppendHexByte(shown, c, THexCase::Lower);
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string RetryLine(int attempt, int tryCount, int pauseMs, const std::string& reason) {
    const std::string pause =
        pauseMs % 1000 == 0 ? Format("%d s", pauseMs / 1000) : Format("%.1f s", pauseMs / 1000.0);
    return Format("retrying (%d/%d) in %s: %s", attempt, tryCount, pause.c_str(),
                  Printable(reason).c_str());
}

int ExitCodeOf(int errorCode) {
    switch (errorCode) {
        case ERROR_INTERNET_DECODING_FAILED:
        case ERROR_HTTP_RANGE_IGNORED:
        case ERROR_HTTP_RESOURCE_CHANGED:
        case ERROR_HTTP_ENCODING_REFUSED:
            return kExitVerificationFailed;
        case ERROR_INTERNET_INVALID_URL:
        case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
            return kExitFailed;
        case 0:
            return kExitFileError;  // the download's own errors: its file and folder
        default:
            return kExitNetworkError;
    }
}

std::string Password(const char* variable, const std::string& user) {
    if (const char* value = std::getenv(variable)) return value;
    if (!isatty(STDIN_FILENO)) return "";
    std::fprintf(stderr, "Password for %s: ", user.c_str());
    termios saved{};
    tcgetattr(STDIN_FILENO, &saved);
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    std::string password;
    std::getline(std::cin, password);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputc('\n', stderr);
    return password;
}

bool ParseCertificateProblems(const std::string& list, TnvCertificateVerifyFlags& flags) {
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        const std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (word == "date") flags.Include(cfIgnoreDateInvalid);
        else if (word == "name") flags.Include(cfIgnoreCommonNameInvalid);
        else if (word == "authority") flags.Include(cfIgnoreUnknownAuthority);
        else if (word == "revocation") flags.Include(cfIgnoreRevocation);
        else if (word == "usage") flags.Include(cfIgnoreWrongUsage);
        else return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool ParseTimeOut(const std::string& text, int& milliseconds, std::string& error) {
    constexpr double kDay = 86400000;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const std::string unit = end;
    double factor = 0;
    if (unit == "ms") factor = 1;
    else if (unit == "s") factor = 1000;
    else if (unit == "m") factor = 60000;
    else if (unit.empty()) factor = 1;
    if (end == text.c_str() || factor == 0 || !(value * factor >= 1) || value * factor > kDay ||
        !std::isdigit(static_cast<unsigned char>(text[0]))) {
        error = Format("bad time-out '%s': give a number with a unit, as 30s, 500ms or 2m", text.c_str());
        return false;
    }
    if (unit.empty() && value < 100) {
        error = Format("a time-out of %s ms is taken for a slip: write %ss for seconds, or %sms", text.c_str(),
                       text.c_str(), text.c_str());
        return false;
    }
    milliseconds = static_cast<int>(value * factor);
    return true;
}

bool ParseRate(const std::string& text, std::int64_t& bytesPerSecond) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const std::string unit = end;
    double factor = 0;
    if (unit.empty())
        factor = 1;
    else if (unit == "k" || unit == "K")
        factor = 1024;
    else if (unit == "m" || unit == "M")
        factor = 1024.0 * 1024;
    else if (unit == "g" || unit == "G")
        factor = 1024.0 * 1024 * 1024;
    const double rate = value * factor;
    if (end == text.c_str() || factor == 0 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !(rate >= 1024) || rate > 1e15)
        return false;
    bytesPerSecond = static_cast<std::int64_t>(rate);
    return true;
}

bool TrustCertificatesOf(const std::string& file) {
    std::ifstream in(file);
    if (!in || in.peek() == std::ifstream::traits_type::eof()) return false;  // a folder reads nothing
    return setenv("SSL_CERT_FILE", file.c_str(), 1) == 0;
}

std::string WithoutPassword(const std::string& url) {
    const auto scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t hostEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
    const auto at = url.rfind('@', hostEnd - 1);
    if (at == std::string::npos || at < hostStart) return url;
    const auto colon = url.find(':', hostStart);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon) + url.substr(at);
}

}  // namespace nv

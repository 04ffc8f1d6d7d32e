#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "norvane/transfer/nvCertificate.h"

namespace nv {

// Exit codes shared by the command-line programs.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFileError = 3;
constexpr int kExitNetworkError = 4;
constexpr int kExitVerificationFailed = 5;
constexpr int kExitUpdatesAvailable = 10;
constexpr int kExitInterrupted = 130;

// SIGINT and SIGTERM set the flag returned by Interrupted() (and run onInterrupt, which must be
// async-signal-safe, when given); SIGPIPE is ignored.
void InstallInterruptHandlers(void (*onInterrupt)() = nullptr);
bool Interrupted();

// Runs the calling thread's queue (the events of the transfer threads) until done holds. On the
// first interrupt stop runs once, and the loop goes on until the stopped work has ended.
void RunQueueUntil(const std::function<bool()>& done, const std::function<void()>& stop);

// Text from the server or the network as it may be shown on a terminal: control characters are
// written as \xNN, so that none of them reaches the terminal.
std::string Printable(const std::string& text);

// A password from the environment variable, else asked for on the terminal without echo (empty
// without a terminal).
std::string Password(const char* variable, const std::string& user);

// The URL as it may be shown or stored: without the password of its user part.
std::string WithoutPassword(const std::string& url);

// The line a program shows when a transfer tries again: "retrying (2/5) in 1 s: <reason>", the
// reason as Printable makes it.
std::string RetryLine(int attempt, int tryCount, int pauseMs, const std::string& reason);

// Adds to `flags` the certificate problems a comma-separated list of date, name, authority,
// revocation and usage names; false for a word that is none of them.
bool ParseCertificateProblems(const std::string& list, TnvCertificateVerifyFlags& flags);

// A time-out as the command line gives it: "30s", "500ms", "2m", or a bare number of
// milliseconds, at most a day. A bare number under 100 is refused as a slip ("-T 30" meant
// seconds). Otherwise `error` says what is wrong.
bool ParseTimeOut(const std::string& text, int& milliseconds, std::string& error);

// A rate as the command line gives it: bytes a second, "500k", "2M" or "1G" (steps of 1024),
// from 1 KiB a second on. False for anything else.
bool ParseRate(const std::string& text, std::int64_t& bytesPerSecond);

// Makes the certificates of the PEM file the trusted ones instead of the system's, as
// SSL_CERT_FILE does: the connections read them from there, once, at the first. False when the
// file cannot be read.
bool TrustCertificatesOf(const std::string& file);

// What a transfer failure's code says about its cause, as an exit code.
int ExitCodeOf(int errorCode);

}  // namespace nv

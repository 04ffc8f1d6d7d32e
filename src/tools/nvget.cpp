// nvget: downloads one URL with several threads, resumable after any interruption.
#include <getopt.h>
#include <malloc.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "norvane/download/nvDownLoader.h"
#include "norvane/platform/Clock.h"
#include "norvane/platform/Dispatcher.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "tools/nvCommandLine.h"
#include "tools/nvFailureText.h"
#include "tools/nvgetProgress.h"
#include "tools/nvgetResume.h"
#include "tools/nvTraceLines.h"
#include "tools/nvUrlFileName.h"
#include "tools/nvVersion.h"
#include "norvane/http/nvUtils.h"
#include "norvane/transfer/nvTransferDefaults.h"
#include "norvane/transfer/nvUrlParser.h"
#include "norvane/transfer/nvWinInetErrors.h"

namespace {

using namespace nv;

const char* const kUsage =
    "Usage: nvget [options] URL...\n"
    "Downloads each URL (http, https or ftp) in turn with several threads. An interrupted download\n"
    "resumes where it stopped when the same command runs again.\n"
    "\n"
    "  -o, --output FILE         write to FILE (a file, not a folder); -: to standard output, with\n"
    "                            one thread and without resuming\n"
    "  -d, --directory DIR       write into DIR, named after the URL or the server (default: .)\n"
    "  -i, --input-file FILE     also download the URLs of FILE, one a line (# starts a comment;\n"
    "                            -: standard input)\n"
    "  -n, --threads N           threads per file, 1..10 (default 5)\n"
    "  -b, --batch-size BYTES    bytes per read (default 131072)\n"
    "  -t, --tries N             attempts per thread (default 5)\n"
    "  -T, --timeout TIME        time-out of each network call: 30s, 500ms, 2m; a bare number is\n"
    "                            in ms, 100 at least (default 30s)\n"
    "  -r, --reconnect-after MS  pause between attempts in ms (default 2000)\n"
    "      --limit-rate RATE     at most RATE bytes a second for each download, shared by its\n"
    "                            connections: 500k, 2M\n"
    "  -x, --proxy HOST:PORT     HTTP proxy for http and https\n"
    "      --proxy-user USER     proxy user; the password comes from NVGET_PROXY_PASSWORD\n"
    "      --no-proxy HOSTS      hosts (blank separated, * a wildcard) reached without the proxy,\n"
    "                            of -x or of the environment\n"
    "  -u, --user USER           server user; the password comes from NVGET_PASSWORD or a prompt\n"
    "      --netrc               the user and password for a server from ~/.netrc\n"
    "      --cacert FILE         trust the certificates of FILE (PEM) instead of the system's\n"
    "      --ignore-cert LIST    accept these certificate problems: date,name,authority,revocation,usage\n"
    "      --no-compression      do not ask for compressed content\n"
    "      --passive             passive FTP\n"
    "      --overwrite           let a name from the URL or the server replace an existing file\n"
    "  -q, --quiet               no progress output\n"
    "  -v, --verbose             the requests and answers' headers (credentials masked), and\n"
    "                            failures as the transfer reported them, with its codes\n"
    "  -h, --help                this text\n"
    "      --version             the version, and those of libcurl and OpenSSL\n"
    "\n"
    "Without -x the proxy comes from the environment: http_proxy, https_proxy or all_proxy\n"
    "(HTTPS_PROXY and ALL_PROXY too), as http://HOST:PORT; no_proxy (or NO_PROXY) lists the\n"
    "hosts and domains reached without it, as --no-proxy does.\n"
    "\n"
    "The data goes to FILE.nvpart and replaces FILE only when complete; FILE.nvget keeps what an\n"
    "interrupted download has done. Several URLs end with a summary line, and the exit code of\n"
    "the first that failed. Exit codes: 0 done, 1 failed, 2 bad usage, 3 file error, 4 network or\n"
    "server error, 5 verification failed, 130 interrupted.\n";

// The item, for a signal that arrives while the main thread is busy in it (decoding).
std::atomic<TnvInternetItem*> running{nullptr};
// Wakes the main thread's wait at once: setting it is a counter and a write, safe in a handler.
TEvent* interruption = nullptr;

// Runs in the signal handler, after the interrupt is noted.
void OnInterrupt() {
    if (TnvInternetItem* item = running.load()) item->RequestStop();
    if (interruption) interruption->SetEvent();
}

// A new empty file in the temporary folder, for data that goes to standard output once complete;
// empty when none can be made.
std::string NewTemporaryFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = AddTrailingBackslash(folder && *folder ? folder : "/tmp") + "nvget-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return "";
    ::close(fd);
    return path;
}

// Copies the file to `out`; false when it cannot be read or written whole.
bool CopyFileTo(const std::string& path, std::FILE* out) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    char buffer[64 * 1024];
    bool copied = true;
    for (std::size_t n; copied && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        copied = std::fwrite(buffer, 1, n, out) == n;
    copied = copied && !std::ferror(in) && std::fflush(out) == 0;
    std::fclose(in);
    return copied;
}

// Whether `path` is a symbolic link: the partial file and the record are never written through one.
bool IsLink(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

struct Options {
    std::vector<std::string> urls;
    std::string output, directory = ".", inputFile;
    std::int64_t limitRate = 0;  // bytes a second, 0: none
    bool netrc = false;
    int threads = 5, batchSize = 128 * 1024, tries = 5, timeOut = 30000, reconnectAfter = 2000;
    std::string proxy, proxyUser, noProxy, user, caCert;
    TnvCertificateVerifyFlags certificateFlags;
    bool compression = true, passive = false, quiet = false, overwrite = false, verbose = false;
};

bool ParseNumber(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < low || number > high) return false;
    value = static_cast<int>(number);
    return true;
}

// Parses the command line; returns an exit code when the program must end now.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    enum {
        kProxyUser = 1000,
        kNoProxy,
        kIgnoreCert,
        kNoCompression,
        kPassive,
        kOverwrite,
        kVersion,
        kCaCert,
        kLimitRate,
        kNetrc
    };
    const option longOptions[] = {{"output", required_argument, nullptr, 'o'},
                                  {"directory", required_argument, nullptr, 'd'},
                                  {"threads", required_argument, nullptr, 'n'},
                                  {"batch-size", required_argument, nullptr, 'b'},
                                  {"tries", required_argument, nullptr, 't'},
                                  {"timeout", required_argument, nullptr, 'T'},
                                  {"reconnect-after", required_argument, nullptr, 'r'},
                                  {"proxy", required_argument, nullptr, 'x'},
                                  {"proxy-user", required_argument, nullptr, kProxyUser},
                                  {"no-proxy", required_argument, nullptr, kNoProxy},
                                  {"user", required_argument, nullptr, 'u'},
                                  {"ignore-cert", required_argument, nullptr, kIgnoreCert},
                                  {"no-compression", no_argument, nullptr, kNoCompression},
                                  {"passive", no_argument, nullptr, kPassive},
                                  {"overwrite", no_argument, nullptr, kOverwrite},
                                  {"quiet", no_argument, nullptr, 'q'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {"verbose", no_argument, nullptr, 'v'},
                                  {"version", no_argument, nullptr, kVersion},
                                  {"cacert", required_argument, nullptr, kCaCert},
                                  {"input-file", required_argument, nullptr, 'i'},
                                  {"limit-rate", required_argument, nullptr, kLimitRate},
                                  {"netrc", no_argument, nullptr, kNetrc},
                                  {nullptr, 0, nullptr, 0}};
    auto bad = [](const std::string& message) {
        std::fprintf(stderr, "nvget: %s\n%s", message.c_str(), "Try 'nvget --help'.\n");
        return kExitUsage;
    };
    opterr = 0;
    for (int c;
         (c = getopt_long(argc, argv, "o:d:i:n:b:t:T:r:x:u:qvh", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'o': options.output = optarg; break;
            case 'd': options.directory = optarg; break;
            case 'i': options.inputFile = optarg; break;
            case kLimitRate:
                if (!ParseRate(optarg, options.limitRate)) return bad("bad rate: give bytes a second, as 500k or 2M");
                break;
            case kNetrc: options.netrc = true; break;
            case 'n': if (!ParseNumber(optarg, 1, 10, options.threads)) return bad("threads must be 1 to 10"); break;
            case 'b': if (!ParseNumber(optarg, 1024, 64 << 20, options.batchSize)) return bad("bad batch size"); break;
            case 't': if (!ParseNumber(optarg, 1, 1000, options.tries)) return bad("bad number of tries"); break;
            case 'T': {
                std::string error;
                if (!ParseTimeOut(optarg, options.timeOut, error)) return bad(error);
                break;
            }
            case 'r': if (!ParseNumber(optarg, 0, 86400000, options.reconnectAfter)) return bad("bad pause"); break;
            case 'x': options.proxy = optarg; break;
            case kProxyUser: options.proxyUser = optarg; break;
            case kNoProxy: options.noProxy = optarg; break;
            case 'u': options.user = optarg; break;
            case kIgnoreCert:
                if (!ParseCertificateProblems(optarg, options.certificateFlags)) return bad("unknown certificate problem");
                break;
            case kCaCert: options.caCert = optarg; break;
            case kNoCompression: options.compression = false; break;
            case kPassive: options.passive = true; break;
            case kOverwrite: options.overwrite = true; break;
            case 'q': options.quiet = true; break;
            case 'v': options.verbose = true; break;
            case 'h': std::fputs(kUsage, stdout); return kExitDone;
            case kVersion: std::fputs(VersionText("nvget").c_str(), stdout); return kExitDone;
            default: return bad(Format("unknown or incomplete option '%s'", argv[optind - 1]));
        }
    }
    options.urls.assign(argv + optind, argv + argc);
    if (options.urls.empty() && options.inputFile.empty()) return bad("give a URL");
    if (options.output == "-") options.threads = 1;  // the data in order, in one part
    return std::nullopt;
}

void Configure(TnvDownLoader& loader, const Options& options) {
    loader.SetThreadCount(options.threads);
    loader.SetBatchSize(options.batchSize);
    loader.SetTryCount(options.tries);
    loader.SetTimeOut(options.timeOut);
    loader.SetReconnectAfter(options.reconnectAfter > 0 ? options.reconnectAfter : 1);
    loader.SetAllowCompression(options.compression);
    loader.SetPassiveFTPMode(options.passive);
    loader.SetCertificateFlags(options.certificateFlags);
    loader.SetInternetAgent(UserAgent("nvget"));
    if (!options.proxy.empty()) {
        const auto colon = options.proxy.rfind(':');
        auto& proxy = loader.HttpProxySettings();
        proxy.SetServer(colon == std::string::npos ? options.proxy : options.proxy.substr(0, colon));
        if (colon != std::string::npos) proxy.SetPort(std::atoi(options.proxy.c_str() + colon + 1));
        if (!options.proxyUser.empty()) {
            proxy.SetUserName(options.proxyUser);
            proxy.SetPassword(Password("NVGET_PROXY_PASSWORD", options.proxyUser));
        }
    }
    // For the proxy of -x and for one from the environment alike.
    loader.ProxyBypass().SetText(options.noProxy);
}

// Runs this thread's queue (the transfer's events) until the loader completes a run, stopping
// it once on an interrupt. Both wake the wait at once; `tick`, when given, runs every 100 ms,
// after the progress queued without a wake-up of its own, which the wait runs as it ends.
void RunUntilCompleted(TnvDownLoader& loader, TEvent& completed, TEvent& interrupt,
                       const std::function<void()>& tick = {}) {
    auto queue = TDispatcher::Current();
    TEvent* events[] = {&completed, &interrupt};
    for (;;) {
        const int woken = queue->WaitFor(events, tick ? 100 : INFINITE, true);
        if (woken == 0) return;
        if (woken == 1)
            loader.Stop();
        else
            tick();
    }
}

// Downloads one URL; returns its exit code.
int DownloadOne(const Options& options, const std::string& url, TTraceLines& trace) {
    TnvDownLoader loader;
    running = &loader.Item();
    TEvent interrupt(false, false);
    interruption = &interrupt;
    struct Forget {
        ~Forget() {
            interruption = nullptr;
            running = nullptr;
        }
    } forget;  // before the loader and the event go
    if (Interrupted()) interrupt.SetEvent();
    Configure(loader, options);
    TProgressDisplay progress(stderr, options.quiet);
    const auto showTrace = [&] {
        for (const auto& line : trace.Take()) progress.Note(line);
    };
    std::string failure;
    int failureCode = 0;
    // The last error ends the run with one line; -v shows each as the transfer reported it.
    loader.OnError = [&](TnvSingleInternetControl&, const std::string& text, int code) {
        failure = text;
        failureCode = code;
        if (options.verbose) progress.Note(Format("nvget: %s (code %d)", Printable(text).c_str(), code));
    };
    loader.OnRetry = [&](TnvSingleInternetControl&, int attempt, int tryCount, int pauseMs,
                         const std::string& text, int code) {
        progress.Note("nvget: " +
                      RetryLine(attempt, tryCount, pauseMs, FailureText(text, code, options.verbose, true)));
    };
    TEvent completed(false, false);
    loader.OnProcessCompleted = [&](TnvSingleInternetControl&) { completed.SetEvent(); };
    const std::string shownUrl = Printable(WithoutPassword(url));
    const auto fail = [&](int code, const std::string& message) {
        showTrace();
        progress.Finish();
        std::fprintf(stderr, "nvget: %s\n", message.c_str());
        return Interrupted() ? kExitInterrupted : code;
    };

    // The target: named by the user (and so theirs to overwrite), or from the URL or the server,
    // which never replaces a file unless --overwrite says so.
    // Standard output gets the data once it is complete, from a file of nvget's own that no later
    // run resumes.
    const bool toStandardOutput = options.output == "-";
    std::string target = toStandardOutput ? NewTemporaryFile() : options.output;
    if (toStandardOutput && target.empty())
        return fail(kExitFileError, "cannot create a temporary file for standard output");
    struct RemoveTemporary {
        const std::string path;
        ~RemoveTemporary() {
            if (!path.empty()) DeleteFile(path);
        }
    } removeTemporary{toStandardOutput ? target : ""};
    if (target.empty()) loader.SetLocalFolder(options.directory);
    loader.SetURL(url);
    // The URL sets the credentials from its user part, empty ones included: those given apart
    // come after it.
    if (!options.user.empty()) {
        loader.SetUserName(options.user);
        loader.SetPassword(Password("NVGET_PASSWORD", options.user));
    } else if (!loader.UserName().empty() && loader.Password().empty()) {
        loader.SetPassword(Password("NVGET_PASSWORD", loader.UserName()));
    }
    if (target.empty()) {
        if (loader.LocalFile().empty() || loader.LocalFile().back() == '/') {
            loader.GetResourceInfo(true);
            RunUntilCompleted(loader, completed, interrupt, showTrace);
            if (Interrupted()) return fail(kExitInterrupted, "interrupted");
        }
        // The server's name, else the URL's: the loader takes that only from a URL without a query
        // or a fragment, and with its %XX as they are.
        target = loader.LocalFile();
        if (target.empty() || target.back() == '/' ||
            ExtractFileName(target) == LastUrlSegment(url)) {
            const std::string fromUrl = FileNameFromUrl(url);
            target = AddTrailingBackslash(options.directory) + (fromUrl.empty() ? "index.html" : fromUrl);
        }
        const std::string name = ExtractFileName(target);
        if (name.empty() || name[0] == '.')
            return fail(kExitFileError, Format("refusing the hidden file name \"%s\" from %s; name the file with -o",
                                          Printable(name).c_str(), shownUrl.c_str()));
        if (!options.overwrite && EntryExists(target)) target = GetUniqueFileName(target);
    }
    const bool replaces = !options.output.empty() || options.overwrite;

    // The data goes to a partial file beside the target, which it replaces only when complete:
    // the one an earlier run made, or one made now that nothing else holds.
    TResumeRecord record(target);
    if (IsLink(record.Path()))
        return fail(kExitFileError, Format("refusing to write through the symbolic link %s",
                                           Printable(record.Path()).c_str()));
    if (!ForceFileFolders(record.Path()))
        return fail(kExitFileError,
                    Format("cannot create the folder of %s", Printable(target).c_str()));
    const std::string recordUrl = WithoutPassword(url);
    TnvResourceStateList saved;
    if (!record.Load(recordUrl, saved)) {
        try {
            record.CreateDataFile();
        } catch (const Exception& error) {
            return fail(kExitFileError, Printable(error.what()));
        }
    }
    const std::string partial = record.DataPath();
    loader.SetLocalFile(partial);
    if (saved.Count() > 0) loader.ResourceState().Assign(&saved);

    // The progress is looked at every tick instead of with every batch, so that the transfer never
    // waits for this thread. The record is saved about once a second, so that even a killed
    // process resumes close to where it was; a download done within its first second is spared
    // the synced write (about a millisecond) and leaves any earlier record as it was.
    TnvResourceStateList& parts = loader.ResourceState();
    const std::int64_t kept = parts.BytesProceed();
    bool restarted = false;
    bool started = false;
    loader.OnResourceChanged = [&](TnvSingleInternetControl&) {
        restarted = true;
        progress.Note("nvget: the remote file changed; downloading it again from the start");
    };
    const auto show = [&] {
        // Said only once the server has confirmed that the kept data is still good.
        if (!started && !restarted && parts.BytesProceed() > kept) {
            started = true;
            if (kept > 0)
                progress.Note(Format("nvget: resuming %s (%lld bytes kept)", Printable(target).c_str(),
                                     static_cast<long long>(kept)));
        }
        parts.UpdateSpeed();
        progress.Update(parts.BytesProceed(), parts.ResourceSize(), parts.Speed());
    };
    std::int64_t lastSaved = QueryPerformanceCounter() / 1000000;
    std::int64_t savedBytes = kept;
    const auto tick = [&] {
        showTrace();
        show();
        const std::int64_t now = QueryPerformanceCounter() / 1000000;
        if (now - lastSaved < 1000 || parts.BytesProceed() == savedBytes) return;
        lastSaved = now;
        try {
            record.Save(recordUrl, parts);
            savedBytes = parts.BytesProceed();
        } catch (const Exception&) {
            // The next save tries again; the download itself goes on.
        }
    };

    try {
        loader.Start(true);
    } catch (const Exception& error) {
        return fail(kExitFailed, Printable(error.what()));
    }
    RunUntilCompleted(loader, completed, interrupt, tick);
    showTrace();
    show();
    progress.Finish();

    const TnvProcessStatus status = loader.ResourceState().Status();
    if (status == psSuccess && !Interrupted()) {
        // A name the user did not give replaces nothing, not even a link that came meanwhile.
        if (!(replaces ? RenameFile(partial, target) : RenameFileWithoutReplacing(partial, target)))
            return fail(
                kExitFileError,
                Format("cannot save %s (the data stays in %s): %s", Printable(target).c_str(),
                       Printable(partial).c_str(), SysErrorMessage(errno).c_str()));
        record.Remove();
        if (toStandardOutput) {
            if (!CopyFileTo(target, stdout))
                return fail(kExitFileError, Format("cannot write to standard output: %s", SysErrorMessage(errno).c_str()));
            return kExitDone;
        }
        if (!options.quiet) std::fprintf(stderr, "nvget: saved %s\n", Printable(target).c_str());
        return kExitDone;
    }
    bool resumable = false;
    if (loader.ResourceState().BytesProceed() > 0 && FileExists(partial) && !toStandardOutput) {
        try {
            record.Save(recordUrl, loader.ResourceState());
            resumable = true;
        } catch (const Exception& error) {
            std::fprintf(stderr, "nvget: %s\n", Printable(error.what()).c_str());
        }
    } else {
        // Nothing worth keeping: no file is left behind.
        DeleteFile(partial);
        record.Remove();
    }
    std::string said = Interrupted()     ? "interrupted"
                       : failure.empty() ? "failed: " + shownUrl
                                         : "failed: " + FailureText(failure, failureCode, options.verbose, true);
    if (resumable) said += "; run the same command again to resume";
    return fail(Interrupted() ? kExitInterrupted : failure.empty() ? kExitFailed : ExitCodeOf(failureCode), said);
}

// The URLs of the list file, one a line; blank lines and those that start with # are left out.
// False when the file cannot be read.
bool ReadUrlList(const std::string& file, std::vector<std::string>& urls) {
    std::ifstream stream;
    if (file != "-") {
        if (DirectoryExists(file)) return false;
        stream.open(file);
        if (!stream) return false;
    }
    std::istream& in = file == "-" ? std::cin : stream;
    for (std::string line; std::getline(in, line);) {
        line = Trim(line);
        if (!line.empty() && line[0] != '#') urls.push_back(line);
    }
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    // Every transfer thread would otherwise get a malloc arena of its own; the program allocates
    // little per thread, and two arenas keep its memory flat in the thread count.
    mallopt(M_ARENA_MAX, 2);
    Options options;
    if (const auto exitCode = ParseOptions(argc, argv, options)) return *exitCode;
    if (!options.inputFile.empty() && !ReadUrlList(options.inputFile, options.urls)) {
        std::fprintf(stderr, "nvget: cannot read the list of URLs %s\n",
                     Printable(options.inputFile).c_str());
        return kExitFileError;
    }
    // Every URL is checked before the first download, so that a slip in the list costs nothing.
    for (const auto& url : options.urls) {
        TnvUrlParser check;
        if (check.Parse(url).empty()) {
            std::fprintf(stderr, "nvget: not a URL: %s\n", Printable(WithoutPassword(url)).c_str());
            return kExitUsage;
        }
    }
    if (options.urls.empty()) {
        std::fprintf(stderr, "nvget: no URL in %s\n", Printable(options.inputFile).c_str());
        return kExitUsage;
    }
    if (options.urls.size() > 1 && !options.output.empty() && options.output != "-") {
        std::fprintf(
            stderr,
            "nvget: -o names one file: give one URL, or a folder with -d\nTry 'nvget --help'.\n");
        return kExitUsage;
    }
    if (!options.caCert.empty() && !TrustCertificatesOf(options.caCert)) {
        std::fprintf(stderr, "nvget: cannot read the certificate file %s\n",
                     Printable(options.caCert).c_str());
        return kExitFileError;
    }
    if (options.output != "-" && !options.output.empty() && DirectoryExists(options.output)) {
        std::fprintf(stderr, "nvget: %s is a folder: give a file with -o, or the folder with -d\n",
                     Printable(options.output).c_str());
        return kExitFileError;
    }
    // Outlives the transfers, which end before the program does.
    static TTraceLines trace;
    TTransferDefaults defaults;
    if (options.verbose && !options.quiet) defaults.trace = trace.Collector();
    // Shared by the connections of the one download that runs at a time.
    defaults.maxReceiveBytesPerSecond = options.limitRate;
    defaults.netrc = options.netrc;
    SetTransferDefaults(std::move(defaults));
    InstallInterruptHandlers(OnInterrupt);

    int exitCode = kExitDone;
    std::size_t done = 0, failed = 0;
    for (const auto& url : options.urls) {
        const int code = DownloadOne(options, url, trace);
        ++(code == kExitDone ? done : failed);
        if (code != kExitDone && exitCode == kExitDone) exitCode = code;
        if (Interrupted()) return kExitInterrupted;
    }
    if (options.urls.size() > 1)
        std::fprintf(stderr, "nvget: %zu of %zu downloads done, %zu failed\n", done,
                     options.urls.size(), failed);
    return exitCode;
}

// nvgrab: mirrors a web site into a folder for offline reading.
#include <getopt.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "norvane/download/nvMultiDownLoader.h"
#include "norvane/http/nvUtils.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "tools/nvCommandLine.h"
#include "tools/nvFailureText.h"
#include "tools/nvgetProgress.h"
#include "tools/nvTraceLines.h"
#include "tools/nvVersion.h"
#include "norvane/transfer/nvTransferDefaults.h"
#include "norvane/transfer/nvUrlParser.h"

namespace {

using namespace nv;

const char* const kUsage =
    "Usage: nvgrab URL -d DIR [options]\n"
    "Mirrors the site of URL (http or https) into DIR: the page, the pages it links to on the\n"
    "same host, level by level, and what the options below add.\n"
    "\n"
    "  -d, --directory DIR   the folder of the copy (required)\n"
    "      --depth N         link levels to follow below the start page (default 5; 0: the page only)\n"
    "      --images          also fetch images (the default when no kind is given)\n"
    "      --data            also fetch application data (archives, documents, ...)\n"
    "      --media           also fetch audio and video\n"
    "      --all             fetch every kind of content\n"
    "      --browsable       rewrite the links of the saved pages to the local copies\n"
    "      --replace         save over existing files, whether they changed or not (default: a\n"
    "                        file of an earlier run is updated when the server's copy is newer)\n"
    "  -j, --jobs N          downloads at once, 1..50 (default 5)\n"
    "  -t, --tries N         attempts per download (default 3)\n"
    "  -T, --timeout TIME    time-out of each network call: 30s, 500ms, 2m; a bare number is in\n"
    "                        ms, 100 at least (default 30s)\n"
    "      --ignore-cert LIST\n"
    "                        accept these certificate problems: date,name,authority,\n"
    "                        revocation,usage\n"
    "      --cacert FILE     trust the certificates of FILE (PEM) instead of the system's\n"
    "  -q, --quiet           no progress lines, only the summary\n"
    "  -v, --verbose         the requests and answers' headers (credentials masked), and\n"
    "                        failures as the transfer reported them, with its codes\n"
    "  -h, --help            this text\n"
    "      --version         the version, and those of libcurl and OpenSSL\n"
    "\n"
    "One line per item, then a summary. Exit codes: 0 done, 1 failed, 2 bad usage, 3 file error,\n"
    "4 network or server error, 130 interrupted.\n";

// The settings of one run, filled by ParseOptions. The numbers set here are the defaults that
// kUsage states, so a change to one needs the same change in the other; timeOut is in
// milliseconds.
struct Options {
    std::string url, directory, caCert;
    int depth = 5, jobs = 5, tries = 3, timeOut = 30000;
    TnvGrabOptions grab;
    TnvCertificateVerifyFlags acceptedProblems;
    bool quiet = false, verbose = false;
};

// Takes a decimal number only when it ends the text and lies in low..high: "12x" stops strtol at
// the x and is refused, and an empty text leaves end at its start. On failure value keeps what it
// had, so a default survives.
bool ParseNumber(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < low || number > high) return false;
    value = static_cast<int>(number);
    return true;
}

// Parses the command line; returns an exit code when the program must end now.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    // Numbered from 1000 so that the options without a short form cannot collide with the
    // character codes that getopt_long returns for the others.
    enum { kDepth = 1000, kImages, kData, kMedia, kAll, kBrowsable, kReplace, kVersion, kCaCert, kIgnoreCert };
    const option longOptions[] = {
        {"directory", required_argument, nullptr, 'd'}, {"depth", required_argument, nullptr, kDepth},
        {"images", no_argument, nullptr, kImages},      {"data", no_argument, nullptr, kData},
        {"media", no_argument, nullptr, kMedia},        {"all", no_argument, nullptr, kAll},
        {"browsable", no_argument, nullptr, kBrowsable}, {"replace", no_argument, nullptr, kReplace},
        {"jobs", required_argument, nullptr, 'j'},      {"tries", required_argument, nullptr, 't'},
        {"timeout", required_argument, nullptr, 'T'},   {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},            {"version", no_argument, nullptr, kVersion},
        {"cacert", required_argument, nullptr, kCaCert},  {"ignore-cert", required_argument, nullptr, kIgnoreCert},
        {nullptr, 0, nullptr, 0}};
    // Prints the reason and yields the usage exit code, so that a failed check can report and
    // leave in one return statement.
    const auto bad = [](const std::string& message) {
        std::fprintf(stderr, "nvgrab: %s\nTry 'nvgrab --help'.\n", message.c_str());
        return kExitUsage;
    };
    bool kindGiven = false;
    // Silences getopt's own messages; the default case below reports through bad instead.
    opterr = 0;
    // With no colon at the front of the short options, an unknown option and a missing argument
    // both come back as '?' and reach the default case. GNU getopt also moves the plain arguments
    // behind the options, which lets the URL stand before -d as in the usage line.
    for (int c; (c = getopt_long(argc, argv, "d:j:t:T:qvh", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'd': options.directory = optarg; break;
            case kDepth: if (!ParseNumber(optarg, 0, 1000, options.depth)) return bad("depth must be 0 to 1000"); break;
            case kImages: options.grab.Include(gaGrabImages); kindGiven = true; break;
            case kData: options.grab.Include(gaGrabData); kindGiven = true; break;
            case kMedia: options.grab.Include(gaGrabAudioVideo); kindGiven = true; break;
            case kAll: options.grab.Include(gaGrabAll); kindGiven = true; break;
            // This and --replace do not set kindGiven: they change how files are saved, not which
            // are fetched, so images stay the default beside them.
            case kBrowsable: options.grab.Include(gaMakeBrowsable); break;
            case kCaCert: options.caCert = optarg; break;
            case kIgnoreCert:
                if (!ParseCertificateProblems(optarg, options.acceptedProblems)) return bad("unknown certificate problem");
                break;
            case kReplace: options.grab.Include(gaReplaceExisting); break;
            case 'j': if (!ParseNumber(optarg, 1, 50, options.jobs)) return bad("jobs must be 1 to 50"); break;
            case 't': if (!ParseNumber(optarg, 1, 1000, options.tries)) return bad("bad number of tries"); break;
            case 'T': {
                std::string error;
                if (!ParseTimeOut(optarg, options.timeOut, error)) return bad(error);
                break;
            }
            case 'q': options.quiet = true; break;
            case 'v': options.verbose = true; break;
            // Help and version end the parsing at once, so later arguments are not checked and no
            // URL or folder is needed.
            case 'h': std::fputs(kUsage, stdout); return kExitDone;
            case kVersion: std::fputs(VersionText("nvgrab").c_str(), stdout); return kExitDone;
            default: return bad(Format("unknown or incomplete option '%s'", argv[optind - 1]));
        }
    }
    // Any explicit kind turns the default off: --data alone fetches no images unless --images is
    // given too.
    if (!kindGiven) options.grab.Include(gaGrabImages);
    // A second run over the same folder brings the copy up to date in place.
    if (!options.grab.Contains(gaReplaceExisting)) options.grab.Include(gaUpdateExisting);
    // After the loop optind is at the first plain argument, so this refuses both none and two or
    // more. It must pass before argv[optind] is used as the URL.
    if (optind != argc - 1) return bad("give exactly one URL");
    if (options.directory.empty()) return bad("give the folder of the copy with -d DIR");
    options.url = argv[optind];
    return std::nullopt;
}

// The grab with the certificate problems the user accepts, given to each item as it starts.
class CertificateAcceptingGrab : public TnvMultiDownLoader {
public:
    // Set this before Grab, since it is copied to an item when that item is about to start.
    TnvCertificateVerifyFlags AcceptedProblems;

    // The flags go in before the base class is asked, so they are in place if it lets the item
    // start. Its answer is passed on unchanged.
    bool CanStartItem(TnvInternetItem& item, bool resourceInfoOnly, bool async) override {
        item.SetCertificateFlags(AcceptedProblems);
        return TnvMultiDownLoader::CanStartItem(item, resourceInfoOnly, async);
    }
};

// What the run did, item by item.
struct Summary {
    // A finished item raises exactly one of these four counts.
    int files = 0, unchanged = 0, skipped = 0, failures = 0;
    std::int64_t bytes = 0;
    // Means something only once failures is above 0; main then turns it into the exit code.
    int firstFailureCode = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Limits glibc's malloc to two arenas, so that threads share them instead of adding more,
    // which holds memory down. It comes first because it does not take back arenas that already
    // exist.
    mallopt(M_ARENA_MAX, 2);
    Options options;
    // The test is whether a code is there, not its value: --help returns kExitDone and must still
    // end the run.
    if (const auto exitCode = ParseOptions(argc, argv, options)) return *exitCode;
    // Used only to check the URL; Grab gets the text as it was typed. The check stands before the
    // folder is made, so a mistyped URL leaves nothing on the disk.
    TnvUrlParser check;
    const std::string parsed = check.Parse(options.url);
    if (parsed.empty() || (check.Scheme() != INTERNET_SCHEME_HTTP && check.Scheme() != INTERNET_SCHEME_HTTPS)) {
        std::fprintf(stderr, "nvgrab: not an http or https URL: %s\n", Printable(options.url).c_str());
        return kExitUsage;
    }
    if (!options.caCert.empty() && !TrustCertificatesOf(options.caCert)) {
        std::fprintf(stderr, "nvgrab: cannot read the certificate file %s\n", Printable(options.caCert).c_str());
        return kExitFileError;
    }
    if (!ForceFolders(options.directory)) {
        std::fprintf(stderr, "nvgrab: cannot create the folder %s\n", Printable(options.directory).c_str());
        return kExitFileError;
    }
    // Quiet wins over verbose: with both given there is no trace, and the failure and retry lines
    // that verbose would change are not printed either.
    if (options.verbose && !options.quiet) {
        TTransferDefaults defaults;
        // A line is one write, which the item lines written meanwhile never split.
        defaults.trace = [](TTraceDirection direction, const std::string& line) {
            std::fprintf(stderr, "%s\n", TTraceLines::Shown(direction, line).c_str());
        };
        // Set before the loader exists, so that no transfer of the grab starts without the trace.
        SetTransferDefaults(std::move(defaults));
    }
    InstallInterruptHandlers();

    // Declared outside the block because the loader's callbacks hold a reference to it. The loader
    // is destroyed at the end of the block, before the totals are read.
    Summary summary;
    {
        CertificateAcceptingGrab loader;
        loader.AcceptedProblems = options.acceptedProblems;
        loader.SetLocalFolder(options.directory);
        loader.SetGrabOptions(options.grab);
        loader.SetIndexFileName("index.html");  // as nvget names a folder's page
        loader.SetMaxStartedItems(options.jobs);
        loader.SetTryCount(options.tries);
        loader.SetTimeOut(options.timeOut);
        loader.SetReconnectAfter(1000);
        loader.SetBatchSize(128 * 1024);
        loader.SetInternetAgent(UserAgent("nvgrab"));
        // Each item reports once, when it is done: fetched, left out by its kind, or failed.
        loader.OnProcessCompleted = [&](TnvMultiInternetControl&, TnvInternetItem& item) {
            // The password is taken out here, once, for all the lines this callback prints.
            const std::string url = Printable(WithoutPassword(item.URL()));
            const TnvProcessStatus status = item.ResourceState().Status();
            // Errors alone do not make a failure: an item that has some but ended in psSuccess
            // goes on to the branches below.
            if (item.Errors().Count() > 0 && status != psSuccess) {
                const int last = item.Errors().Count() - 1;
                // The increment yields the old count, so only the first failed item stores its
                // code, and later ones leave it alone. That code is the item's last error, the
                // same one that is printed.
                if (summary.failures++ == 0) summary.firstFailureCode = item.Errors().Code(last);
                if (!options.quiet)
                    std::fprintf(stderr, "failed  %s: %s\n", url.c_str(),
                                 FailureText(item.Errors().Text(last), item.Errors().Code(last), options.verbose, true)
                                     .c_str());
            } else if (item.ResourceInfo() && item.ResourceInfo()->StatusCode() == 304) {
                // Status 304 says that the copy on disk is still current. It is tested before the
                // skip, which would otherwise claim an item that brought no parts.
                ++summary.unchanged;
                if (!options.quiet)
                    std::fprintf(stderr, "kept    %s -> %s (unchanged)\n", url.c_str(),
                                 Printable(loader.CopyFileOf(item)).c_str());
            } else if (item.ResourceState().Count() == 0 || status != psSuccess) {
                // Nothing was fetched, or the item ended without success and without an error to
                // report.
                ++summary.skipped;
                if (!options.quiet) {
                    // An item may have no resource information; the type is then shown empty.
                    const std::string type = item.ResourceInfo() ? item.ResourceInfo()->ContentType() : "";
                    std::fprintf(stderr, "skipped %s (%s)\n", url.c_str(), Printable(type).c_str());
                }
            } else {
                // The size of the copy on disk, not the bytes received. A negative result of
                // GetFileSize counts as 0, so it cannot lower the total.
                const std::int64_t size =
                    std::max<std::int64_t>(GetFileSize(loader.CopyFileOf(item)), 0);
                ++summary.files;
                summary.bytes += size;
                if (!options.quiet)
                    std::fprintf(stderr, "saved   %s -> %s (%s)\n", url.c_str(),
                                 Printable(loader.CopyFileOf(item)).c_str(),
                                 TProgressDisplay::FormatBytes(static_cast<double>(size)).c_str());
            }
        };
        // Only reports. A retry changes no count, since the item still reaches OnProcessCompleted
        // with its final outcome.
        loader.OnRetry = [&](TnvMultiInternetControl&, TnvInternetItem& item, int attempt,
                             int tryCount, int pauseMs, const std::string& text, int code) {
            if (!options.quiet)
                std::fprintf(stderr, "%s: %s\n", Printable(WithoutPassword(item.URL())).c_str(),
                             RetryLine(attempt, tryCount, pauseMs, FailureText(text, code, options.verbose, true))
                                 .c_str());
        };
        try {
            // The option counts levels below the start page, while Grab's count includes it:
            // --depth 0 passes 1, and the default 5 passes 6.
            loader.Grab(options.url, options.depth + 1);
        } catch (const Exception& error) {
            std::fprintf(stderr, "nvgrab: %s\n", Printable(error.what()).c_str());
            return kExitFailed;
        }
        // Grab only starts the work, so the loader has to stay alive here until it is no longer
        // busy. The second function is the way to stop it early.
        RunQueueUntil([&] { return !loader.IsBusy(); }, [&] { loader.Stop(); });
    }

    // Left out when zero, and otherwise carries its own comma, as in "2 files, 1.5 KiB, 3
    // unchanged, 1 skipped, 0 failures".
    const std::string unchanged =
        summary.unchanged > 0 ? Format("%d unchanged, ", summary.unchanged) : "";
    std::fprintf(stderr, "nvgrab: %d files, %s, %s%d skipped, %d failures\n", summary.files,
                 TProgressDisplay::FormatBytes(static_cast<double>(summary.bytes)).c_str(),
                 unchanged.c_str(), summary.skipped, summary.failures);
    // An interrupt comes before failures, so a run that was stopped gives its own code even if
    // items had failed by then.
    if (Interrupted()) return kExitInterrupted;
    if (summary.failures > 0) return ExitCodeOf(summary.firstFailureCode);
    // A repeat run with 0 files saved and 12 unchanged is a success, but one in which everything
    // was skipped is not, although nothing failed.
    return summary.files + summary.unchanged > 0 ? kExitDone : kExitFailed;
}

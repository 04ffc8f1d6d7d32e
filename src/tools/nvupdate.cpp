// nvupdate: brings an application up to date from its update site without a window, for scripts
// and servers. The same engine as the desktop application: the same list, record and scripts.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Clock.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "tools/nvCommandLine.h"
#include "tools/nvFailureText.h"
#include "tools/nvgetProgress.h"
#include "tools/nvVersion.h"
#include "norvane/transfer/nvUrlParser.h"
#include "norvane/webupdate/nvDownloadRate.h"
#include "norvane/webupdate/nvFileHash.h"
#include "norvane/webupdate/nvSignatureVerifier.h"
#include "norvane/webupdate/nvUpdateInfoForm.h"
#include "norvane/webupdate/nvWebUpdate.h"
#include "norvane/webupdate/nvXmlUtils.h"

namespace {

using namespace nv;

// check: an available update is critical (10 says updates are available).
constexpr int kExitCriticalUpdateAvailable = 11;

const char* const kUsage =
    "Usage: nvupdate [options] check\n"
    "       nvupdate [options] apply [--yes]\n"
    "       nvupdate [options] skip VERSION\n"
    "       nvupdate hash LIST\n"
    "\n"
    "  check   says which updates are available, with their release notes: exit 0 none,\n"
    "          10 some, 11 some and one of them critical\n"
    "  apply   downloads the updates and runs their scripts, after asking (--yes: without);\n"
    "          also those that waited for the application's restart\n"
    "  skip    records in the update folder that VERSION and older ones are not offered;\n"
    "          a newer or a critical one still is\n"
    "  hash    writes the sha256 attribute of every update of the list LIST, from the files\n"
    "          beside it; sign the list afterwards (minisign -Sm LIST)\n"
    "\n"
    "  -u, --url URL             the update list\n"
    "  -d, --dir DIR             the update folder, which also holds the record (default: .)\n"
    "  -k, --key FILE            the publisher's minisign public key file\n"
    "      --cacert FILE         trust the certificates of FILE (PEM) instead of the system's\n"
    "      --user USER           the update server's user; the password comes from\n"
    "                            NVUPDATE_PASSWORD or a prompt\n"
    "  -a, --app DIR             the application's folder, $(app) in scripts (default: nvupdate's)\n"
    "      --version-format F    standard (1.2.3), number (12) or timestamp (default standard)\n"
    "      --channel NAME        also take the updates of this channel (\"beta\"); default stable\n"
    "  -t, --tries N             attempts per transfer, 1..1000 (default 5)\n"
    "  -c, --config FILE         settings as lines \"name = value\" (url, dir, key, app,\n"
    "                            version-format, channel), a value may be quoted, a relative path\n"
    "                            is from the file's folder; options given on the command line win.\n"
    "                            Without it: $XDG_CONFIG_HOME/nvupdate/config (default\n"
    "                            ~/.config/nvupdate/config), then /etc/nvupdate.conf\n"
    "  -y, --yes                 apply without asking\n"
    "  -q, --quiet               no progress output\n"
    "  -v, --verbose             failures also as the engine reported them, with its codes\n"
    "  -h, --help                this text\n"
    "      --version             the version, and those of libcurl and OpenSSL\n"
    "\n"
    "Exit codes: 0 done, 1 failed or declined, 2 usage, 3 file error, 4 network or server error,\n"
    "5 verification failed, 10 updates available (check), 11 a critical update available\n"
    "(check), 130 interrupted.\n";

struct Options {
    std::string command, list, user, version, caCert;
    std::map<std::string, std::string> settings;  // url, dir, key, app, version-format, channel
    int tries = 5;
    bool yes = false, quiet = false, verbose = false;
};

int Bad(const std::string& message) {
    std::fprintf(stderr, "nvupdate: %s\nTry 'nvupdate --help'.\n", message.c_str());
    return kExitUsage;
}

// A value without the quotes around it, when it has them: "..." or '...'.
std::string Unquoted(const std::string& value) {
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

// The config files read when --config names none, the user's before the system's: the first
// that gives a setting wins.
std::vector<std::string> DefaultConfigFiles() {
    std::vector<std::string> files;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (configHome && *configHome)
        files.push_back(AddTrailingBackslash(configHome) + "nvupdate/config");
    else if (home && *home)
        files.push_back(AddTrailingBackslash(home) + ".config/nvupdate/config");
    files.push_back("/etc/nvupdate.conf");
    return files;
}

// Adds the settings of a config file that the command line did not give. The paths in it (dir,
// key, app) are relative to the file's folder, wherever nvupdate runs.
std::optional<int> ReadConfig(const std::string& path, std::map<std::string, std::string>& settings) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "nvupdate: cannot read the config file %s\n", path.c_str());
        return kExitFileError;
    }
    const std::string folder = ExtractFilePath(path);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        const auto equals = line.find('=');
        const std::string name = Trim(line.substr(0, equals));
        if (equals == std::string::npos ||
            (name != "url" && name != "dir" && name != "key" && name != "app" && name != "version-format" &&
             name != "channel"))
            return Bad(Format("%s:%d: expected \"url|dir|key|app|version-format|channel = value\"", path.c_str(),
                              number));
        std::string value = Unquoted(Trim(line.substr(equals + 1)));
        const bool isPath = name == "dir" || name == "key" || name == "app";
        if (isPath && !value.empty() && value[0] != '/' && !folder.empty()) value = AddTrailingBackslash(folder) + value;
        settings.emplace(name, value);  // the command line's value stays
    }
    return std::nullopt;
}

std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    enum { kVersionFormat = 1000, kUser, kVersion, kCaCert, kChannel };
    const option longOptions[] = {
        {"url", required_argument, nullptr, 'u'},     {"dir", required_argument, nullptr, 'd'},
        {"key", required_argument, nullptr, 'k'},     {"app", required_argument, nullptr, 'a'},
        {"config", required_argument, nullptr, 'c'},  {"version-format", required_argument, nullptr, kVersionFormat},
        {"tries", required_argument, nullptr, 't'},   {"yes", no_argument, nullptr, 'y'},
        {"quiet", no_argument, nullptr, 'q'},         {"user", required_argument, nullptr, kUser},
        {"verbose", no_argument, nullptr, 'v'},       {"channel", required_argument, nullptr, kChannel},
        {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, kVersion},
        {"cacert", required_argument, nullptr, kCaCert}, {nullptr, 0, nullptr, 0}};
    std::string config;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "u:d:k:a:c:t:yqvh", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'u': options.settings["url"] = optarg; break;
            case 'd': options.settings["dir"] = optarg; break;
            case 'k': options.settings["key"] = optarg; break;
            case 'a': options.settings["app"] = optarg; break;
            case kVersionFormat: options.settings["version-format"] = optarg; break;
            case kUser: options.user = optarg; break;
            case kCaCert: options.caCert = optarg; break;
            case kChannel: options.settings["channel"] = optarg; break;
            case 'c': config = optarg; break;
            case 't': {
                char* end = nullptr;
                const long tries = std::strtol(optarg, &end, 10);
                if (end == optarg || *end != '\0' || tries < 1 || tries > 1000) return Bad("tries must be 1 to 1000");
                options.tries = static_cast<int>(tries);
                break;
            }
            case 'y': options.yes = true; break;
            case 'q': options.quiet = true; break;
            case 'v': options.verbose = true; break;
            case 'h': std::fputs(kUsage, stdout); return kExitDone;
            case kVersion: std::fputs(VersionText("nvupdate").c_str(), stdout); return kExitDone;
            default: return Bad(Format("unknown or incomplete option '%s'", argv[optind - 1]));
        }
    }
    if (optind >= argc) return Bad("give a command: check, apply or hash");
    options.command = argv[optind++];
    if (options.command == "hash") {
        if (optind != argc - 1) return Bad("hash takes the update list's file");
        options.list = argv[optind];
        return std::nullopt;
    }
    if (options.command != "check" && options.command != "apply" && options.command != "skip")
        return Bad("unknown command '" + options.command + "'");
    if (options.command == "skip") {
        if (optind != argc - 1 || Trim(argv[optind]).empty())
            return Bad("skip takes the version to skip");
        options.version = argv[optind++];
    }
    if (optind != argc) return Bad(Format("unexpected argument '%s'", argv[optind]));
    if (options.yes && options.command != "apply") return Bad("--yes belongs to apply");
    if (!config.empty()) {
        if (const auto exitCode = ReadConfig(config, options.settings)) return exitCode;
    } else {
        for (const std::string& file : DefaultConfigFiles())
            if (FileExists(file))
                if (const auto exitCode = ReadConfig(file, options.settings)) return exitCode;
    }
    if (options.command == "skip") return std::nullopt;  // the record alone
    const std::string& url = options.settings["url"];
    if (url.empty()) return Bad("no update list: give --url or url in the config file");
    if (TnvUrlParser().Parse(url).empty()) return Bad("not a URL: " + WithoutPassword(url));
    const std::string& format = options.settings["version-format"];
    if (!format.empty() && format != "standard" && format != "number" && format != "timestamp")
        return Bad("the version format is standard, number or timestamp");
    return std::nullopt;
}

// ---- hash

// The file beside the list that an update's address names: the last segment of its path.
std::string FileOfUrl(const std::string& url) {
    const std::string path = url.substr(0, url.find_first_of("?#"));
    return path.substr(path.rfind('/') + 1);
}

int HashList(const std::string& list) {
    TnvXmlDocument document;
    if (!document.LoadFromFile(list)) {
        std::fprintf(stderr, "nvupdate: %s is no readable update list\n", list.c_str());
        return kExitFileError;
    }
    const std::string folder = AddTrailingBackslash(ExtractFilePath(list).empty() ? "." : ExtractFilePath(list));
    std::vector<TnvXmlNode> updates = document.Node().SelectNodes("updateinfo/update");
    std::vector<std::string> lines;
    // Every digest first: a file that is missing leaves the list as it was.
    for (TnvXmlNode& update : updates) {
        const std::string name = FileOfUrl(GetAttributeValue(update, "url"));
        const std::string digest = name.empty() || name == "." || name == ".." ? std::string()
                                                                                : FileSha256(folder + name);
        if (digest.empty()) {
            std::fprintf(stderr, "nvupdate: cannot read the update file \"%s\" of %s\n", (folder + name).c_str(),
                         list.c_str());
            return kExitFileError;
        }
        SetAttributeValue(update, "sha256", digest);
        lines.push_back(digest + "  " + name);
    }
    try {
        document.SaveToFile(list);
    } catch (const Exception& error) {
        std::fprintf(stderr, "nvupdate: %s\n", error.what());
        return kExitFileError;
    }
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fprintf(stderr, "nvupdate: %zu update(s) hashed in %s; sign it now (minisign -Sm %s)\n", lines.size(),
                 list.c_str(), list.c_str());
    return kExitDone;
}

// ---- check and apply

// The engine with $(app) set by the command line.
class CommandLineUpdate : public TnvWebUpdate {
public:
    std::string AppFolder;

protected:
    std::string GetApplicationFolder() const override {
        return AppFolder.empty() ? TnvWebUpdate::GetApplicationFolder() : AppFolder;
    }
};

// Release notes as text, every line indented under what they belong to.
void PrintNotes(std::FILE* out, const std::string& notes) {
    TStringList lines;
    lines.SetText(notes);
    for (int i = 0; i < lines.Count(); ++i) std::fprintf(out, "    %s\n", lines[i].c_str());
}

// The dialog's question on the terminal; without one nobody can answer, which declines.
bool AskOnTerminal(const TnvUpdateInfoDialogModel& dialog) {
    std::fprintf(stderr, "%s\n", dialog.InfoText.c_str());
    for (int i = 0; i < dialog.Updates.Count(); ++i) std::fprintf(stderr, "  %s\n", dialog.Updates[i].c_str());
    for (const TnvUpdateInfoDialogModel::TNotes& notes : dialog.Notes) {
        std::fprintf(stderr, "  Notes of version %s:\n", notes.Version.c_str());
        PrintNotes(stderr, notes.Text);
    }
    if (dialog.Critical) std::fprintf(stderr, "%s\n", TnvUpdateInfoDialogModel::CriticalText);
    if (!isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "nvupdate: no terminal to ask on; run with --yes to apply\n");
        return false;
    }
    std::fprintf(stderr, "Update now? [y/N] ");
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    answer = Trim(answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

int CountStatus(const TnvUpdateInfoList& list, TnvUpdateStatus status) {
    int count = 0;
    for (int i = 0; i < list.Count(); ++i) count += list.Items(i)->Status() == status;
    return count;
}


int CheckOrApply(const Options& options) {
    std::map<std::string, std::string> settings = options.settings;
    const bool apply = options.command == "apply";
    CommandLineUpdate updater;
    updater.SetUpdateURL(settings["url"]);
    // A user without a password (from --user, or in the URL) is asked for one.
    TnvUrlParser address;
    address.Parse(settings["url"]);
    const std::string user =
        options.user.empty() && address.Password().empty() ? address.UserName() : options.user;
    if (!user.empty()) {
        updater.SetUserName(user);
        updater.SetPassword(Password("NVUPDATE_PASSWORD", user));
    }
    if (!settings["dir"].empty()) updater.SetUpdateDir(settings["dir"]);
    updater.AppFolder = settings["app"];
    updater.SetChannel(settings["channel"]);
    const std::string& format = settings["version-format"];
    updater.SetVersionFormat(format == "number" ? vfNumber : format == "timestamp" ? vfTimeStamp : vfStandard);
    updater.SetInternetAgent(UserAgent("nvupdate"));
    updater.SetTryCount(options.tries);
    if (!settings["key"].empty()) {
        std::string key, error;
        switch (ReadPublicKeyFile(settings["key"], key, error)) {
            case TnvKeyFileStatus::Unreadable:
                std::fprintf(stderr, "nvupdate: %s\n", error.c_str());
                return kExitFileError;
            case TnvKeyFileStatus::NotAKey: return Bad(error);
            case TnvKeyFileStatus::Read: break;
        }
        updater.SetPublicKey(key);
    } else {
        std::fprintf(stderr, "nvupdate: warning: no public key (--key): the updates are not authenticated\n");
    }

    // Every other line starts on a line of its own, below the bar.
    TProgressDisplay progress(stderr, options.quiet);
    int exitCode = kExitDone;
    updater.OnError = [&](TnvWebUpdate&, int, const std::string& error, int code) {
        progress.Finish();
        std::fprintf(stderr, "nvupdate: %s\n", FailureText(error, code, options.verbose, false).c_str());
        const int kind = code == nvVerificationError ? kExitVerificationFailed
                         : code == nvFileError       ? kExitFileError
                         : code > 0                  ? kExitNetworkError
                                                     : kExitFailed;
        // The verification failure outranks what followed from it.
        if (exitCode != kExitVerificationFailed) exitCode = kind;
    };
    int installedBefore = 0;
    updater.OnGetUpdateInfo = [&](TnvWebUpdate&, TnvUpdateInfoList& actual, TnvUpdateInfoList&) {
        installedBefore = CountStatus(actual, usSuccess);
    };
    bool declined = false;
    if (apply) {
        updater.SetNeedShowInfo(!options.yes);
        SetUpdateInfoDialogHook([&](const TnvUpdateInfoDialogModel& dialog) {
            progress.Finish();
            declined = !AskOnTerminal(dialog);
            return !declined;
        });
    } else {
        // Nothing is downloaded and nothing runs: the question is declined, ready entries wait.
        updater.SetNeedShowInfo(false);
        updater.OnShowInfo = [](TnvWebUpdate&, TnvWebUpdate&, bool& canUpdate) { canUpdate = false; };
        updater.OnRunUpdate = [](TnvWebUpdate&, TStringList&, bool, bool& canRun, TnvRunUpdateResult& result,
                                 std::string&) {
            canRun = false;
            result = urCancel;
        };
    }
    bool downloadStarted = false;  // and so kept in the record when interrupted
    updater.OnBeforeDownload = [&](TnvWebUpdate&, const std::string& url, const std::string&) {
        downloadStarted = true;
        progress.Finish();
        if (!options.quiet) std::fprintf(stderr, "nvupdate: downloading %s\n", url.c_str());
    };
    updater.OnRetry = [&](TnvWebUpdate&, int, int attempt, int tryCount, int pauseMs, const std::string& reason) {
        progress.Note("nvupdate: " + RetryLine(attempt, tryCount, pauseMs, reason));
    };
    TnvDownloadRate rate;
    updater.OnDownloadProgress = [&](TnvWebUpdate&, int updateNo, std::int64_t downloaded,
                                     std::int64_t total) {
        rate.Update(updateNo, downloaded, total, QueryPerformanceCounter() / 1'000'000);
        progress.Update(downloaded, total, rate.BytesPerSecond());
    };
    updater.OnTerminating = [&](TnvWebUpdate&, bool& canTerminate) {
        // This program is not the application: the user restarts it.
        progress.Finish();
        std::fprintf(stderr, "nvupdate: restart the application to complete the update\n");
        canTerminate = false;
    };
    bool completed = false;
    updater.OnProcessCompleted = [&](TnvWebUpdate&) { completed = true; };

    try {
        updater.Start();
        RunQueueUntil([&] { return completed || !updater.IsBusy() || updater.IsHalted(); }, [&] { updater.Stop(); });
        // Nobody is there to stop a halted process but this program (OnError said why).
        if (updater.IsHalted()) {
            updater.Stop();
            if (exitCode == kExitDone) exitCode = kExitFailed;
        }
    } catch (const Exception& error) {
        progress.Finish();
        std::fprintf(stderr, "nvupdate: %s\n", error.what());
        if (exitCode == kExitDone) exitCode = kExitFailed;
    }
    progress.Finish();
    SetUpdateInfoDialogHook(nullptr);
    if (Interrupted()) {
        std::fprintf(stderr, downloadStarted
                                 ? "nvupdate: interrupted; run the same command again to resume\n"
                                 : "nvupdate: interrupted\n");
        return kExitInterrupted;
    }
    if (exitCode != kExitDone) return exitCode;

    const TnvUpdateInfoList& actual = updater.ActualInfo();
    if (!apply) {
        int available = 0;
        bool critical = false;
        for (int i = 0; i < actual.Count(); ++i) {
            const TnvUpdateInfoItem& item = *actual.Items(i);
            if (item.Status() != usDownload && item.Status() != usReady &&
                item.Status() != usWaiting)
                continue;
            ++available;
            critical = critical || item.Critical();
            // "<version> <address>", the size when known, whether it waits to be installed and
            // whether it is critical; then its release notes.
            std::string line = item.Version() + " " + item.URL();
            if (!item.Size().empty()) line += " (" + item.Size() + ")";
            if (item.Status() == usReady) line += " downloaded, not installed";
            if (item.Status() == usWaiting) line += " waits for the application's restart";
            if (item.Critical()) line += " critical";
            std::printf("%s\n", line.c_str());
            PrintNotes(stdout, item.Description());
        }
        if (available == 0) std::printf("no updates available\n");
        return critical        ? kExitCriticalUpdateAvailable
               : available > 0 ? kExitUpdatesAvailable
                               : kExitDone;
    }
    if (declined) {
        std::fprintf(stderr, "nvupdate: updates not applied\n");
        return kExitFailed;
    }
    const int installed = CountStatus(actual, usSuccess) - installedBefore;
    std::printf(installed > 0 ? "%d update(s) installed\n" : "no updates available\n", installed);
    return kExitDone;
}

// ---- skip

int SkipVersion(const Options& options) {
    TnvWebUpdate updater;
    const auto dir = options.settings.find("dir");
    if (dir != options.settings.end() && !dir->second.empty()) updater.SetUpdateDir(dir->second);
    try {
        updater.SkipVersion(options.version);
    } catch (const Exception& error) {
        std::fprintf(stderr, "nvupdate: %s\n", error.what());
        return kExitFileError;
    }
    std::printf("version %s and older ones are skipped\n", options.version.c_str());
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const auto exitCode = ParseOptions(argc, argv, options)) return *exitCode;
    if (options.command == "hash") return HashList(options.list);
    // Before anything is asked of the server: every command keeps its record in the folder.
    const std::string& dir = options.settings["dir"];
    if (!dir.empty() && !ForceFolders(dir)) {
        std::fprintf(stderr, "nvupdate: cannot create the update folder %s: %s\n", Printable(dir).c_str(),
                     SysErrorMessage(errno).c_str());
        return kExitFileError;
    }
    if (options.command == "skip") return SkipVersion(options);
    if (!options.caCert.empty() && !TrustCertificatesOf(options.caCert)) {
        std::fprintf(stderr, "nvupdate: cannot read the certificate file %s\n", Printable(options.caCert).c_str());
        return kExitFileError;
    }
    InstallInterruptHandlers();
    return CheckOrApply(options);
}

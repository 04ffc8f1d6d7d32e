// nvupdate: brings an application up to date from its update site without a window, for scripts
// and servers. The same engine as the desktop application: the same list, record and scripts.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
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
#include "tools/nvupdateInstall.h"
#include "tools/nvTraceLines.h"
#include "tools/nvVersion.h"
#include "norvane/transfer/nvTransferDefaults.h"
#include "norvane/transfer/nvUrlParser.h"
#include "norvane/webupdate/nvChunkIndex.h"
#include "norvane/webupdate/nvDeltaPatch.h"
#include "norvane/webupdate/nvDownloadRate.h"
#include "norvane/webupdate/nvCheckSchedule.h"
#include "norvane/webupdate/nvFileHash.h"
#include "norvane/webupdate/nvSignatureVerifier.h"
#include "norvane/webupdate/nvTimeText.h"
#include "norvane/webupdate/nvUpdateInfoForm.h"
#include "norvane/webupdate/nvWebUpdate.h"
#include "norvane/webupdate/nvXmlUtils.h"

namespace {

using namespace nv;

// check: an available update is critical (10 says updates are available).
constexpr int kExitCriticalUpdateAvailable = 11;

// Printed whole by fputs, never as a format, so percent signs and $(app) would come out as they
// stand. The literals join into one string, so a line without its own \n runs into the next. The
// option names, ranges, defaults and exit codes are repeated here by hand: a change in
// ParseOptions, ReadConfig or the returns of CheckOrApply needs the same change in this text.
const char* const kUsage =
    "Usage: nvupdate [options] check [--if-due [--no-jitter]]\n"
    "       nvupdate [options] apply [--yes] [--if-due [--no-jitter]]\n"
    "       nvupdate [options] skip VERSION\n"
    "       nvupdate hash LIST\n"
    "       nvupdate [options] install-pending | confirm | rollback | status\n"
    "       nvupdate [options] start [--time-limit SECONDS] -- PROGRAM [ARGUMENTS...]\n"
    "       nvupdate delta OLD NEW -o PATCH\n"
    "\n"
    "  check   says which updates are available, with their release notes: exit 0 none,\n"
    "          10 some, 11 some and one of them critical\n"
    "  apply   downloads the updates and runs their scripts, after asking (--yes: without);\n"
    "          also those that waited for the application's restart\n"
    "  skip    records in the update folder that VERSION and older ones are not offered;\n"
    "          a newer or a critical one still is\n"
    "  hash    writes the sha256 attribute of every update of the list LIST, from the files\n"
    "          beside it, the size and sha256 of every <delta> patch, and for a file of 1 MiB or\n"
    "          more its chunk index (FILE.nvchunks) with its chunkindex attributes; sign the\n"
    "          list afterwards (minisign -Sm LIST)\n"
    "  delta   writes the patch that makes NEW from OLD, for a <delta from=\"OLD's version\"\n"
    "          url=\"PATCH\"/> of NEW's update\n"
    "  install-pending  switches in the archive update staged beside the application's\n"
    "          folder (--app); its starter script runs it once the application has closed\n"
    "  start   starts PROGRAM from the application's folder; a version just switched in must\n"
    "          confirm its start within --time-limit seconds (default 60) and not end before,\n"
    "          or it is rolled back and the previous version started\n"
    "  confirm the version switched in started well (the application does it itself)\n"
    "  rollback  back to the kept previous version (<app>.previous); confirmed like an update\n"
    "  status  which version runs, whether it awaits its confirmation, which one is kept\n"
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
    "      --time-limit SECONDS  start: how long a new version has to confirm its start\n"
    "      --check-interval TIME time between scheduled checks (30m, 24h, 7d; seconds without\n"
    "                            a unit); each check then records its time in the update folder\n"
    "      --if-due              check only when the last check is an interval ago, a random\n"
    "                            jitter (up to a tenth of the interval, at least a minute) later;\n"
    "                            a phased rollout may hold an update back (for timers and cron)\n"
    "      --no-jitter           with --if-due, check at once (the timer spreads its starts)\n"
    "  -c, --config FILE         settings as lines \"name = value\" (url, dir, key, app,\n"
    "                            version-format, channel, check-interval), a value may be\n"
    "                            quoted, a relative path\n"
    "                            is from the file's folder; options given on the command line win.\n"
    "                            Without it: $XDG_CONFIG_HOME/nvupdate/config (default\n"
    "                            ~/.config/nvupdate/config), then /etc/nvupdate.conf\n"
    "  -o, --output FILE         the patch that delta writes\n"
    "  -y, --yes                 apply without asking\n"
    "  -q, --quiet               no progress output\n"
    "  -v, --verbose             the requests and answers' headers (credentials masked), and\n"
    "                            failures as the engine reported them, with its codes\n"
    "  -h, --help                this text\n"
    "      --version             the version, and those of libcurl and OpenSSL\n"
    "\n"
    "Exit codes: 0 done, 1 failed or declined, 2 usage, 3 file error, 4 network or server error,\n"
    "5 verification failed, 10 updates available (check), 11 a critical update available\n"
    "(check), 130 interrupted.\n";

// What ParseOptions makes of the command line and the config files, and what the commands then
// work from. Only the fields of the given command are filled: list for hash, version for skip,
// files and output for delta, program for start. The rest keep their defaults.
struct Options {
    std::string command, list, user, version, caCert, output;
    std::vector<std::string> files;    // of delta: the old and the new file
    std::vector<std::string> program;  // start: the program and its arguments
    // Seconds, 1 to 86400 once parsed; main hands it to RunInstallCommand for each install
    // command, not for start alone.
    int timeLimit = 60;
    // url, dir, key, app, version-format, channel, check-interval
    std::map<std::string, std::string> settings;
    // Attempts per transfer, kept within 1 to 1000 by ParseOptions before the engine gets it.
    int tries = 5;
    bool yes = false, quiet = false, verbose = false, ifDue = false, noJitter = false;
    std::int64_t checkInterval = 0;  // seconds; 0: no scheduled checks
};

// Prints the message with a pointer to the help and returns the usage code, so a caller can end
// with "return Bad(...)" whether it returns an int or an optional exit code.
int Bad(const std::string& message) {
    std::fprintf(stderr, "nvupdate: %s\nTry 'nvupdate --help'.\n", message.c_str());
    return kExitUsage;
}

// A value without the quotes around it, when it has them: "..." or '...'.
std::string Unquoted(const std::string& value) {
    // The size test keeps a value of one lone quote from counting as both the opening and the
    // closing one. Only a matching pair is taken off, and only once: "a b" in double quotes gives
    // a b, a double quote closed by a single one stays as it is, and a bare pair gives an empty
    // value.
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
    // XDG_CONFIG_HOME replaces the folder under HOME and is not tried in addition to it: when it
    // is set, ~/.config is not read even if the first has no file. A variable that is set but
    // empty counts as unset. With neither, the system's file is the only one left.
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
    // An empty result means the file was read and parsing goes on; a value is the exit code to end
    // with. Settings met before a faulty line are already in the map by then, which does no harm
    // as the caller ends the program.
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "nvupdate: cannot read the config file %s\n", path.c_str());
        return kExitFileError;
    }
    const std::string folder = ExtractFilePath(path);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank lines and comments are passed over, so the number in an error
        // message is the one an editor shows.
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        const auto equals = line.find('=');
        // Without an equals sign find gives npos and substr takes the whole line. The test below
        // then rejects it, before equals + 1 could wrap round to 0 and make the line its own
        // value.
        const std::string name = Trim(line.substr(0, equals));
        if (equals == std::string::npos ||
            (name != "url" && name != "dir" && name != "key" && name != "app" && name != "version-format" &&
             name != "channel" && name != "check-interval"))
            return Bad(Format("%s:%d: expected \"url|dir|key|app|version-format|channel|check-interval = value\"",
                              path.c_str(), number));
        std::string value = Unquoted(Trim(line.substr(equals + 1)));
        const bool isPath = name == "dir" || name == "key" || name == "app";
        // In /etc/nvupdate.conf, "key = keys/app.pub" becomes /etc/keys/app.pub, while
        // /srv/app.pub stays. An empty value stays empty, so that it still means "not set" and not
        // the config file's folder. A leading ~ is no slash and is therefore taken as a relative
        // name.
        if (isPath && !value.empty() && value[0] != '/' && !folder.empty()) value = AddTrailingBackslash(folder) + value;
        // emplace does nothing when the name is there already. That one rule gives the whole
        // precedence: command line, then the user's file, then the system's, and within a file the
        // first of two equal names. An empty value counts as given too, so --channel "" hides a
        // channel from the files.
        settings.emplace(name, value);  // the command line's value stays
    }
    return std::nullopt;
}

// Fills options from the command line, then from the config files, then checks the whole. An empty
// result means go on; a value means end with that exit code, which is 0 after --help and
// --version, so callers must test whether there is a value and not whether it is zero. The steps
// keep this order because the checks of url, format and interval have to see the merged settings.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    // Values for the options without a short letter. Starting at 1000 keeps them clear of every
    // character code that getopt_long returns for the short ones.
    enum { kVersionFormat = 1000, kUser, kVersion, kCaCert, kChannel, kTimeLimit, kCheckInterval, kIfDue, kNoJitter };
    // An entry with a letter as its last member shares the case of the short option, so the letter
    // must also stand in the string given to getopt_long, with a colon when it takes a value. The
    // entry of zeros ends the table; getopt_long reads on until it finds it.
    const option longOptions[] = {
        {"url", required_argument, nullptr, 'u'},     {"dir", required_argument, nullptr, 'd'},
        {"key", required_argument, nullptr, 'k'},     {"app", required_argument, nullptr, 'a'},
        {"config", required_argument, nullptr, 'c'},  {"version-format", required_argument, nullptr, kVersionFormat},
        {"tries", required_argument, nullptr, 't'},   {"yes", no_argument, nullptr, 'y'},
        {"quiet", no_argument, nullptr, 'q'},         {"user", required_argument, nullptr, kUser},
        {"verbose", no_argument, nullptr, 'v'},       {"channel", required_argument, nullptr, kChannel},
        {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, kVersion},
        {"cacert", required_argument, nullptr, kCaCert}, {"time-limit", required_argument, nullptr, kTimeLimit},
        {"check-interval", required_argument, nullptr, kCheckInterval}, {"output", required_argument, nullptr, 'o'},
        {"if-due", no_argument, nullptr, kIfDue},     {"no-jitter", no_argument, nullptr, kNoJitter},
        {nullptr, 0, nullptr, 0}};
    std::string config;
    // Keeps getopt_long from printing its own message, since the default case below reports the
    // option through Bad.
    opterr = 0;
    // The GNU getopt_long moves options ahead of the other arguments, so "check --quiet" works
    // like "--quiet check". For start this means that the program's own options must follow "--",
    // or they would be read as nvupdate's. An option given twice keeps its last value, as each
    // case assigns.
    for (int c; (c = getopt_long(argc, argv, "u:d:k:a:c:t:o:yqvh", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'u': options.settings["url"] = optarg; break;
            case 'd': options.settings["dir"] = optarg; break;
            case 'k': options.settings["key"] = optarg; break;
            case 'a': options.settings["app"] = optarg; break;
            case kVersionFormat: options.settings["version-format"] = optarg; break;
            case kUser: options.user = optarg; break;
            case kCaCert: options.caCert = optarg; break;
            case kChannel: options.settings["channel"] = optarg; break;
            case kCheckInterval: options.settings["check-interval"] = optarg; break;
            case kIfDue: options.ifDue = true; break;
            case kNoJitter: options.noJitter = true; break;
            case 'c': config = optarg; break;
            case 'o': options.output = optarg; break;
            case 't': {
                char* end = nullptr;
                const long tries = std::strtol(optarg, &end, 10);
                // The end pointer catches an empty value (nothing read) and trailing text such as
                // 5x. A number too large for a long comes back as the largest long and so fails
                // the upper limit. The cast to int below relies on this range.
                if (end == optarg || *end != '\0' || tries < 1 || tries > 1000) return Bad("tries must be 1 to 1000");
                options.tries = static_cast<int>(tries);
                break;
            }
            case kTimeLimit: {
                char* end = nullptr;
                const long seconds = std::strtol(optarg, &end, 10);
                // The same tests as for the tries: "60" passes, "60s" does not, as units belong to
                // --check-interval alone. One day, 86400 seconds, is the most.
                if (end == optarg || *end != '\0' || seconds < 1 || seconds > 86400)
                    return Bad("the time limit is 1 to 86400 seconds");
                options.timeLimit = static_cast<int>(seconds);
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
    if (optind >= argc) return Bad("give a command: check, apply, skip, hash, delta, install-pending, start, confirm, rollback or status");
    // From here optind walks over what is no option: each branch takes its own arguments and moves
    // it on, and whatever is left is refused further down.
    options.command = argv[optind++];
    // delta and hash work on files alone and return before any config file is read, so a faulty
    // config or a missing url cannot stop them. Neither uses the settings.
    if (options.command == "delta") {
        if (argc - optind != 2 || options.output.empty()) return Bad("delta takes OLD NEW -o PATCH");
        options.files = {argv[optind], argv[optind + 1]};
        return std::nullopt;
    }
    // Stands after delta has returned, so an output given here belongs to a command that would
    // ignore it.
    if (!options.output.empty()) return Bad("-o belongs to delta");
    if (options.command == "hash") {
        if (optind != argc - 1) return Bad("hash takes the update list's file");
        options.list = argv[optind];
        return std::nullopt;
    }
    if (options.command == "start") {
        if (optind >= argc) return Bad("start takes the program to start, after --");
        // Takes the rest of the arguments as they are, the program first. Setting optind to argc
        // marks them as used, without which the test for unexpected arguments below would refuse
        // the program.
        options.program.assign(argv + optind, argv + argc);
        optind = argc;
    }
    if (options.command != "check" && options.command != "apply" && options.command != "skip" &&
        !IsInstallCommand(options.command))
        return Bad("unknown command '" + options.command + "'");
    if (options.command == "skip") {
        if (optind != argc - 1 || Trim(argv[optind]).empty())
            return Bad("skip takes the version to skip");
        // The increment counts the version as used, for the same test for leftover arguments.
        options.version = argv[optind++];
    }
    if (optind != argc) return Bad(Format("unexpected argument '%s'", argv[optind]));
    if (options.yes && options.command != "apply") return Bad("--yes belongs to apply");
    if (options.ifDue && options.command != "check" && options.command != "apply")
        return Bad("--if-due belongs to check and apply");
    if (options.noJitter && !options.ifDue) return Bad("--no-jitter belongs to --if-due");
    if (!config.empty()) {
        // A file named by --config must be readable, and the default files are then not looked at.
        // A default file that does not exist is merely passed over, but one that exists and is
        // faulty ends the program like a named one.
        if (const auto exitCode = ReadConfig(config, options.settings)) return exitCode;
    } else {
        // Both files are read when both exist, and they add up: a user's file with only a channel
        // still takes url and key from the system's.
        for (const std::string& file : DefaultConfigFiles())
            if (FileExists(file))
                if (const auto exitCode = ReadConfig(file, options.settings)) return exitCode;
    }
    // The record and the installation alone.
    if (options.command == "skip" || IsInstallCommand(options.command)) return std::nullopt;
    // operator[] adds an empty entry for a name that nobody gave, so from here on missing and
    // empty are the same. It has to come after the config files, as an entry that is already there
    // would keep their value out. The references stay valid while more entries are added, as those
    // of a std::map do.
    const std::string& url = options.settings["url"];
    if (url.empty()) return Bad("no update list: give --url or url in the config file");
    // An empty result of Parse means that the text is no URL. The message goes through
    // WithoutPassword because a URL may carry credentials, and stderr often ends up in a log.
    if (TnvUrlParser().Parse(url).empty()) return Bad("not a URL: " + WithoutPassword(url));
    const std::string& format = options.settings["version-format"];
    if (!format.empty() && format != "standard" && format != "number" && format != "timestamp")
        return Bad("the version format is standard, number or timestamp");
    const std::string& interval = options.settings["check-interval"];
    // ParseDuration writes the seconds into options as a side effect of the test: 30m gives 1800,
    // 24h gives 86400. Without an interval it is not called and checkInterval stays 0, which the
    // next test relies on.
    if (!interval.empty() &&
        (!ParseDuration(interval, options.checkInterval) || options.checkInterval > MaxCheckInterval))
        return Bad("the check interval is a duration such as 30m, 24h or 7d, at most ten years: " + interval);
    if (options.ifDue && options.checkInterval == 0)
        return Bad("--if-due needs a check interval (--check-interval, or check-interval in the config file)");
    return std::nullopt;
}

// ---- hash

// The file beside the list that an update's address names: the last segment of its path.
std::string FileOfUrl(const std::string& url) {
    // The query and fragment go first, as they may hold slashes of their own:
    // files/app-2.zip?from=a/b gives app-2.zip and not b. Without any slash rfind gives npos, and
    // adding 1 wraps round to 0, so the whole text is the name. A path that ends in a slash gives
    // an empty name, which SafeName refuses. Percent escapes are not decoded.
    const std::string path = url.substr(0, url.find_first_of("?#"));
    return path.substr(path.rfind('/') + 1);
}

// A name of a file beside the list, not of the folder or its parent.
bool SafeName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Writes the chunk index of file beside it and names it in the update's attributes.
std::optional<int> WriteIndexOf(const std::string& file, TnvXmlNode& update) {
    // HashList calls this for large files only. The index has to be complete on disk before the
    // attributes are set, as its size and digest are read back from the written file.
    std::vector<TnvChunk> chunks;
    std::string error;
    const std::string index = file + ChunkIndexSuffix;
    if (!ChunkFile(file, chunks, error) || !WriteChunkIndex(index, chunks, error)) {
        std::fprintf(stderr, "nvupdate: %s\n", error.c_str());
        return kExitFileError;
    }
    // The bare name without the folder: the folder is the one on this machine, and the index lies
    // beside the update file.
    SetAttributeValue(update, "chunkindex", ExtractFileName(index));
    SetAttributeValue(update, "chunkindexsize", IntToStr(GetFileSize(index)));
    SetAttributeValue(update, "chunkindexsha256", FileSha256(index));
    return std::nullopt;
}

// Works in three passes: digests and attributes in memory, then the save, then the output. The
// digests go to stdout and the messages to stderr, so a script can take the former alone. The list
// is saved only when every file could be read; index files are written during the first pass and
// may already lie there when a later file fails.
int HashList(const std::string& list) {
    TnvXmlDocument document;
    if (!document.LoadFromFile(list)) {
        std::fprintf(stderr, "nvupdate: %s is no readable update list\n", list.c_str());
        return kExitFileError;
    }
    // A list named without a folder, such as updates.xml, gives an empty path and becomes "./", so
    // that the names of the files can simply be appended to it.
    const std::string folder = AddTrailingBackslash(ExtractFilePath(list).empty() ? "." : ExtractFilePath(list));
    std::vector<TnvXmlNode> updates = document.Node().SelectNodes("updateinfo/update");
    std::vector<std::string> lines;
    // Every digest first: a file that is missing leaves the list as it was.
    for (TnvXmlNode& update : updates) {
        const std::string name = FileOfUrl(GetAttributeValue(update, "url"));
        // An unusable name and an unreadable file both end as an empty digest, so one test covers
        // the two. Without SafeName a url ending in a slash would lead to hashing the folder
        // itself.
        const std::string digest = SafeName(name) ? FileSha256(folder + name) : std::string();
        if (digest.empty()) {
            std::fprintf(stderr, "nvupdate: cannot read the update file \"%s\" of %s\n", (folder + name).c_str(),
                         list.c_str());
            return kExitFileError;
        }
        SetAttributeValue(update, "sha256", digest);
        // Digest, two spaces, name: the layout that sha256sum prints and reads.
        lines.push_back(digest + "  " + name);
        // The patches are treated like the update file itself, and one that is missing stops the
        // run as well. Their size is written too, which is not done for the full file.
        for (TnvXmlNode& patch : update.SelectNodes("delta")) {
            const std::string patchName = FileOfUrl(GetAttributeValue(patch, "url"));
            const std::string patchDigest = SafeName(patchName) ? FileSha256(folder + patchName) : std::string();
            if (patchDigest.empty()) {
                std::fprintf(stderr, "nvupdate: cannot read the patch \"%s\" of %s\n", (folder + patchName).c_str(),
                             list.c_str());
                return kExitFileError;
            }
            SetAttributeValue(patch, "size", IntToStr(GetFileSize(folder + patchName)));
            SetAttributeValue(patch, "sha256", patchDigest);
            lines.push_back(patchDigest + "  " + patchName);
        }
        // The full file's digest is set before this, so the index comes in addition to it and does
        // not replace it. The limit counts from the exact size on, since the comparison includes
        // it.
        if (GetFileSize(folder + name) >= ChunkIndexMinFileSize) {
            if (const auto failed = WriteIndexOf(folder + name, update)) return *failed;
            lines.push_back(GetAttributeValue(update, "chunkindexsha256") + "  " + name + ChunkIndexSuffix);
        }
    }
    try {
        // Saved before the digests are printed, so a failed save leaves no lines on stdout that
        // the list does not hold.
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

// ---- delta

int MakeDelta(const Options& options) {
    // ParseOptions has made sure that there are exactly two files and an output name, so the
    // indexes need no test here. Whatever fails, reading or writing, ends as a file error with the
    // text that MakeDeltaPatch gives.
    std::string error;
    if (!MakeDeltaPatch(options.files[0], options.files[1], options.output, error)) {
        std::fprintf(stderr, "nvupdate: %s\n", error.c_str());
        return kExitFileError;
    }
    // The two sizes at the end are those of the patch and of the new file, which shows whether the
    // patch is worth offering: one nearly as large as the file saves nothing.
    std::fprintf(stderr, "nvupdate: %s makes %s from %s (%s of %s)\n", options.output.c_str(),
                 options.files[1].c_str(), options.files[0].c_str(),
                 TProgressDisplay::FormatBytes(static_cast<double>(GetFileSize(options.output))).c_str(),
                 TProgressDisplay::FormatBytes(static_cast<double>(GetFileSize(options.files[1]))).c_str());
    return kExitDone;
}

// ---- check and apply

// The engine with $(app) set by the command line.
class CommandLineUpdate : public TnvWebUpdate {
public:
    // Empty means the engine's own choice, which the override below then asks for. CheckOrApply
    // sets it before Start.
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
    // Tested only after the updates and notes are printed, so a run from a script still leaves in
    // its log what was on offer. Everything goes to stderr, which keeps stdout for the results.
    if (!isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "nvupdate: no terminal to ask on; run with --yes to apply\n");
        return false;
    }
    std::fprintf(stderr, "Update now? [y/N] ");
    std::string answer;
    // End of input counts as no. So does an empty line, and anything but y, Y or yes: "Yes" and
    // "YES" decline as well.
    if (!std::getline(std::cin, answer)) return false;
    answer = Trim(answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

// --if-due: whether the scheduled check is to run now, after waiting its jitter; otherwise the
// exit code. A check not yet due is no failure.
std::optional<int> WaitUntilDue(TnvWebUpdate& updater, const Options& options) {
    // CheckOrApply calls this after SetUpdateDir and SetCheckInterval, on which the engine's
    // answers depend. An empty result means check now; not due gives exit code 0, so a timer that
    // fires too often does not report failures.
    std::int64_t next = 0;
    try {
        // The time shown is the last check plus the interval, without the jitter: a last check at
        // 10:00 with an interval of 24h names 10:00 of the next day, though the check may then
        // still wait a while.
        if (!updater.IsCheckDue()) {
            if (!options.quiet)
                std::fprintf(stderr, "nvupdate: no check due before %s\n",
                             UtcTimeText(updater.ActualInfo().LastCheckTime() + options.checkInterval).c_str());
            return kExitDone;
        }
        next = updater.NextCheckTime();
    } catch (const Exception& error) {
        std::fprintf(stderr, "nvupdate: %s\n", error.what());
        return kExitFileError;
    }
    if (options.noJitter) return std::nullopt;
    // The jitter's end may have passed already when the timer fires late. The difference is then
    // negative, and the limit of 0 makes the check start at once.
    const std::int64_t wait = std::max<std::int64_t>(next - UtcNow(), 0);
    if (!options.quiet && wait > 0) std::fprintf(stderr, "nvupdate: checking in %lld s\n", static_cast<long long>(wait));
    // A monotonic deadline: a jitter may last longer than the tick count goes round.
    const std::int64_t deadline = QueryPerformanceCounter() + wait * QueryPerformanceFrequency();
    // Sleeps in steps of a tenth of a second, since one long sleep could keep an interrupt waiting
    // for the whole jitter.
    while (QueryPerformanceCounter() < deadline) {
        if (Interrupted()) {
            std::fprintf(stderr, "nvupdate: interrupted\n");
            return kExitInterrupted;
        }
        Sleep(100);
    }
    return std::nullopt;
}

// Adds the comparisons as 0 or 1. CheckOrApply calls it before and after a run, as the record also
// holds updates of earlier runs.
int CountStatus(const TnvUpdateInfoList& list, TnvUpdateStatus status) {
    int count = 0;
    for (int i = 0; i < list.Count(); ++i) count += list.Items(i)->Status() == status;
    return count;
}


// Runs both commands on one engine: it sets the engine up, waits for the schedule if asked, hangs
// in the callbacks, starts and pumps the queue, and then turns the record into output and an exit
// code. The callbacks hold references to the locals here, so they are of use only during this
// call. check differs from apply only in the callbacks that refuse each step, and in the output.
int CheckOrApply(const Options& options) {
    std::map<std::string, std::string> settings = options.settings;
    const bool apply = options.command == "apply";
    CommandLineUpdate updater;
    updater.SetUpdateURL(settings["url"]);
    // A user without a password (from --user, or in the URL) is asked for one.
    TnvUrlParser address;
    address.Parse(settings["url"]);
    // --user wins. Without it, a URL with a user but no password gives that user, who is then
    // asked; a URL with both gives an empty name here, so nothing is asked and the credentials in
    // the URL stand. The password is got before any waiting for the schedule, so a prompt comes at
    // once.
    const std::string user =
        options.user.empty() && address.Password().empty() ? address.UserName() : options.user;
    if (!user.empty()) {
        updater.SetUserName(user);
        updater.SetPassword(Password("NVUPDATE_PASSWORD", user));
    }
    if (!settings["dir"].empty()) updater.SetUpdateDir(settings["dir"]);
    updater.AppFolder = settings["app"];
    updater.SetChannel(settings["channel"]);
    updater.SetCheckInterval(options.checkInterval);
    // A check on a schedule is no user's: a phased rollout may hold an update back.
    updater.SetUserStarted(!options.ifDue);
    const std::string& format = settings["version-format"];
    // ParseOptions has refused other names, so the last case stands for "standard" and for no
    // setting at all.
    updater.SetVersionFormat(format == "number" ? vfNumber : format == "timestamp" ? vfTimeStamp : vfStandard);
    updater.SetInternetAgent(UserAgent("nvupdate"));
    updater.SetTryCount(options.tries);
    if (!settings["key"].empty()) {
        std::string key, error;
        // A file that cannot be read is a file error (3), one that holds no key is a usage error
        // (2). Both end the run before the jitter and before any transfer, so the engine never
        // goes on without a key that was asked for.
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

    if (options.ifDue)
        if (const auto exitCode = WaitUntilDue(updater, options)) return *exitCode;

    // Every other line starts on a line of its own, below the bar.
    TProgressDisplay progress(stderr, options.quiet);
    static TTraceLines trace;  // outlives the transfers
    if (options.verbose && !options.quiet) {
        TTransferDefaults defaults;
        defaults.trace = trace.Collector();
        SetTransferDefaults(std::move(defaults));
    }
    // Moves the collected trace lines to the screen through progress.Note, which keeps them apart
    // from the bar. The callbacks below call it before their own message, so that the requests
    // stand above the failure or download they led to.
    const auto showTrace = [&] {
        for (const auto& line : trace.Take()) progress.Note(line);
    };
    int exitCode = kExitDone;
    updater.OnError = [&](TnvWebUpdate&, int, const std::string& error, int code) {
        showTrace();
        progress.Finish();
        std::fprintf(stderr, "nvupdate: %s\n", FailureText(error, code, options.verbose, false).c_str());
        // The two named codes are tested before the sign, so they keep their own exit codes
        // whatever their values are. Of the rest, a positive code counts as network or server
        // error, and 0 or a negative one as a plain failure.
        const int kind = code == nvVerificationError ? kExitVerificationFailed
                         : code == nvFileError       ? kExitFileError
                         : code > 0                  ? kExitNetworkError
                                                     : kExitFailed;
        // The verification failure outranks what followed from it.
        if (exitCode != kExitVerificationFailed) exitCode = kind;
    };
    int installedBefore = 0;
    updater.OnGetUpdateInfo = [&](TnvWebUpdate&, TnvUpdateInfoList& actual, TnvUpdateInfoList&) {
        // The successes already in the record when the list arrives. The difference at the end is
        // what this run installed.
        installedBefore = CountStatus(actual, usSuccess);
    };
    bool declined = false;
    if (apply) {
        // With --yes the engine is told not to ask, so the hook is not needed and declined stays
        // false.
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
        showTrace();
        progress.Finish();
        if (!options.quiet) std::fprintf(stderr, "nvupdate: downloading %s\n", url.c_str());
    };
    updater.OnRetry = [&](TnvWebUpdate&, int, int attempt, int tryCount, int pauseMs, const std::string& reason) {
        progress.Note("nvupdate: " + RetryLine(attempt, tryCount, pauseMs, reason));
    };
    updater.OnDeltaFallback = [&](TnvWebUpdate& sender, int updateNo, const std::string& reason) {
        // Shown also with -q: what was meant to be saved is not.
        progress.Finish();
        std::fprintf(stderr, "nvupdate: %s: %s; downloading the whole file\n",
                     ExtractFileName(sender.ActualInfo().Items(updateNo)->LocalFile()).c_str(), reason.c_str());
    };
    updater.OnDeltaCompleted = [&](TnvWebUpdate&, int, TnvDeltaMethod method, std::int64_t fetched,
                                   std::int64_t size) {
        progress.Note(Format("nvupdate: fetched %s of %s (%s)",
                             TProgressDisplay::FormatBytes(static_cast<double>(fetched)).c_str(),
                             TProgressDisplay::FormatBytes(static_cast<double>(size)).c_str(),
                             method == dmPatch ? "a patch" : "the chunks it lacked"));
    };
    TnvDownloadRate rate;
    // The rate takes in the new sample first, so the bar shows a speed that includes it.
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

    // Start and the waiting share one try block, so an exception from either goes through the same
    // clean-up below: the bar is ended and the dialog hook is taken away.
    try {
        updater.Start();
        RunQueueUntil(
            [&] {
                showTrace();
                // Three ways to end: the process reported its completion, the engine is no longer
                // busy, or it halted after an error. Without the last one a halted process would
                // be waited for endlessly, as nobody here could resume it.
                return completed || !updater.IsBusy() || updater.IsHalted();
            },
            [&] { updater.Stop(); });
        showTrace();
        // Nobody is there to stop a halted process but this program (OnError said why).
        if (updater.IsHalted()) {
            updater.Stop();
            // A halt without a reported error must still not end as success; a code that OnError
            // has set is the better one and stays.
            if (exitCode == kExitDone) exitCode = kExitFailed;
        }
    } catch (const Exception& error) {
        progress.Finish();
        std::fprintf(stderr, "nvupdate: %s\n", error.what());
        if (exitCode == kExitDone) exitCode = kExitFailed;
    }
    progress.Finish();
    // The hook is set through a free function and not on the updater, so it would outlive this
    // call, while its lambda refers to progress and declined, which do not.
    SetUpdateInfoDialogHook(nullptr);
    // Tested before the exit code, since stopping the engine may itself have reported an error: an
    // interrupted run ends with 130 whatever came before. The advice to resume appears only if a
    // download had begun.
    if (Interrupted()) {
        std::fprintf(stderr, downloadStarted
                                 ? "nvupdate: interrupted; run the same command again to resume\n"
                                 : "nvupdate: interrupted\n");
        return kExitInterrupted;
    }
    if (exitCode != kExitDone) return exitCode;

    const TnvUpdateInfoList& actual = updater.ActualInfo();
    // Reached only without an error, so "no updates available" is not printed when the list could
    // not be fetched.
    if (!apply) {
        int available = 0;
        bool critical = false;
        for (int i = 0; i < actual.Count(); ++i) {
            const TnvUpdateInfoItem& item = *actual.Items(i);
            // Open are the updates still to download, those downloaded but not run, and those
            // waiting for a restart. Installed, skipped or failed entries in the record would
            // otherwise be offered again.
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
        // critical implies that at least one was counted, so it is tested first: three open
        // updates with one critical give 11, three without give 10, none gives 0.
        return critical        ? kExitCriticalUpdateAvailable
               : available > 0 ? kExitUpdatesAvailable
                               : kExitDone;
    }
    // Has to come before the counting below, which would find nothing installed and say that there
    // were no updates.
    if (declined) {
        std::fprintf(stderr, "nvupdate: updates not applied\n");
        return kExitFailed;
    }
    // With 3 successes in the record at first and 5 now, this run installed 2.
    const int installed = CountStatus(actual, usSuccess) - installedBefore;
    int switched = 0;
    for (int i = 0; i < actual.Count(); ++i) {
        const TnvUpdateInfoItem& item = *actual.Items(i);
        // An archive update that waits is one switched in but not yet confirmed. It is no success
        // yet, so the count above does not include it and it gets a line of its own.
        if (!item.IsArchive() || item.Status() != usWaiting) continue;
        ++switched;
        std::printf("version %s switched in; it succeeds once it confirms its start (nvupdate confirm)\n",
                    item.Version().c_str());
    }
    // Silent only when archives were switched in and nothing else was installed, as "no updates
    // available" would contradict the lines above. The second text has no placeholder; printf
    // evaluates and ignores the extra argument.
    if (installed > 0 || switched == 0)
        std::printf(installed > 0 ? "%d update(s) installed\n" : "no updates available\n", installed);
    return kExitDone;
}

// ---- skip

int SkipVersion(const Options& options) {
    // The plain engine without URL, key or channel is enough, as SkipVersion only needs the update
    // folder. Nothing is started here.
    TnvWebUpdate updater;
    // options is const, so the setting is looked up with find; operator[] could add an entry and
    // does not compile here. Without a folder the engine keeps its own default.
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

// Sends each command to its function, those that need least first: hash and delta touch no update
// folder, skip and the install commands use the folder but no certificates, and only check and
// apply reach the last lines.
int main(int argc, char** argv) {
    Options options;
    if (const auto exitCode = ParseOptions(argc, argv, options)) return *exitCode;
    if (options.command == "hash") return HashList(options.list);
    if (options.command == "delta") return MakeDelta(options);
    // Before anything is asked of the server: every command keeps its record in the folder.
    const std::string& dir = options.settings["dir"];
    if (!dir.empty() && !ForceFolders(dir)) {
        std::fprintf(stderr, "nvupdate: cannot create the update folder %s: %s\n", Printable(dir).c_str(),
                     SysErrorMessage(errno).c_str());
        return kExitFileError;
    }
    if (options.command == "skip") return SkipVersion(options);
    if (IsInstallCommand(options.command))
        return RunInstallCommand(options.command, options.settings["app"], dir, options.timeLimit, options.program);
    // Has to come before CheckOrApply starts a transfer, so that the first connection already uses
    // these certificates. A file that cannot be used ends the run instead of falling back to the
    // system's.
    if (!options.caCert.empty() && !TrustCertificatesOf(options.caCert)) {
        std::fprintf(stderr, "nvupdate: cannot read the certificate file %s\n", Printable(options.caCert).c_str());
        return kExitFileError;
    }
    // Before CheckOrApply, whose waits ask Interrupted(): with the handlers in place an interrupt
    // can end them in order, with the message and exit code 130.
    InstallInterruptHandlers();
    return CheckOrApply(options);
}

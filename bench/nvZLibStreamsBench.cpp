// Gzip decoding of ours against the system's `gzip -dc`, on the same file.
#include "norvane/http/nvZLibStreams.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "norvane/platform/Stream.h"

namespace {

// Takes everything and keeps nothing, so that only decoding is measured.
class TDiscardStream : public nv::TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    // Reports the full count as written, so the inflater never sees a short write.
    std::int64_t Write(const void*, std::int64_t count) override { return count; }
    std::int64_t Seek(std::int64_t, nv::TSeekOrigin) override { return 0; }
};

// A 64 MiB text-like file and its gzip form in a temporary folder, removed at exit.
struct TInputFile {
    // Generates the text, saves it and has the system's gzip compress it. Any failure of the
    // folder or the command aborts, since neither benchmark could run without the file.
    TInputFile() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/nvZLibStreamsBench.XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        folder = pattern;
        static const char* const words[] = {"update ", "file ", "version ", "download ",
                                            "gzip\r\n", "stream ", "byte ", "range "};
        std::mt19937 random(2);
        std::string text;
        // Random words, with a number after about one in sixteen, keep the text compressible
        // without being a plain repetition. The last addition may pass 64 MiB by a few bytes, so
        // plainSize is taken from the finished text.
        while (text.size() < (64u << 20)) {
            text += words[random() % 8];
            if (random() % 16 == 0) text += std::to_string(random());
        }
        plainSize = static_cast<std::int64_t>(text.size());
        nv::TMemoryStream(text).SaveToFile(folder + "/data.txt");
        const std::string command = "gzip -6 -c " + folder + "/data.txt > " + path();
        if (std::system(command.c_str()) != 0) std::abort();
    }
    ~TInputFile() { std::filesystem::remove_all(folder); }
    std::string path() const { return folder + "/data.txt.gz"; }

    std::string folder;
    std::int64_t plainSize = 0;
};

// Created on first use, so a run that selects neither gzip benchmark makes no file. Both
// benchmarks decode this one file.
const TInputFile& Input() {
    static const TInputFile input;
    return input;
}

void GzipInflateOurs(benchmark::State& state) {
    const TInputFile& input = Input();
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        // File and inflater are made anew for each pass, because each pass decodes the gzip stream
        // from its first byte. Opening the file is therefore part of the measured time, as it is
        // for the reference.
        nv::TFileStream file(input.path(), nv::fmOpenRead);
        TDiscardStream destination;
        nv::TnvGZipInflateStream inflater(destination);
        const auto size = static_cast<std::int64_t>(buffer.size());
        // Read returns 0 at the end of the file. The last block is usually shorter than the
        // buffer, so n is passed on, not the buffer's size.
        for (std::int64_t n; (n = file.Read(buffer.data(), size)) > 0;)
            inflater.Write(buffer.data(), n);
    }
    // Counts decoded bytes, not the compressed ones read from the file; the reference does the
    // same.
    state.SetBytesProcessed(state.iterations() * input.plainSize);
}

// The time includes starting a shell and the gzip process, a fixed cost that weighs little against
// 64 MiB of output. Writing to /dev/null matches the discarding stream.
void GzipInflateReference(benchmark::State& state) {
    const TInputFile& input = Input();
    const std::string command = "gzip -dc " + input.path() + " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("gzip -dc failed");
    state.SetBytesProcessed(state.iterations() * input.plainSize);
    state.SetLabel("gzip -dc");
}

// Real time is essential here: gzip works in a child process, whose CPU time would not show in the
// benchmark's own.
void Register(const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->UseRealTime();
}

const bool registered = [] {
    Register("gzip_inflate/ours", GzipInflateOurs);
    Register("gzip_inflate/reference", GzipInflateReference);
    return true;
}();

}  // namespace

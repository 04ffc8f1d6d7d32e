// Downloads one URL into a file with the downloader component as an application uses it: its
// default settings (8192-byte batches, five threads) and a progress handler that runs on the
// main thread for every batch. Prints the batches and bytes it saw; exit code 0 on success.
//   downloader_bench URL FILE
#include <cstdio>
#include <cstdint>

#include "norvane/download/nvDownLoader.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: downloader_bench URL FILE\n");
        return 2;
    }
    nv::TnvDownLoader loader;
    loader.SetURL(argv[1]);
    loader.SetLocalFile(argv[2]);
    std::int64_t batches = 0, bytes = 0;
    loader.OnDataItemProceed = [&](nv::TnvSingleInternetControl&, nv::TnvResourceInfo*, nv::TnvResourceStateItem*,
                                   const char*, int size) {
        ++batches;
        bytes += size;
    };
    loader.Start(false);
    const bool done = loader.ResourceState().Status() == nv::psSuccess;
    std::printf("%s: %lld batches, %lld bytes\n", done ? "done" : "failed", static_cast<long long>(batches),
                static_cast<long long>(bytes));
    return done ? 0 : 1;
}

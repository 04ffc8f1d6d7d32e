// Downloads one URL into a file with the downloader component, printing the progress as the data
// arrives, then the size and the version of the suite.
//   download_progress URL FILE
#include <cstdint>
#include <cstdio>

#include <norvane/download/nvDownLoader.h>
#include <norvane/nvSuiteVersion.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: download_progress URL FILE\n");
        return 2;
    }
    nv::TnvDownLoader loader;
    loader.SetURL(argv[1]);
    loader.SetLocalFile(argv[2]);
    loader.SetThreadCount(2);

    // The events run on this thread, which Start(false) keeps until the download has ended.
    std::int64_t total = 0;
    std::int64_t received = 0;
    loader.OnGetResourceInfo = [&](nv::TnvSingleInternetControl&, nv::TnvResourceInfo* info) {
        total = info->Size();
    };
    loader.OnDataItemProceed = [&](nv::TnvSingleInternetControl&, nv::TnvResourceInfo*, nv::TnvResourceStateItem*,
                                   const char*, int size) {
        received += size;
        std::printf("progress %lld of %lld\n", static_cast<long long>(received), static_cast<long long>(total));
    };
    loader.OnError = [](nv::TnvSingleInternetControl&, const std::string& error, int code) {
        std::fprintf(stderr, "download_progress: %s (%d)\n", error.c_str(), code);
    };
    loader.Start(false);

    if (loader.ResourceState().Status() != nv::psSuccess) return 1;
    std::printf("downloaded %lld bytes with suite %s\n", static_cast<long long>(received), NV_VERSION_STRING);
    return 0;
}

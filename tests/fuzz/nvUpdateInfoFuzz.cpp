// The update list loader: any file content loads as a list (empty for what it refuses) without a
// crash, and a loaded list saves and loads back to the same entries.
#include "norvane/webupdate/nvUpdateInfo.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "norvane/platform/Exception.h"

namespace {

// One file per fuzzing process, in the temporary folder, removed at exit. Never destroyed, so
// that the exit handler can still use it.
const std::string& InputPath() {
    static const std::string* path = [] {
        const char* folder = std::getenv("TMPDIR");
        auto* name = new std::string(std::string(folder && *folder ? folder : "/tmp") + "/nvUpdateInfoFuzz." +
                                     std::to_string(::getpid()));
        std::atexit([] {
            std::remove(InputPath().c_str());
            std::remove((InputPath() + ".saved").c_str());
        });
        return name;
    }();
    return *path;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) __builtin_trap();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) __builtin_trap();
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteFile(InputPath(), data, size);
    nv::TnvUpdateInfoList list;
    list.LoadFromFile(InputPath());
    if (list.Count() == 0) return 0;

    const std::string saved = InputPath() + ".saved";
    try {
        list.SaveToFile(saved);
    } catch (const nv::Exception&) {
        return 0;  // a text that cannot be written (not UTF-8) is refused, clearly
    }
    nv::TnvUpdateInfoList again;
    again.LoadFromFile(saved);
    if (again.Count() != list.Count()) __builtin_trap();
    for (int i = 0; i < list.Count(); ++i) {
        if (again.Items(i)->URL() != list.Items(i)->URL() ||
            again.Items(i)->Version() != list.Items(i)->Version() ||
            again.Items(i)->Status() != list.Items(i)->Status())
            __builtin_trap();
    }
    return 0;
}

// The URL parser: splitting and rebuilding, the local file name, and combining with a base URL.
// A URL that cannot be parsed must give an empty result, never a crash or a read out of bounds.
#include "norvane/transfer/nvUrlParser.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::FuzzInput input(data, size);
    const std::string url = input.TakeText();
    const std::string base = input.TakeText();

    nv::TnvUrlParser parser;
    const std::string parsed = parser.Parse(url);
    (void)parser.RequestUri();
    (void)parser.GetLocalFileName(url, "folder");
    // A canonical URL parses to itself, or fails clearly where escaping made a component longer
    // than its buffer allows; it never turns into another URL.
    if (!parsed.empty()) {
        nv::TnvUrlParser again;
        const std::string reparsed = again.Parse(parsed);
        if (!reparsed.empty() && reparsed != parsed) __builtin_trap();
    }

    nv::TnvUrlCorrector corrector;
    corrector.SetCorrectFileName(true);
    corrector.SetLocalFile(base);
    (void)corrector.Parse(url);

    (void)nv::CombineUrl(url, base);
    return 0;
}

// The FTP listing parsers: every line of a listing is read by each layout without a crash or an
// exception, and an entry of a layout that writes lines is read back from its own line.
#include "norvane/transfer/nvFtpUtils.h"

#include <memory>

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::FuzzInput input(data, size);
    const std::string listing = input.Rest();
    nv::TnvMsDosFileInfoParser msDos;
    nv::TnvUnixFileInfoParser unixLayout;
    nv::TnvAs400FileInfoParser as400;
    nv::TnvFtpFileInfoParser* const parsers[] = {&msDos, &unixLayout, &as400};
    nv::TnvFtpFileInfoParser* const writers[] = {&msDos, &unixLayout};
    std::size_t start = 0;
    while (start <= listing.size()) {
        std::size_t end = listing.find_first_of("\r\n", start);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;

        for (nv::TnvFtpFileInfoParser* parser : parsers) {
            nv::TnvFtpFileInfo info;
            (void)parser->CheckFormat(line);
            parser->ParseFileInfo(info, line);
        }
        (void)nv::FindFtpFileInfoParser(line);
        (void)nv::ParseFtpTime(line);
        for (nv::TnvFtpFileInfoParser* writer : writers) {
            if (!writer->CheckFormat(line)) continue;
            nv::TnvFtpFileInfo info;
            writer->ParseFileInfo(info, line);
            nv::TnvFtpFileInfo again;
            writer->ParseFileInfo(again, writer->BuildFileInfo(info));
        }
    }
    return 0;
}

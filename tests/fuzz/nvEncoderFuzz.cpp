// The encoders: every method decodes arbitrary text without a crash (a clear EnvEncoderError for
// what it refuses), and what one encodes decodes back to the same bytes.
#include "norvane/http/nvEncoder.h"

#include "FuzzInput.h"
#include "norvane/platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::FuzzInput input(data, size);
    const std::uint8_t selector = input.TakeByte();
    const auto method = static_cast<nv::TnvEncodeMethod>(1 + selector % 3);  // QP, Base64, UU
    const std::string bytes = input.Rest();

    nv::TnvEncoder encoder;
    encoder.SetEncodeMethod(method);
    encoder.SetCharsPerLine(1 + (selector >> 2) % 100);
    encoder.SetBatchSize(1 + (selector >> 2));
    encoder.SetSuppressCrlf((selector & 0x80) != 0);

    // Arbitrary input as an encoded text.
    try {
        nv::TMemoryStream decoded;
        encoder.DecodeString(bytes, decoded);
    } catch (const nv::EnvEncoderError&) {
    }

    // A round trip must give the bytes back.
    const std::string encoded = encoder.EncodeString(bytes);
    nv::TMemoryStream decoded;
    encoder.DecodeString(encoded, decoded);
    if (decoded.DataString() != bytes) __builtin_trap();

    nv::TMemoryStream sample(bytes);
    (void)encoder.GetPreferredEncoding(sample);
    return 0;
}

// Base64 of ours against OpenSSL's block functions, on the same random input. Both sides write
// into memory made once before the clock runs, so that the codecs are measured, not the
// allocator.
#include "norvane/http/nvEncoder.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "norvane/platform/Stream.h"

namespace {

// Built once, on the first call, and shared from then on. The fixed seed gives the same 16 MiB
// (16777216 bytes) on each run, so figures from different runs can be compared.
const std::string& RawInput() {
    static const std::string data = [] {
        std::mt19937 random(1);
        std::string bytes(16 << 20, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        return bytes;
    }();
    return data;
}

// One line, without breaks, as both decoders take it.
const std::string& EncodedInput() {
    // The raw size leaves a remainder of 1 when divided by 3, so the text ends in padding: 5592406
    // groups of 4 characters, 22369624 in all.
    static const std::string text = nv::TnvEncoder::EncodeText(RawInput(), nv::cmBase64);
    return text;
}

// Encodes or decodes `input` into a destination whose memory is reused from run to run.
void RunOurs(benchmark::State& state, const std::string& input, bool encode) {
    nv::TnvEncoder encoder;
    encoder.SetSuppressCrlf(true);
    nv::TMemoryStream source(input);
    nv::TMemoryStream destination;
    // Room for the larger result, the encoded one: 16777216 * 4 / 3 rounds down to 22369621, three
    // short of the 22369624 needed, and the 4 more cover that.
    destination.SetSize(static_cast<std::int64_t>(input.size()) * 4 / 3 + 4);
    for (auto _ : state) {
        // Both streams stand at their end after a pass. Without the rewind the next pass would
        // find no input, and output would land behind the earlier result.
        source.SetPosition(0);
        destination.SetPosition(0);
        if (encode)
            encoder.Encode(source, destination);
        else
            encoder.Decode(source, destination);
        benchmark::DoNotOptimize(destination.Memory());
    }
    // Input bytes are counted, so encoding is rated by raw bytes and decoding by Base64
    // characters. The reference functions count the same way; compare ours with the reference, not
    // encoding with decoding.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

void Base64EncodeOurs(benchmark::State& state) { RunOurs(state, RawInput(), true); }
void Base64DecodeOurs(benchmark::State& state) { RunOurs(state, EncodedInput(), false); }

void Base64EncodeReference(benchmark::State& state) {
    const std::string& input = RawInput();
    // Four characters for each started group of three bytes, and one more for the NUL that
    // EVP_EncodeBlock writes after the text.
    std::string encoded((input.size() + 2) / 3 * 4 + 1, '\0');
    for (auto _ : state) {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(input.data()),
                        static_cast<int>(input.size()));
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
    state.SetLabel("OpenSSL EVP_EncodeBlock");
}

void Base64DecodeReference(benchmark::State& state) {
    const std::string& input = EncodedInput();
    // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero
    // bytes, so this is 16777218, two more than the raw input.
    std::string decoded(input.size() / 4 * 3, '\0');
    for (auto _ : state) {
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                        reinterpret_cast<const unsigned char*>(input.data()),
                        static_cast<int>(input.size()));
        benchmark::DoNotOptimize(decoded.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
    state.SetLabel("OpenSSL EVP_DecodeBlock");
}

void Register(const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The initializer is run for its side effect: it registers the benchmarks during static
// initialization, each of ours next to its reference.
const bool registered = [] {
    Register("base64_encode/ours", Base64EncodeOurs);
    Register("base64_encode/reference", Base64EncodeReference);
    Register("base64_decode/ours", Base64DecodeOurs);
    Register("base64_decode/reference", Base64DecodeReference);
    return true;
}();

}  // namespace

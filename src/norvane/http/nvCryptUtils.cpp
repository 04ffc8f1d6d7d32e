/*
 * Computes MD5 digests piece by piece. MD5Init sets the start state, MD5Update sends each full
 * 64-byte block through Transform and keeps the remainder in the context, and MD5Final feeds
 * padding and length through MD5Update before it reads the digest from the state. Since MD5Final
 * wipes the context, another message needs MD5Init first. GetMD5Hash runs the whole sequence over
 * one string.
 */
#include "norvane/http/nvCryptUtils.h"

#include <algorithm>
#include <cstring>

#include "norvane/platform/Hex.h"

namespace nv {

namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321, in step order.
constexpr std::uint32_t kShifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// The count must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined.
// The shifts in the table run from 4 to 23.
std::uint32_t RotateLeft(std::uint32_t value, std::uint32_t count) {
    return (value << count) | (value >> (32 - count));
}

void Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
    std::uint32_t words[16];
    // Words are assembled low byte first, so the digest is the same on any host byte order.
    for (int i = 0; i < 16; ++i)
        words[i] = static_cast<std::uint32_t>(block[i * 4]) |
                   static_cast<std::uint32_t>(block[i * 4 + 1]) << 8 |
                   static_cast<std::uint32_t>(block[i * 4 + 2]) << 16 |
                   static_cast<std::uint32_t>(block[i * 4 + 3]) << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step) {
        std::uint32_t mixed;
        int word;
        // Each group of 16 steps has its own mixing function and visits all 16 words in its own
        // order: step 17 takes word (5 * 17 + 1) % 16 = 6.
        switch (step / 16) {
            case 0: mixed = (b & c) | (~b & d); word = step; break;
            case 1: mixed = (d & b) | (~d & c); word = (5 * step + 1) % 16; break;
            case 2: mixed = b ^ c ^ d; word = (3 * step + 5) % 16; break;
            default: mixed = c ^ (b | ~d); word = (7 * step) % 16; break;
        }
        const std::uint32_t next = d;
        d = c;
        c = b;
        // Reads a and b before either changes; mixed was computed from b, c and d before they
        // moved along.
        b = b + RotateLeft(a + mixed + kSines[step] + words[word], kShifts[step]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void MD5Init(TnvMD5Context& context) {
    std::memset(&context, 0, sizeof context);
    context.State[0] = 0x67452301;
    context.State[1] = 0xEFCDAB89;
    context.State[2] = 0x98BADCFE;
    context.State[3] = 0x10325476;
}

void MD5Update(TnvMD5Context& context, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Bits to bytes, modulo the block size: after 70 bytes the count is 560 bits, so 6 bytes wait
    // in the buffer. This has to be read before the count moves on.
    std::size_t used = (context.Count[0] >> 3) & 0x3F;
    const std::uint64_t bits = (static_cast<std::uint64_t>(context.Count[1]) << 32 |
                                context.Count[0]) + static_cast<std::uint64_t>(length) * 8;
    context.Count[0] = static_cast<std::uint32_t>(bits);
    context.Count[1] = static_cast<std::uint32_t>(bits >> 32);

    if (used > 0) {
        // Tops up the waiting block first; while it stays short of 64 bytes, nothing is
        // transformed.
        const std::size_t take = std::min(length, 64 - used);
        std::memcpy(context.Buffer + used, bytes, take);
        bytes += take;
        length -= take;
        used += take;
        if (used < 64) return;
        Transform(context.State, context.Buffer);
    }
    for (; length >= 64; bytes += 64, length -= 64) Transform(context.State, bytes);
    if (length > 0) std::memcpy(context.Buffer, bytes, length);
}

std::string MD5Final(TnvMD5Context& context) {
    std::uint8_t lengthBytes[8];
    // Saved before the padding goes in, because MD5Update counts the padding as well.
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<std::uint8_t>(context.Count[i / 4] >> (8 * (i % 4)));
    // A 0x80 byte, then zeros up to 56 bytes into a block, then the length: a message whose last
    // block holds 56 or more bytes needs a second block.
    const std::size_t used = (context.Count[0] >> 3) & 0x3F;
    // With 3 bytes used, 53 of padding reach 56; with 60 used, 60 reach 120. The eight length
    // bytes then end exactly on a block boundary. The largest padding, 64 at 56 used, just fits
    // the array.
    const std::size_t padding = used < 56 ? 56 - used : 120 - used;
    std::uint8_t pad[64] = {0x80};
    MD5Update(context, pad, padding);
    MD5Update(context, lengthBytes, sizeof lengthBytes);

    std::string digest(16, '\0');
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<char>(context.State[i / 4] >> (8 * (i % 4)));
    std::memset(&context, 0, sizeof context);
    return digest;
}

std::string BytesToHex(const std::string& bytes) { return HexEncode(bytes, THexCase::Lower); }

std::string GetMD5Hash(const std::string& text) {
    TnvMD5Context context;
    MD5Init(context);
    MD5Update(context, text.data(), text.size());
    return BytesToHex(MD5Final(context));
}

}  // namespace nv

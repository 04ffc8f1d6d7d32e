#include "norvane/transfer/nvBodyBuffer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace nv {
namespace {

// One step on a buffer: append `size` further bytes of a running sequence (expecting them taken
// or refused), or read up to `size` bytes (expecting `result` of them, the next of the sequence).
struct Step {
    enum Kind { Append, Read } kind;
    std::size_t size;
    std::size_t result;  // Append: 1 taken, 0 refused; Read: bytes returned
    std::size_t held;    // bytes held afterwards
};

struct BufferCase {
    const char* name;
    std::size_t capacity;
    std::vector<Step> steps;
    // Largest number of bytes held at one time during the case, compared once after the last step.
    // It can exceed the capacity: the last row expects 25 with a capacity of 10.
    std::size_t highWater;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const BufferCase& c, std::ostream* out) { *out << c.name; }

const BufferCase kCases[] = {
    {"append then read everything", 10, {{Step::Append, 4, 1, 4}, {Step::Read, 4, 4, 0}}, 4},
    {"reading an empty buffer gives nothing", 10, {{Step::Read, 5, 0, 0}}, 0},
    {"a partial read leaves the rest, the next read takes it",
     10,
     {{Step::Append, 6, 1, 6}, {Step::Read, 2, 2, 4}, {Step::Read, 10, 4, 0}},
     6},
    {"an append after a partial read moves the rest to the front in order",
     10,
     {{Step::Append, 8, 1, 8}, {Step::Read, 5, 5, 3}, {Step::Append, 7, 1, 10}, {Step::Read, 10, 10, 0}},
     10},
    {"compaction repeated over many rounds keeps the order",
     10,
     {{Step::Append, 9, 1, 9},
      {Step::Read, 4, 4, 5},
      {Step::Append, 5, 1, 10},
      {Step::Read, 7, 7, 3},
      {Step::Append, 6, 1, 9},
      {Step::Read, 1, 1, 8},
      {Step::Append, 2, 1, 10},
      {Step::Read, 20, 10, 0}},
     10},
    {"a piece that would pass the capacity is refused until the reader takes enough",
     10,
     {{Step::Append, 8, 1, 8},
      {Step::Append, 3, 0, 8},
      {Step::Read, 1, 1, 7},
      {Step::Append, 3, 1, 10},
      {Step::Read, 10, 10, 0}},
     10},
    {"a full buffer refuses even one byte", 10, {{Step::Append, 10, 1, 10}, {Step::Append, 1, 0, 10}}, 10},
    {"an empty buffer takes a piece larger than its capacity",
     10,
     {{Step::Append, 25, 1, 25}, {Step::Append, 1, 0, 25}, {Step::Read, 25, 25, 0}, {Step::Append, 1, 1, 1}},
     25},
};

class BodyBufferCases : public ::testing::TestWithParam<BufferCase> {};

TEST_P(BodyBufferCases, HoldsAndHandsOverTheBytesInOrder) {
    const BufferCase& c = GetParam();
    TBodyBuffer buffer(c.capacity);
    unsigned char nextWritten = 0;
    unsigned char nextRead = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE(testing::Message() << c.name << ", step " << i);
        if (step.kind == Step::Append) {
            std::string piece;
            // Values continue where the last accepted append ended; both counters wrap from 255 to
            // 0 alike.
            for (std::size_t n = 0; n < step.size; ++n) piece += static_cast<char>(nextWritten + n);
            const bool taken = buffer.Append(piece.data(), piece.size());
            EXPECT_EQ(taken, step.result == 1);
            // A refused piece leaves the sequence where it was. After bytes 0 to 7 and a refused
            // 3, the next accepted append of 3 writes 8, 9 and 10.
            if (taken) nextWritten = static_cast<unsigned char>(nextWritten + step.size);
        } else {
            std::string out(step.size, '\0');
            const std::size_t got = buffer.Read(out.data(), out.size());
            // Fatal on a mismatch, because the loop below indexes the output by this count.
            ASSERT_EQ(got, step.result);
            for (std::size_t n = 0; n < got; ++n)
                EXPECT_EQ(static_cast<unsigned char>(out[n]), static_cast<unsigned char>(nextRead + n)) << "byte " << n;
            nextRead = static_cast<unsigned char>(nextRead + got);
        }
        EXPECT_EQ(buffer.Held(), step.held);
        EXPECT_EQ(buffer.Empty(), step.held == 0);
    }
    EXPECT_EQ(buffer.HighWater(), c.highWater);
}

INSTANTIATE_TEST_SUITE_P(Steps, BodyBufferCases, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BufferCase>& param) {
                             // Test names may not contain spaces, so the index is used here and
                             // the readable name goes into the trace.
                             return "Case" + std::to_string(param.index);
                         });

// A small answer's body takes the memory it needs, not the capacity; a growing one never more
// than the capacity, unless a single piece is larger.
TEST(BodyBuffer, TheMemoryFollowsWhatIsHeldUpToTheCapacity) {
    constexpr std::size_t kCapacity = 96 * 1024;
    TBodyBuffer buffer(kCapacity);
    const std::string small(500, 's');
    ASSERT_TRUE(buffer.Append(small.data(), small.size()));
    EXPECT_LT(buffer.Reserved(), 4096u);
    const std::string piece(16 * 1024, 'p');
    while (buffer.Append(piece.data(), piece.size())) {
    }
    EXPECT_GT(buffer.Held(), kCapacity - piece.size());
    EXPECT_LE(buffer.Reserved(), kCapacity);

    TBodyBuffer empty(kCapacity);
    const std::string large(200 * 1024, 'l');
    ASSERT_TRUE(empty.Append(large.data(), large.size()));
    EXPECT_EQ(empty.Held(), large.size());
}

}  // namespace
}  // namespace nv

#include "norvane/http/nvStreams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nv {
namespace {

// A memory stream that reports its destruction.
class TTrackedStream : public TMemoryStream {
public:
    TTrackedStream(std::string bytes, int& destroyed)
        : TMemoryStream(std::move(bytes)), destroyed_(destroyed) {}
    ~TTrackedStream() override { ++destroyed_; }

private:
    // Refers to the test's counter, which must outlive the stream because the destructor writes to
    // it.
    int& destroyed_;
};

std::unique_ptr<TnvMultiStream> MultiOf(const std::vector<std::string>& parts) {
    auto multi = std::make_unique<TnvMultiStream>();
    for (const std::string& part : parts) multi->AddStream(std::make_unique<TMemoryStream>(part));
    return multi;
}

std::string ReadAll(TStream& stream, std::int64_t piece) {
    std::string result;
    std::string buffer(static_cast<std::size_t>(piece), '\0');
    // A read may return fewer bytes than asked, so just the first n are appended. A count of zero
    // or less ends the loop.
    for (std::int64_t n; (n = stream.Read(buffer.data(), piece)) > 0;)
        result.append(buffer, 0, static_cast<std::size_t>(n));
    return result;
}

TEST(MultiStreamTest, ReadsAcrossStreamsFromThePosition) {
    auto multi = MultiOf({"abc", "", "defgh"});
    EXPECT_EQ(multi->Size(), 8);
    EXPECT_EQ(multi->Seek(2, TSeekOrigin::soBeginning), 2);
    char buffer[6] = {};
    // One read takes c from the first stream, passes over the empty one and fills up from the
    // third. An empty part must not look like the end.
    EXPECT_EQ(multi->Read(buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), "cdefgh");
    EXPECT_EQ(multi->Position(), 8);
    EXPECT_EQ(multi->Read(buffer, 6), 0);
}

TEST(MultiStreamTest, ReadsTheSameWhateverThePieceSize) {
    const std::vector<std::vector<std::string>> layouts = {
        {}, {""}, {"", "", ""}, {"a"}, {"", "abc", "", "", "d", ""}, {"hello", " ", "world"},
        {std::string(10000, 'x'), "", std::string(3, 'y')},
    };
    for (const auto& parts : layouts) {
        std::string whole;
        for (const std::string& part : parts) whole += part;
        // The largest piece exceeds the longest layout, 10003 bytes, so that one can also be read
        // in a single call.
        for (std::int64_t piece : {1, 2, 3, 7, 4096, 20000}) {
            auto multi = MultiOf(parts);
            EXPECT_EQ(multi->Size(), static_cast<std::int64_t>(whole.size()));
            EXPECT_EQ(ReadAll(*multi, piece), whole) << parts.size() << " parts, piece " << piece;
        }
    }
}

TEST(MultiStreamTest, SeekClampsToTheWhole) {
    auto multi = MultiOf({"abc", "", "defgh"});
    const struct {
        std::int64_t offset;
        TSeekOrigin origin;
        std::int64_t expected;
    } cases[] = {
        {20, TSeekOrigin::soBeginning, 8}, {-5, TSeekOrigin::soBeginning, 0},
        {3, TSeekOrigin::soCurrent, 3},    {4, TSeekOrigin::soCurrent, 7},
        {-100, TSeekOrigin::soCurrent, 0}, {-2, TSeekOrigin::soEnd, 6},
        {5, TSeekOrigin::soEnd, 8},        {0, TSeekOrigin::soEnd, 8},
    };
    // The rows share one stream and depend on their order: after the clamp to 0, moving by 3 and
    // then by 4 gives 3 and 7, and moving by -100 goes back to 0.
    for (const auto& c : cases)
        EXPECT_EQ(multi->Seek(c.offset, c.origin), c.expected) << c.offset;

    multi->Seek(-2, TSeekOrigin::soEnd);
    EXPECT_EQ(ReadAll(*multi, 10), "gh");
}

TEST(MultiStreamTest, IsReadOnlyAndOwnsItsStreams) {
    int destroyed = 0;
    {
        TnvMultiStream multi;
        multi.AddStream(std::make_unique<TTrackedStream>("ab", destroyed));
        multi.AddStream(std::make_unique<TTrackedStream>("cd", destroyed));
        EXPECT_EQ(multi.Write("xyz", 3), 0);
        multi.SetSize(1);
        EXPECT_EQ(multi.Size(), 4);
        EXPECT_EQ(ReadAll(multi, 3), "abcd");
        EXPECT_EQ(destroyed, 0);
    }
    // The inner block has ended, and the multi stream has taken both of its parts with it.
    EXPECT_EQ(destroyed, 2);
}

TEST(NullStreamTest, IsAlwaysEmpty) {
    TnvNullStream stream;
    // Filled with x so that a Read that touches the buffer would be seen.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(stream.Write("abc", 3), 0);
    EXPECT_EQ(stream.Read(buffer, 4), 0);
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
    EXPECT_EQ(stream.Seek(10, TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(stream.Seek(-3, TSeekOrigin::soEnd), 0);
    stream.SetSize(100);
    EXPECT_EQ(stream.Size(), 0);
}

}  // namespace
}  // namespace nv

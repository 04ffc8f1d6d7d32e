#include "norvane/transfer/nvInternetTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/NginxServer.h"
#include "support/RequireServer.h"
#include "support/ScriptedHttpServer.h"
#include "norvane/transfer/nvWinInet.h"
#include "support/TestData.h"

namespace nv {
namespace {

using test::Pattern;

using test::ScriptedAnswer;

// Whatever the reader's size, the transfer holds no more than one piece from libcurl (64 KiB) past
// what was read: it stops taking from the socket once the reader has what it asked for.
TEST(InternetTransfer, LargeBodyPassesThroughABoundedBuffer) {
    test::NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    const std::string body = Pattern(8 * 1024 * 1024);
    server.WriteFile("big.bin", body);
    for (const std::size_t readSize : {std::size_t{1000}, std::size_t{128 * 1024}}) {
        TInternetTransferSettings settings;
        settings.url = server.Url("/big.bin");
        TInternetTransfer transfer(settings);
        int error = 0;
        ASSERT_TRUE(transfer.Start(error)) << error;
        std::string received;
        std::vector<char> piece(readSize);
        std::size_t read = 0;
        while (transfer.Read(piece.data(), piece.size(), read, error) && read > 0) received.append(piece.data(), read);
        EXPECT_EQ(error, 0) << readSize;
        EXPECT_TRUE(received == body) << readSize;
        EXPECT_GT(transfer.BufferHighWater(), 0u) << readSize;
        EXPECT_LE(transfer.BufferHighWater(), 64u * 1024) << readSize;
    }
}

TEST(InternetTransfer, DroppedConnectionGivesTheDataThenAnError) {
    test::ScriptedHttpServer server;
    ScriptedAnswer dropped{200, {}, Pattern(5000)};
    dropped.Fault = test::BodyFault::Drop;
    dropped.FaultAfterBytes = 1200;
    server.Script("/drop", dropped);
    TInternetTransferSettings settings;
    settings.url = server.Url("/drop");
    TInternetTransfer transfer(settings);
    int error = 0;
    ASSERT_TRUE(transfer.Start(error));
    std::string received;
    char piece[4096];
    std::size_t read = 0;
    while (transfer.Read(piece, sizeof piece, read, error) && read > 0) received.append(piece, read);
    EXPECT_EQ(received, Pattern(5000).substr(0, 1200));
    EXPECT_EQ(error, ERROR_INTERNET_CONNECTION_ABORTED);
}

TEST(InternetTransfer, MalformedStatusLineIsAnInvalidResponse) {
    test::ScriptedHttpServer server;
    ScriptedAnswer broken{200, {}, "x"};
    broken.RawStatusLine = "HTTP/1.1 2x0 Broken";
    server.Script("/broken", broken);
    TInternetTransferSettings settings;
    settings.url = server.Url("/broken");
    TInternetTransfer transfer(settings);
    int error = 0;
    EXPECT_FALSE(transfer.Start(error));
    EXPECT_EQ(error, ERROR_HTTP_INVALID_SERVER_RESPONSE);
}

TEST(InternetTransfer, HeadersCutOffAreAnInvalidResponse) {
    // The head is "HTTP/1.1 200 OK\r\n" (17 bytes), "X-A: 1\r\n" (8), "Content-Length: 1\r\n", "\r\n".
    for (const std::size_t cut : {10, 17, 25}) {
        SCOPED_TRACE("closed after " + std::to_string(cut) + " bytes");
        test::ScriptedHttpServer server;
        ScriptedAnswer cutOff{200, {{"X-A", "1"}}, "x"};
        cutOff.Ranges = false;
        cutOff.DropInHeadAfterBytes = cut;
        server.Script("/cut", cutOff);
        TInternetTransferSettings settings;
        settings.url = server.Url("/cut");
        TInternetTransfer transfer(settings);
        int error = 0;
        EXPECT_FALSE(transfer.Start(error));
        EXPECT_EQ(error, ERROR_HTTP_INVALID_SERVER_RESPONSE);
    }
}

// A length is a plain decimal number; repeated ones, in lines or in a list, must agree.
TEST(InternetTransfer, OnlyOneSoundContentLengthIsALength) {
    const struct {
        std::vector<std::string> lengths;
        bool sound;
    } cases[] = {
        {{"5"}, true},      {{"5", "5"}, true},
        {{"5, 5"}, true},   {{" 005 "}, true},
        {{"12abc"}, false}, {{"+5"}, false},
        {{"-5"}, false},    {{"5 5"}, false},
        {{""}, false},      {{"5,"}, false},
        {{"0x5"}, false},   {{"5", "12"}, false},
        {{"5, 12"}, false}, {{"99999999999999999999"}, false},  // beyond 64 bits
    };
    test::ScriptedHttpServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lengths));
        ScriptedAnswer answer{200, {}, "12345"};
        answer.Ranges = false;
        for (const std::string& length : c.lengths)
            answer.Headers.emplace_back("Content-Length", length);
        server.Script("/length", answer);
        TInternetTransferSettings settings;
        settings.url = server.Url("/length");
        TInternetTransfer transfer(settings);
        int error = 0;
        EXPECT_EQ(transfer.Start(error), c.sound);
        EXPECT_EQ(error, c.sound ? 0 : ERROR_HTTP_INVALID_SERVER_RESPONSE);
        if (c.sound) {
            EXPECT_EQ(transfer.ContentLength(), 5);
        }
    }
}

TEST(InternetTransfer, RedirectIsFollowedAndOnlyTheFinalHeadersRemain) {
    test::ScriptedHttpServer server;
    server.Script("/old", ScriptedAnswer{301, {{"Location", "/new"}}, "moved"});
    server.Script("/new", ScriptedAnswer{200, {{"X-Final", "yes"}}, "here"});
    TInternetTransferSettings settings;
    settings.url = server.Url("/old");
    TInternetTransfer transfer(settings);
    int error = 0;
    ASSERT_TRUE(transfer.Start(error));
    EXPECT_EQ(transfer.StatusCode(), 200);
    const auto& lines = transfer.ResponseLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Final: yes"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Location: /new"), lines.end());
    char piece[16];
    std::size_t read = 0;
    ASSERT_TRUE(transfer.Read(piece, sizeof piece, read, error));
    EXPECT_EQ(std::string(piece, read), "here");
}

}  // namespace
}  // namespace nv

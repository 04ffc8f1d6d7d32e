#include "norvane/transfer/nvTransferDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ScriptedHttpServer.h"
#include "support/TestData.h"
#include "norvane/transfer/nvInternetTransfer.h"

namespace nv {
namespace {

// The defaults hold for the transfers made while they are set, and are taken back after.
class TransferDefaultsTest : public ::testing::Test {
protected:
    void TearDown() override { SetTransferDefaults({}); }
};

// Transfers on several threads at once each report their request and answer, line by line, with
// the credentials masked; the body is no part of it.
TEST_F(TransferDefaultsTest, TheTraceHasEachTransfersRequestAndAnswer) {
    test::ScriptedHttpServer server;
    server.Script("/t", test::ScriptedAnswer{200, {{"X-Answer", "yes"}}, test::Pattern(20000)});
    std::mutex lock;
    std::vector<std::string> sent, received;
    TTransferDefaults defaults;
    defaults.trace = [&](TTraceDirection direction, const std::string& line) {
        const std::lock_guard<std::mutex> hold(lock);
        (direction == TTraceDirection::Sent ? sent : received).push_back(line);
    };
    SetTransferDefaults(std::move(defaults));
    const auto fetch = [&] {
        TInternetTransferSettings settings;
        settings.url = server.Url("/t");
        settings.headers = {"Authorization: Basic dXNlcjpzM2NyZXQ="};
        TInternetTransfer transfer(settings);
        int error = 0;
        ASSERT_TRUE(transfer.Start(error)) << error;
        char piece[8192];
        std::size_t read = 0;
        while (transfer.Read(piece, sizeof piece, read, error) && read > 0) {}
    };
    std::thread other(fetch);
    fetch();
    other.join();
    const auto count = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    };
    EXPECT_EQ(count(sent, "GET /t HTTP/1.1"), 2);
    EXPECT_EQ(count(sent, "Authorization: Basic ***"), 2);
    EXPECT_EQ(count(received, "HTTP/1.1 200 OK"), 2);
    EXPECT_EQ(count(received, "X-Answer: yes"), 2);
    for (const auto& line : sent)
        EXPECT_EQ(line.find("dXNlcjpzM2NyZXQ"), std::string::npos) << line;
    for (const auto& line : received) EXPECT_EQ(line.find(test::Pattern(100)), std::string::npos);
}

}  // namespace
}  // namespace nv

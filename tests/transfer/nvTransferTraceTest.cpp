#include "transfer/nvTransferTrace.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(TransferTrace, CredentialsAreMaskedAndTheRestShownAsItIs) {
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"Authorization: Basic dXNlcjpzM2NyZXQ=", "Authorization: Basic ***"},
        {"authorization:   Digest username=\"user\", response=\"abc\"", "authorization:   Digest ***"},
        {"Proxy-Authorization: NTLM TlRMTVNTUAAB", "Proxy-Authorization: NTLM ***"},
        {"Authorization: dXNlcjpzM2NyZXQ=", "Authorization: ***"},
        {"Authorization:", "Authorization: ***"},
        {"PASS s3cret", "PASS ***"},
        {"pass s3cret", "PASS ***"},
        {"GET /a HTTP/1.1", "GET /a HTTP/1.1"},
        {"X-Authorization-Hint: visible", "X-Authorization-Hint: visible"},
        {"PASSIVE", "PASSIVE"},
        {"USER user", "USER user"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskedTraceLine(c.line), c.shown) << c.line;
}

}  // namespace
}  // namespace nv

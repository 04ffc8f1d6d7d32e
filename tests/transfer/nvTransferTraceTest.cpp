#include "norvane/transfer/nvTransferTrace.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(TransferTrace, CredentialsAreMaskedAndTheRestShownAsItIs) {
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"Authorization: Basic dXNlcjpzM2NyZXQ=", "Authorization: Basic ***"},
        {"authorization:   Digest username=\"user\", response=\"abc\"",
         "authorization:   Digest ***"},
        {"Proxy-Authorization: NTLM TlRMTVNTUAAB", "Proxy-Authorization: NTLM ***"},
        {"Authorization: dXNlcjpzM2NyZXQ=", "Authorization: ***"},
        {"Authorization:", "Authorization: ***"},
        {"PASS s3cret", "PASS ***"},
        {"pass s3cret", "PASS ***"},
        {"GET /a HTTP/1.1", "GET /a HTTP/1.1"},
        {"X-Authorization-Hint: visible", "X-Authorization-Hint: visible"},
        {"PASSIVE", "PASSIVE"},
        {"USER user", "USER user"},
        {"Location: http://user:s3cret@host/a?b=c@d", "Location: http://user:***@host/a?b=c@d"},
        {"Location: ftp://user@host/a:b@c", "Location: ftp://user@host/a:b@c"},
        {"Link: <https://a:b@x/>, <http://c:d@y>", "Link: <https://a:***@x/>, <http://c:***@y>"},
        {"Location: http://host:8080/", "Location: http://host:8080/"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskedTraceLine(c.line), c.shown) << c.line;
}

}  // namespace
}  // namespace nv

#include "norvane/http/nvHttpAuth.h"

#include <gtest/gtest.h>

#include <memory>

namespace nv {
namespace {

TEST(AuthorizationManagerTest, RegistersBasicDigestAndNtlmInThatOrder) {
    const auto& schemes = TnvHttpAuthorizationManager::Authorizations();
    // At least three, not exactly three: the other test adds a scheme to the same shared list and
    // may run earlier.
    ASSERT_GE(schemes.size(), 3u);
    EXPECT_NE(dynamic_cast<TnvHttpBasicAuthorization*>(schemes[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<TnvHttpDigestAuthorization*>(schemes[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<TnvHttpNtlmAuthorization*>(schemes[2].get()), nullptr);
}

TEST(AuthorizationManagerTest, RegisterAppendsAndTakesOwnership) {
    const std::size_t before = TnvHttpAuthorizationManager::Authorizations().size();
    auto scheme = std::make_unique<TnvHttpBasicAuthorization>();
    // The raw pointer is taken before the move, which leaves scheme empty.
    const TnvHttpAuthorization* registered = scheme.get();
    TnvHttpAuthorizationManager::RegisterAuthorization(std::move(scheme));
    const auto& schemes = TnvHttpAuthorizationManager::Authorizations();
    ASSERT_EQ(schemes.size(), before + 1);
    EXPECT_EQ(schemes.back().get(), registered);
}

}  // namespace
}  // namespace nv

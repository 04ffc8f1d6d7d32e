#include "norvane/http/nvSspi.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

struct ErrorTextCase {
    std::int32_t code;
    const char* text;
};

TEST(SspiErrorTextTest, KnownCodesHaveTheirTexts) {
    // The literals with the top bit set are unsigned and lie outside the range of a signed 32-bit
    // integer, hence the casts. The small and negative codes are listed directly.
    const ErrorTextCase cases[] = {
        {20, "Out of memory"},
        {static_cast<std::int32_t>(0x80090301u), "The handle specified is invalid"},
        {static_cast<std::int32_t>(0x8009030Cu), "The logon attempt failed"},
        {static_cast<std::int32_t>(0x80090311u),
         "No authority could be contacted for authentication"},
        {static_cast<std::int32_t>(0x80090316u), "The requested security package does not exist"},
        {static_cast<std::int32_t>(0x800B0101u),
         "A required certificate is not within its validity period when verifying against the "
         "current system clock or the timestamp in the signed file"},
        {static_cast<std::int32_t>(0x800B0110u),
         "The certificate is not valid for the requested usage"},
        {-1, "Could not load the dll (schannel.dll, security.dll or secur32.dll)"},
        {-2, "Could not get security initialization routine"},
        {-3, "Could not initialize the security package"},
        {-12, "Not supported."},
    };
    for (const auto& c : cases) EXPECT_EQ(GetSspiErrorText(c.code), c.text) << std::hex << c.code;
}

TEST(SspiErrorTextTest, OtherCodesShowTheirUpperCaseHexadecimalValue) {
    // The code is shown as its 32-bit pattern without leading zeros: -13 is 2 to the 32nd less 13,
    // so FFFFFFF3, and SEC_I_CONTINUE_NEEDED gives five digits.
    const ErrorTextCase cases[] = {
        // One below the first provider code of the table.
        {static_cast<std::int32_t>(0x80090300u), "The unknown error was occured: 80090300"},
        {static_cast<std::int32_t>(0x8009031Au), "The unknown error was occured: 8009031A"},
        {-13, "The unknown error was occured: FFFFFFF3"},
        {0, "The unknown error was occured: 0"},
        {SEC_I_CONTINUE_NEEDED, "The unknown error was occured: 90312"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetSspiErrorText(c.code), c.text) << std::hex << c.code;
}

TEST(SspiErrorTextTest, RaiseSspiErrorCarriesTextAndCode) {
    try {
        RaiseSspiError(SEC_E_LOGON_DENIED);
        FAIL() << "no error raised";
    } catch (const EnvSSPIError& error) {
        EXPECT_STREQ(error.what(), "The logon attempt failed");
        EXPECT_EQ(error.ErrorCode(), SEC_E_LOGON_DENIED);
    }
}

TEST(SspiTest, FunctionTableIsTheSystemProviderUnlessOneIsGiven) {
    TnvSspi system;
    EXPECT_EQ(&system.FunctionTable(), &GssSecurityFunctionTable());

    // Its entries are null, which does not matter because nothing is called. The addresses are
    // compared, so TnvSspi must refer to the given table and not to a copy, and the table has to
    // outlive it.
    const TnvSecurityFunctionTable other{};
    TnvSspi given(&other);
    EXPECT_EQ(&given.FunctionTable(), &other);
}

// The provider's own answers to misuse, which need no mechanism to be installed.
TEST(SspiTest, SystemProviderRefusesUnknownPackagesAndMissingCredentials) {
    const auto& provider = GssSecurityFunctionTable();
    TnvSecHandle credentials;
    EXPECT_EQ(provider.AcquireCredentialsHandle("Kerberos", SECPKG_CRED_OUTBOUND, nullptr,
                                                &credentials),
              SEC_E_SECPKG_NOT_FOUND);
    EXPECT_TRUE(credentials.IsEmpty());

    TnvSecHandle context;
    TnvSecBuffer output;
    // The credentials are still empty after the refused acquisition, and that is what makes this
    // first step fail. A failed call must leave no output buffer behind, as the test releases
    // none.
    EXPECT_EQ(provider.InitializeSecurityContext(&credentials, nullptr, "HTTP/localhost", 0,
                                                 nullptr, &context, &output),
              SEC_E_INVALID_HANDLE);
    EXPECT_EQ(output.Data, nullptr);
}

}  // namespace
}  // namespace nv

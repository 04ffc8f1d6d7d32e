/*
 * Checks the internet error texts, the exceptions built from them, and the resource record that
 * describes a download. The text tests run from an error code, through the calling thread's stored
 * server response, to the finished sentence; the exception tests then start from the thread's last
 * error and expect the same sentence. Both values are per-thread state, so a test sets them just
 * before the call that reads them, and the fixture clears the response afterwards. The record
 * tests work on plain objects and compare a filled record with fresh, copied and reset ones.
 */
#include "norvane/transfer/nvDCUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "norvane/platform/LastError.h"
#include "norvane/transfer/nvWinInetErrors.h"

namespace nv {
namespace {

// Leaves no response text behind for the next test on this thread.
class InternetErrorTextTest : public ::testing::Test {
protected:
    void TearDown() override { InternetSetLastResponseInfo(""); }
};

TEST_F(InternetErrorTextTest, KnownCodesHaveATextWithoutTrailingPeriod) {
    EXPECT_EQ("The operation timed out", GetInternetErrorText(ERROR_INTERNET_TIMEOUT));
    // This code comes from the general system errors rather than the internet range, so the lookup
    // has to cover both groups.
    EXPECT_EQ("The data area passed to the call is too small",
              GetInternetErrorText(ERROR_INSUFFICIENT_BUFFER));
}

// Every code the internet layer reports reads as a sentence of its own.
TEST_F(InternetErrorTextTest, EveryCodeOfTheInternetLayerHasAText) {
    // The list mixes general system codes with internet, FTP and HTTP ones. The extended error is
    // among them and is read here with no server response stored, so its plain sentence is what
    // gets checked.
    const int codes[] = {
        ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_NO_MORE_FILES,
        ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER, WAIT_TIMEOUT, ERROR_CANCELLED,
        ERROR_INTERNET_OUT_OF_HANDLES, ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_EXTENDED_ERROR,
        ERROR_INTERNET_INTERNAL_ERROR, ERROR_INTERNET_INVALID_URL,
        ERROR_INTERNET_UNRECOGNIZED_SCHEME, ERROR_INTERNET_NAME_NOT_RESOLVED,
        ERROR_INTERNET_PROTOCOL_NOT_FOUND, ERROR_INTERNET_INVALID_OPTION,
        ERROR_INTERNET_BAD_OPTION_LENGTH, ERROR_INTERNET_OPTION_NOT_SETTABLE,
        ERROR_INTERNET_SHUTDOWN, ERROR_INTERNET_INCORRECT_USER_NAME,
        ERROR_INTERNET_INCORRECT_PASSWORD, ERROR_INTERNET_LOGIN_FAILURE,
        ERROR_INTERNET_INVALID_OPERATION, ERROR_INTERNET_OPERATION_CANCELLED,
        ERROR_INTERNET_INCORRECT_HANDLE_TYPE, ERROR_INTERNET_INCORRECT_HANDLE_STATE,
        ERROR_INTERNET_NOT_PROXY_REQUEST, ERROR_INTERNET_ITEM_NOT_FOUND,
        ERROR_INTERNET_CANNOT_CONNECT, ERROR_INTERNET_CONNECTION_ABORTED,
        ERROR_INTERNET_CONNECTION_RESET, ERROR_INTERNET_FORCE_RETRY,
        ERROR_INTERNET_INVALID_PROXY_REQUEST, ERROR_INTERNET_SEC_CERT_DATE_INVALID,
        ERROR_INTERNET_SEC_CERT_CN_INVALID, ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR,
        ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED,
        ERROR_INTERNET_INVALID_CA, ERROR_INTERNET_REDIRECT_SCHEME_CHANGE,
        ERROR_INTERNET_SEC_CERT_ERRORS, ERROR_INTERNET_SEC_CERT_NO_REV,
        ERROR_INTERNET_SEC_CERT_REV_FAILED, ERROR_FTP_TRANSFER_IN_PROGRESS, ERROR_FTP_DROPPED,
        ERROR_FTP_NO_PASSIVE_MODE, ERROR_HTTP_HEADER_NOT_FOUND,
        ERROR_HTTP_INVALID_SERVER_RESPONSE, ERROR_HTTP_INVALID_HEADER,
        ERROR_HTTP_INVALID_QUERY_REQUEST, ERROR_HTTP_REDIRECT_FAILED,
        ERROR_INTERNET_SECURITY_CHANNEL_ERROR, ERROR_HTTP_NOT_REDIRECTED,
        ERROR_INTERNET_DISCONNECTED, ERROR_INTERNET_SERVER_UNREACHABLE,
        ERROR_INTERNET_PROXY_SERVER_UNREACHABLE, ERROR_INTERNET_SEC_INVALID_CERT,
        ERROR_INTERNET_SEC_CERT_REVOKED, ERROR_INTERNET_DECODING_FAILED,
    };
    for (int code : codes) {
        SCOPED_TRACE(code);
        const std::string text = GetInternetErrorText(code);
        EXPECT_EQ(std::string::npos, text.find("Unknown error"));
        // This has to be a fatal check: back() on an empty string is undefined, so the test must
        // stop before the two lines below.
        ASSERT_FALSE(text.empty());
        EXPECT_NE('.', text.back());
        EXPECT_NE(' ', text.back());
    }
}

TEST_F(InternetErrorTextTest, UnknownCodes) {
    // A code without a text still yields a usable message, with the number printed in signed
    // decimal so that -7 stays recognisable.
    EXPECT_EQ("Unknown error, code = 12345", GetInternetErrorText(12345));
    EXPECT_EQ("Unknown error, code = -7", GetInternetErrorText(-7));
}

TEST_F(InternetErrorTextTest, ExtendedErrorCarriesTheServersText) {
    // This call must come before any response is stored. It shows that the sentence stands alone,
    // without the "; Additional info: " joint, when the server sent nothing.
    EXPECT_EQ("The server returned extended information",
              GetInternetErrorText(ERROR_INTERNET_EXTENDED_ERROR));
    InternetSetLastResponseInfo("550 file.zip: No such file or directory");
    EXPECT_EQ("The server returned extended information; Additional info: 550 file.zip: No such "
              "file or directory",
              GetInternetErrorText(ERROR_INTERNET_EXTENDED_ERROR));
    // Other codes do not carry it.
    EXPECT_EQ("The operation timed out", GetInternetErrorText(ERROR_INTERNET_TIMEOUT));
}

TEST_F(InternetErrorTextTest, TheServersTextBelongsToTheThreadThatGotIt) {
    InternetSetLastResponseInfo("530 Login incorrect.");
    // The placeholder differs from any expected text, so a thread body that did not run cannot
    // pass as a correct result.
    std::string elsewhere = "<not run>";
    std::thread other([&elsewhere] {
        elsewhere = GetInternetErrorText(ERROR_INTERNET_EXTENDED_ERROR);
        InternetSetLastResponseInfo("421 Timeout.");
    });
    // Joining first makes it legal to read the string the other thread wrote, and ensures its own
    // response has been stored before this thread's is checked for being unchanged.
    other.join();
    EXPECT_EQ("The server returned extended information", elsewhere);
    EXPECT_EQ("530 Login incorrect.", InternetGetLastResponseInfo());
}

// The function gets code, message and response as arguments and needs no thread state, hence no
// fixture.
TEST(nvDCUtilsTest, ComposeInternetErrorText) {
    const std::string tooLong(256, 'x');
    // The rows fix the order of the rules. Trailing periods, blanks, tabs and line ends go first,
    // so ".\r\n" becomes empty. A message of 256 characters is dropped whole while one of 255 is
    // kept. The response counts for code 12003 alone, and the joint appears if both parts have
    // text; with one part, that part stands by itself. With neither, the "Unknown error" text with
    // the code is used.
    const struct {
        int Code;
        std::string Message;
        std::string Response;
        std::string Expected;
    } cases[] = {
        {12002, "The operation timed out.\r\n", "", "The operation timed out"},
        {12002, "Timed out ...  \t", "", "Timed out"},
        {12002, "Timed out", "ignored for other codes", "Timed out"},
        {12003, "Extended error.\r\n", "550 No such file", "Extended error; Additional info: 550 No such file"},
        {12003, "", "550 No such file", "550 No such file"},
        {12003, "Extended error.", "", "Extended error"},
        {12003, "", "", "Unknown error, code = 12003"},
        {12003, tooLong, "550 No such file", "550 No such file"},
        {12029, tooLong, "", "Unknown error, code = 12029"},
        {12029, std::string(255, 'y'), "", std::string(255, 'y')},
        {7, ".\r\n", "", "Unknown error, code = 7"},
    };
    for (const auto& c : cases) {
        // Cut to 30 characters so that the 256-character rows do not flood the failure output.
        SCOPED_TRACE(c.Message.substr(0, 30));
        EXPECT_EQ(c.Expected, ComposeInternetErrorText(c.Code, c.Message, c.Response));
    }
}

TEST_F(InternetErrorTextTest, ErrorFromLastError) {
    SetLastError(ERROR_INTERNET_CANNOT_CONNECT);
    const EnvInternetError error = EnvInternetError::CreateFromLastError();
    EXPECT_EQ(ERROR_INTERNET_CANNOT_CONNECT, error.ErrorCode());
    EXPECT_EQ(GetInternetErrorText(ERROR_INTERNET_CANNOT_CONNECT), error.Message());
    EXPECT_STREQ(error.Message().c_str(), error.what());

    // The response is stored before the last error is set, so that no other call stands between
    // setting the code and reading it.
    InternetSetLastResponseInfo("550 Denied");
    SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ("The server returned extended information; Additional info: 550 Denied",
              EnvInternetError::CreateFromLastError().Message());
}

TEST(nvDCUtilsTest, TimeoutErrorIsAMarkedInternetError) {
    try {
        // Thrown as the derived type and caught by reference to the base, as a general handler
        // would do. The reference keeps the dynamic type, which is why the cast below can still
        // tell a timeout from other internet errors.
        throw EnvTimeoutInternetError();
    } catch (const EnvInternetError& error) {
        EXPECT_EQ("Request timeout", error.Message());
        // 258 is the value of WAIT_TIMEOUT, a system code outside the internet range.
        EXPECT_EQ(258, error.ErrorCode());
        EXPECT_NE(nullptr, dynamic_cast<const EnvTimeoutInternetError*>(&error));
    }
    // A message given by the caller is kept as it is; the code -1 is not looked up and does not
    // replace it.
    const EnvInternetError plain("Operation is in progress", -1);
    EXPECT_EQ("Operation is in progress", plain.Message());
    EXPECT_EQ(-1, plain.ErrorCode());
}

// A record with every field set to something other than its initial value.
class ResourceInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        filled.SetSize(1000);
        filled.SetName("/d/f.zip");
        // Half a day is exact in binary, so the copied date can be compared with plain equality.
        // The .5 stands for noon.
        filled.SetDate(45000.5);
        filled.SetContentType("application/zip");
        filled.SetStatusCode(206);
        filled.SetAllowsRandomAccess(true);
        filled.SetContentDisposition("attachment; filename=f.zip");
        filled.SetCompressed(true);
    }
    TnvResourceInfo filled;
};

TEST_F(ResourceInfoTest, StartsEmptyAtTheCurrentTime) {
    // The start date is the moment of construction, which cannot be known exactly, so two clock
    // readings bracket it.
    const TDateTime before = Now();
    const TnvResourceInfo info;
    const TDateTime after = Now();
    EXPECT_EQ(0, info.Size());
    EXPECT_GE(info.Date(), before);
    EXPECT_LE(info.Date(), after);
    EXPECT_EQ("", info.Name());
    EXPECT_EQ("", info.ContentType());
    EXPECT_EQ(0, info.StatusCode());
    EXPECT_FALSE(info.AllowsRandomAccess());
    EXPECT_EQ("", info.ContentDisposition());
    EXPECT_FALSE(info.Compressed());
}

TEST_F(ResourceInfoTest, AssignCopiesEveryField) {
    TnvResourceInfo copy;
    copy.Assign(&filled);
    EXPECT_EQ(1000, copy.Size());
    EXPECT_EQ("/d/f.zip", copy.Name());
    EXPECT_EQ(45000.5, copy.Date());
    EXPECT_EQ("application/zip", copy.ContentType());
    EXPECT_EQ(206, copy.StatusCode());
    EXPECT_TRUE(copy.AllowsRandomAccess());
    EXPECT_EQ("attachment; filename=f.zip", copy.ContentDisposition());
    EXPECT_TRUE(copy.Compressed());
}

TEST_F(ResourceInfoTest, AssignOfNothingResetsEverythingDateIncluded) {
    filled.Assign(nullptr);
    EXPECT_EQ(0, filled.Size());
    // A reset record has date 0, unlike a new one, which has the current time. SetDate ignores 0,
    // so the reset reaches a value that the setter would not accept.
    EXPECT_EQ(0, filled.Date());
    EXPECT_EQ("", filled.Name());
    EXPECT_EQ("", filled.ContentType());
    EXPECT_EQ(0, filled.StatusCode());
    EXPECT_EQ("", filled.ContentDisposition());
    EXPECT_FALSE(filled.Compressed());
    // With size 0 the flag reads as false whatever is stored. Giving a size first proves that the
    // stored flag itself was cleared.
    filled.SetSize(10);
    EXPECT_FALSE(filled.AllowsRandomAccess());
}

TEST_F(ResourceInfoTest, RandomAccessNeedsAKnownSize) {
    TnvResourceInfo info;
    // The flag is stored but reads as true only together with a size above 0. It therefore comes
    // back without being set again once the size becomes 1, and is hidden again at size 0.
    info.SetAllowsRandomAccess(true);
    EXPECT_FALSE(info.AllowsRandomAccess());
    info.SetSize(1);
    EXPECT_TRUE(info.AllowsRandomAccess());
    info.SetSize(0);
    EXPECT_FALSE(info.AllowsRandomAccess());

    // A copy takes the flag as read: a size given to it later does not turn it on.
    TnvResourceInfo copy;
    copy.Assign(&info);
    copy.SetSize(5);
    EXPECT_FALSE(copy.AllowsRandomAccess());
}

TEST_F(ResourceInfoTest, SettersIgnoreInvalidValues) {
    // A negative size is ignored, while 0 is a valid value that the test above relies on. For
    // dates, 0 is ignored as well as negative values.
    filled.SetSize(-1);
    EXPECT_EQ(1000, filled.Size());
    filled.SetDate(0);
    filled.SetDate(-3);
    EXPECT_EQ(45000.5, filled.Date());
}

}  // namespace
}  // namespace nv

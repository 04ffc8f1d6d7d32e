/*
 * Builds requests from items and compares the body, size and header lines that come out. Adding,
 * changing or deleting an item sets the request's content type and discards what was built; asking
 * for the header lines, the size or the stream builds it again, with part data taken from files or
 * from the OnLoadData handler. Further tests copy, save and reload the item list, and go the other
 * way by parsing received headers and data into items. The last one posts a body to a local
 * scripted server and has Python's mail parser take apart what arrived.
 */
#include "norvane/http/nvHttpRequest.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/LastError.h"
#include "support/ChildProcess.h"
#include "support/RequireServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempFolder.h"
#include "norvane/transfer/nvWinInet.h"

namespace nv {
namespace {

using test::ScriptedAnswer;
using test::ScriptedHttpServer;

// Copies the list into a vector, so a check can compare all lines at once and print them on
// failure.
std::vector<std::string> Lines(const TStringList& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
    return lines;
}

// Reads from the stream's present position until Read returns 0 or less. It does not rewind, so a
// caller that has written to the stream or moved in it must set the position first.
std::string ReadAll(TStream& stream, std::int64_t piece = 4096) {
    std::string result;
    std::string buffer(static_cast<std::size_t>(piece), '\0');
    for (std::int64_t n; (n = stream.Read(buffer.data(), piece)) > 0;)
        result.append(buffer, 0, static_cast<std::size_t>(n));
    return result;
}

// Asks for a new stream on each call. The stream lives until the end of the full expression, which
// is long enough for ReadAll to copy it.
std::string Body(TnvHttpRequest& request) { return ReadAll(*request.GetRequestStream()); }

// The value of the header line `name` among the request's header lines, or "" without one.
std::string HeaderValue(TnvHttpRequest& request, const std::string& name) {
    // The search rfind(..., 0) == 0 is a prefix test, so the name must match in case and be
    // followed by ": ". Of a folded field this returns the first line alone.
    for (const std::string& line : Lines(request.HeaderLines()))
        if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
    return std::string();
}

// A stream of `size` bytes made up as they are read ('a' + position % 26): nothing is held.
class TGeneratedStream : public TStream {
public:
    // The size is a plain number here, so a part of several GiB costs no memory and no disk space.
    explicit TGeneratedStream(std::int64_t size) : size_(size) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        // Near the end the count is cut to what is left, and at the end it is 0, which stops a
        // reading loop. With size 10 and position 8, a request for 4096 bytes yields 2.
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, size_ - position_));
        auto* bytes = static_cast<char*>(buffer);
        // Each byte follows from its position alone, so reading after a seek gives the same bytes
        // as reading straight through.
        for (std::int64_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + (position_ + i) % 26);
        position_ += n;
        return n;
    }
    // The stream is for reading: it takes no bytes and says so by returning 0.
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
        // The position is kept within 0 to size_, so Read never sees a negative remainder. Seeking
        // to offset 0 from the end returns the size.
        position_ = std::clamp<std::int64_t>(base + offset, 0, size_);
        return position_;
    }

private:
    std::int64_t size_;
    std::int64_t position_ = 0;
};

class HttpRequestTest : public ::testing::Test {
protected:
    // Googletest builds one fixture object per test, so each test works with its own folder
    // object.
    test::TempFolder folder_;
};

TEST_F(HttpRequestTest, FormFieldsAreUrlEncodedWithTheirLength) {
    TnvHttpRequest request;
    request.AddFormField("a", "1");
    request.AddFormField("b", "x y");
    // Adding the fields has already set the type; no build is needed for that.
    EXPECT_EQ(request.Header().ContentType(), "application/x-www-form-urlencoded");
    EXPECT_EQ(Body(request), "a=1&b=x+y");
    // "a=1" is 3 bytes, "&" is 1 and "b=x+y" is 5, so 9 in all. The length counts the encoded
    // form.
    EXPECT_EQ(request.GetTotalSize(), 9);
    EXPECT_EQ(Lines(request.HeaderLines()),
              (std::vector<std::string>{"Accept: */*", "Content-Length: 9",
                                        "Content-Type: application/x-www-form-urlencoded"}));
    EXPECT_EQ(Lines(request.RequestLines()), (std::vector<std::string>{"a=1&b=x+y"}));
}

TEST_F(HttpRequestTest, ValuesArePercentEncodedUnlessTurnedOff) {
    const struct {
        const char* value;
        bool encode;
        const char* expected;
    } cases[] = {
        {"a&b=c", true, "a%26b%3Dc"},
        {"\xC3\xA9t\xC3\xA9", true, "%C3%A9t%C3%A9"},  // each UTF-8 byte, upper-case digits
        {"~/x", true, "%7E%2Fx"},
        {"+*%<>\"#{}|\\^[]'?!:$", true, "%2B%2A%25%3C%3E%22%23%7B%7D%7C%5C%5E%5B%5D%27%3F%21%3A%24"},
        {"a b", true, "a+b"},
        {",;@()-_.", true, ",;@()-_."},
        // A raw line break would end the line the body travels in.
        {"one\r\ntwo\tthree", true, "one%0D%0Atwo%09three"},
        {"a&b=c d~", false, "a&b=c d~"},
    };
    for (const auto& c : cases) {
        TnvHttpRequest request;
        TnvFormFieldRequestItem* field = request.AddFormField("f", c.value);
        // Encoding is switched per field. In the last row it is off, and the value goes out byte
        // for byte, with its "&", "=" and space.
        field->SetEncodeValues(c.encode);
        EXPECT_EQ(Body(request), std::string("f=") + c.expected) << c.value;
        // The 2 stands for "f=". For "a&b=c" the encoded value has 9 bytes, so the size is 11
        // although the raw value has 5.
        EXPECT_EQ(request.GetTotalSize(), static_cast<std::int64_t>(2 + std::string(c.expected).size()));
    }
}

TEST_F(HttpRequestTest, AFileMakesAMultipartBodyWithAGeneratedBoundary) {
    folder_.WriteFile("dir/report.txt", std::string("line 1\r\nline 2\0end", 18));
    TnvHttpRequest request;
    request.AddFormField("title", "x y&z");
    request.AddSubmitFile("upload", folder_.File("dir/report.txt"));
    EXPECT_EQ(request.Header().ContentType(), "multipart/form-data");

    // This call has to come before Boundary() is read, since the build it triggers is what
    // generates the boundary.
    const std::string contentType = HeaderValue(request, "Content-Type");
    const std::string boundary = request.Header().Boundary();
    // The 39 characters are 27 dashes followed by 12 upper-case hexadecimal digits.
    EXPECT_EQ(boundary.size(), 39u);
    EXPECT_EQ(boundary.substr(0, 27), std::string(27, '-'));
    EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF", 27), std::string::npos);
    EXPECT_EQ(contentType, "multipart/form-data; boundary=" + boundary);

    const std::string body = Body(request);
    // A delimiter line is "--" plus the boundary, and the last one has another "--" behind it. The
    // line break before a delimiter belongs to the delimiter, not to the data of the part.
    const std::string expected =
        "--" + boundary + "\r\n" +
        "Content-Disposition: form-data; name=\"title\"\r\n\r\nx y&z\r\n"  // not encoded under multipart
        "--" + boundary + "\r\n" +
        "Content-Disposition: form-data; name=\"upload\"; filename=\"report.txt\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        std::string("line 1\r\nline 2\0end", 18) + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(body, expected);
    EXPECT_EQ(HeaderValue(request, "Content-Length"), std::to_string(body.size()));
}

TEST_F(HttpRequestTest, TheLengthMatchesTheBodyForEveryLayout) {
    folder_.WriteFile("f.bin", "0123456789");
    const struct {
        const char* name;
        int fields, texts, files;
        const char* boundary;  // set by the caller, or generated when empty
    } cases[] = {
        {"one file", 0, 0, 1, ""},       {"fields and files", 2, 1, 2, ""},
        {"caller's boundary", 1, 0, 1, "my-own-boundary"},
        {"texts only", 0, 2, 0, ""},     {"fields only", 3, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TnvHttpRequest request;
        // Three fields give "n0=v+0&n1=v+1&n2=v+2": three times 6 bytes and two separators, so 20.
        for (int i = 0; i < c.fields; ++i) request.AddFormField("n" + std::to_string(i), "v " + std::to_string(i));
        for (int i = 0; i < c.texts; ++i) request.AddText("text " + std::to_string(i));
        for (int i = 0; i < c.files; ++i) request.AddSubmitFile("file", folder_.File("f.bin"));
        // An empty boundary leaves it to the build to generate one, if the layout needs one.
        request.Header().SetBoundary(c.boundary);
        // The size is taken from the bytes really read, so GetTotalSize and Content-Length are
        // each held against the body and not just against each other.
        const std::int64_t size = static_cast<std::int64_t>(Body(request).size());
        EXPECT_EQ(request.GetTotalSize(), size);
        EXPECT_EQ(HeaderValue(request, "Content-Length"), std::to_string(size));
        if (*c.boundary) {
            EXPECT_EQ(request.Header().Boundary(), c.boundary);
        }
    }
}

TEST_F(HttpRequestTest, AnEmptyRequestHasNoTypeNoLengthAndNoBody) {
    TnvHttpRequest request;
    EXPECT_EQ(request.Header().ContentType(), "");
    // Without items there is no Content-Length line at all, not one that says 0.
    EXPECT_EQ(Lines(request.HeaderLines()), (std::vector<std::string>{"Accept: */*"}));
    EXPECT_EQ(Body(request), "");
    EXPECT_EQ(request.GetTotalSize(), 0);
    EXPECT_TRUE(request.RequestLines().Empty());
}

TEST_F(HttpRequestTest, ATextGoesAsItStandsInTheCharacterSet) {
    TnvHttpRequest request;
    request.AddText("caf\xC3\xA9 & more");
    EXPECT_EQ(request.Header().ContentType(), "");
    EXPECT_EQ(Body(request), "caf\xC3\xA9 & more");
    // The character set is changed after a body has been built, so the next call must encode the
    // text anew. The é shrinks from two bytes to one, and the size goes from 12 to 11.
    request.Header().SetCharSet("ISO-8859-1");
    EXPECT_EQ(Body(request), "caf\xE9 & more");
    EXPECT_EQ(request.GetTotalSize(), 11);
    // A text among form fields makes the type empty: the fields then contribute nothing.
    request.AddFormField("a", "1");
    EXPECT_EQ(request.Header().ContentType(), "");
    EXPECT_EQ(Body(request), "caf\xE9 & more");
}

TEST_F(HttpRequestTest, BuiltLinesAreKeptUntilAChangeWhichDropsAGeneratedBoundary) {
    TnvHttpRequest request;
    // The handler runs whenever a build needs the part's data, so the number of loads shows
    // whether the request built again or used what it had.
    int loads = 0;
    request.OnLoadData = [&](TnvHttpRequest&, TnvHttpRequestItem&, std::unique_ptr<TStream>& data) {
        ++loads;
        data = std::make_unique<TMemoryStream>("data");
    };
    int changes = 0;
    request.OnChanged = [&](TnvHttpRequest&) { ++changes; };
    // The path "unused" is never opened, because the handler supplies the data.
    TnvSubmitFileRequestItem* file = request.AddSubmitFile("f", "unused");
    EXPECT_EQ(changes, 3);  // added, then the field and file names set

    const std::vector<std::string> first = Lines(request.HeaderLines());
    // How many loads one build takes is left open. The test needs it to be above zero and, further
    // down, the same for the second build.
    const int loadsOfOneBuild = loads;
    EXPECT_GT(loadsOfOneBuild, 0);
    EXPECT_EQ(Lines(request.HeaderLines()), first);
    EXPECT_EQ(loads, loadsOfOneBuild);  // kept, not built again
    EXPECT_FALSE(request.Header().Boundary().empty());

    const int changesBefore = changes;
    // Renaming the field discards the built lines together with the generated boundary. That the
    // boundary is emptied as well must not raise a second report.
    file->SetFieldName("g");
    EXPECT_EQ(changes, changesBefore + 1);  // one report, the dropped boundary included
    EXPECT_TRUE(request.Header().Boundary().empty());
    const std::vector<std::string> second = Lines(request.HeaderLines());
    EXPECT_EQ(loads, 2 * loadsOfOneBuild);
    EXPECT_FALSE(request.Header().Boundary().empty());
    EXPECT_EQ(HeaderValue(request, "Content-Type"), "multipart/form-data; boundary=" + request.Header().Boundary());

    // The caller's boundary survives later changes.
    request.Header().SetBoundary("fixed");
    // A boundary set by the caller is not a generated one, so this change discards the built lines
    // but leaves the boundary alone.
    file->SetFieldName("h");
    EXPECT_EQ(request.Header().Boundary(), "fixed");
    EXPECT_EQ(HeaderValue(request, "Content-Type"), "multipart/form-data; boundary=fixed");
    EXPECT_EQ(Body(request).rfind("--fixed\r\n", 0), 0u);
}

TEST_F(HttpRequestTest, ItemsJoinAndLeaveTheRequestAndSetItsType) {
    TnvHttpRequest request;
    TnvFormFieldRequestItem* field = request.AddFormField("a", "1");
    // One file among the items is enough to turn the whole request into multipart.
    auto* file = request.AddItem<TnvSubmitFileRequestItem>();
    EXPECT_EQ(request.ItemCount(), 2);
    EXPECT_EQ(file->Request(), &request);
    EXPECT_EQ(request.Header().ContentType(), "multipart/form-data");
    // An item may be deleted directly: it takes itself out of its request, which then works out
    // its type from the items left.
    delete file;
    EXPECT_EQ(request.ItemCount(), 1);
    EXPECT_EQ(request.Header().ContentType(), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.Items(0), field);
    EXPECT_THROW(request.Items(1), EListError);
    // A binary item beside a form field fits neither form type, so the type becomes empty.
    request.AddItem<TnvBinaryRequestItem>();
    EXPECT_EQ(request.Header().ContentType(), "");
    request.Header().SetHost("h");
    // Clear resets the header along with the items: the host goes and Accept is back at its
    // default.
    request.Clear();
    EXPECT_EQ(request.ItemCount(), 0);
    EXPECT_EQ(request.Header().Host(), "");
    EXPECT_EQ(request.Header().Accept(), "*/*");
}

TEST_F(HttpRequestTest, ItemsMadeByClassNameBelongToNoRequestUntilAdded) {
    const char* const classes[] = {"TnvBinaryRequestItem", "TnvTextRequestItem", "TnvFormFieldRequestItem",
                                   "TnvSubmitFileRequestItem"};
    TnvHttpRequest request;
    for (const char* className : classes) {
        // The caller owns the item until AddItem takes it over; after that the raw pointer
        // returned by AddItem is the way to reach it.
        std::unique_ptr<TnvHttpRequestItem> item = CreateRequestItem(className);
        ASSERT_NE(item, nullptr) << className;
        EXPECT_EQ(item->ClassName(), className);
        EXPECT_EQ(item->Request(), nullptr) << className;
        const int before = request.ItemCount();
        TnvHttpRequestItem* added = request.AddItem(std::move(item));
        EXPECT_EQ(request.ItemCount(), before + 1) << className;
        EXPECT_EQ(request.Items(before), added) << className;
        EXPECT_EQ(added->Request(), &request) << className;
    }
    // Binary, text, field and file are now all in the request, and the file decides the type.
    EXPECT_EQ(request.Header().ContentType(), "multipart/form-data");
    // An unknown class name is answered with an exception, not with a null pointer.
    EXPECT_THROW(CreateRequestItem("TnvUnknownRequestItem"), EReadError);
}

TEST_F(HttpRequestTest, NamesInAPartHeaderCannotEndItEarly) {
    TnvHttpRequest request;
    // The file item added next makes the request multipart, which puts this field name inside a
    // quoted part header. A raw quote would end the name there and a raw line break the line, so
    // they go out as %22, %0D and %0A.
    request.AddFormField("a\"b\r\nX-Injected: 1", "v");
    request.AddSubmitFile("f", folder_.File("we\"ird\nname.txt"));
    // No file of that name exists in the folder, so the handler provides the data.
    request.OnLoadData = [](TnvHttpRequest&, TnvHttpRequestItem&, std::unique_ptr<TStream>& data) {
        data = std::make_unique<TMemoryStream>("x");
    };
    const std::string body = Body(request);
    EXPECT_NE(body.find("name=\"a%22b%0D%0AX-Injected: 1\"\r\n\r\nv"), std::string::npos) << body;
    EXPECT_NE(body.find("filename=\"we%22ird%0Aname.txt\"\r\n"), std::string::npos) << body;
}

TEST_F(HttpRequestTest, AContentTypeWithLineBreaksStaysOneHeaderField) {
    TnvHttpRequest request;
    TnvSubmitFileRequestItem* file = request.AddSubmitFile("f", folder_.File("a.txt"));
    // The inner break is kept as a fold, with a tab at the start of the next line. The break at
    // the end must add no empty line, since an empty line ends the part's header.
    file->SetContentType("text/plain\r\nX-Injected: 1\r\n");
    request.OnLoadData = [](TnvHttpRequest&, TnvHttpRequestItem&, std::unique_ptr<TStream>& data) {
        data = std::make_unique<TMemoryStream>("x");
    };
    const std::string body = Body(request);
    EXPECT_NE(body.find("\r\nContent-Type: text/plain\r\n\tX-Injected: 1\r\n\r\nx"), std::string::npos) << body;
    // With the tab in front, the second line continues Content-Type; directly behind a line break
    // it would be a field of its own.
    EXPECT_EQ(body.find("\r\nX-Injected"), std::string::npos) << body;
}

TEST_F(HttpRequestTest, AMissingFileFailsTheBuildWithItsName) {
    TnvHttpRequest request;
    request.AddSubmitFile("f", folder_.File("absent.bin"));
    // A try block is used because the message is checked as well as the exception type: it has to
    // contain the file's name.
    try {
        request.GetRequestStream();
        FAIL() << "no error";
    } catch (const EFOpenError& error) {
        EXPECT_NE(std::string(error.what()).find("absent.bin"), std::string::npos) << error.what();
    }
    // A failed build leaves nothing to reuse, so each later call tries again and throws again.
    // Building() must be false afterwards, although the build was left by an exception.
    EXPECT_THROW(request.HeaderLines(), EFOpenError);
    EXPECT_THROW(request.GetTotalSize(), EFOpenError);
    EXPECT_FALSE(request.Building());
}

TEST_F(HttpRequestTest, HugePartsAreReadAsTheBodyIsRead) {
    // A part of 6 GiB made up as it is read, and a sparse file of 5 GiB: the sizes are 64-bit
    // and the body's end is reached by seeking, with nothing of the parts held in memory.
    const std::int64_t generated = std::int64_t{6} << 30;
    const std::int64_t fileSize = std::int64_t{5} << 30;
    const std::string path = folder_.File("sparse.bin");
    {
        // SetSize extends the file without writing data, and the unwritten range reads as zeros.
        // The block closes the file before the request opens it.
        TFileStream file(path, fmCreate);
        file.SetSize(fileSize);
    }
    TnvHttpRequest request;
    // A fixed one-letter boundary lets the offsets below be worked out by hand.
    request.Header().SetBoundary("B");
    auto* binary = request.AddItem<TnvBinaryRequestItem>();
    request.AddSubmitFile("big", path);
    request.OnLoadData = [&](TnvHttpRequest&, TnvHttpRequestItem& item, std::unique_ptr<TStream>& data) {
        // For the file item data stays null, and the request then opens the file itself.
        if (&item == binary) data = std::make_unique<TGeneratedStream>(generated);
    };
    const std::string partHeader =
        "Content-Disposition: form-data; name=\"big\"; filename=\"sparse.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    // "--B\r\n", the part, "\r\n--B\r\n", the file's part, "\r\n--B--\r\n".
    const std::int64_t expected = 5 + generated + 7 + static_cast<std::int64_t>(partHeader.size()) + fileSize + 9;
    EXPECT_EQ(request.GetTotalSize(), expected);
    EXPECT_EQ(HeaderValue(request, "Content-Length"), std::to_string(expected));
    std::unique_ptr<TStream> body = request.GetRequestStream();
    EXPECT_EQ(body->Size(), expected);
    char start[6] = {};
    EXPECT_EQ(body->Read(start, 6), 6);
    EXPECT_EQ(std::string(start, 6), "--B\r\na");
    // Goes to the last two generated bytes, across the seam between two parts. The generated size
    // leaves 20 when divided by 26, so these are 's' and 't', and the seven bytes read
    // "st\r\n--B".
    body->Seek(5 + generated - 2, TSeekOrigin::soBeginning);
    char around[7] = {};
    EXPECT_EQ(body->Read(around, 7), 7);
    EXPECT_EQ(std::string(around, 7), std::string(1, static_cast<char>('a' + (generated - 2) % 26)) +
                                          static_cast<char>('a' + (generated - 1) % 26) + "\r\n--B");
    // Ten bytes before the end stands the file's last byte, a zero, followed by the 9 bytes of the
    // closing delimiter. The expected string needs its explicit length because it begins with NUL.
    body->Seek(-10, TSeekOrigin::soEnd);
    EXPECT_EQ(ReadAll(*body), std::string("\0\r\n--B--\r\n", 10));
}

TEST_F(HttpRequestTest, AssignCopiesItemsAndHeader) {
    TnvHttpRequest source;
    source.AddFormField("a", "1")->SetEncodeValues(false);
    source.AddText("t");
    source.AddSubmitFile("f", "/x/y.txt")->SetContentType("text/plain");
    source.Header().SetUserAgent("ua");
    TnvHttpRequest copy;
    // This item must be gone after Assign, which replaces the list and does not append to it: the
    // count is 3, not 4.
    copy.AddText("old");
    int changes = 0;
    copy.OnChanged = [&](TnvHttpRequest&) { ++changes; };
    copy.Assign(&source);
    // Removing the old item, copying three new ones and taking over the header add up to a single
    // report.
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(copy.ItemCount(), 3);
    auto* field = dynamic_cast<TnvFormFieldRequestItem*>(copy.Items(0));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->FieldValue(), "1");
    EXPECT_FALSE(field->EncodeValues());
    EXPECT_EQ(dynamic_cast<TnvTextRequestItem*>(copy.Items(1))->Text(), "t");
    auto* file = dynamic_cast<TnvSubmitFileRequestItem*>(copy.Items(2));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->FileName(), "/x/y.txt");
    EXPECT_EQ(file->ContentType(), "text/plain");
    EXPECT_EQ(copy.Header().UserAgent(), "ua");
    EXPECT_EQ(copy.Header().ContentType(), "multipart/form-data");
}

TEST_F(HttpRequestTest, TheItemListIsPersistedAndDamagedDataChangesNothing) {
    TnvHttpRequest source;
    source.AddFormField("name", "va lue")->SetEncodeValues(false);
    source.AddText("some text");
    auto* file = source.AddSubmitFile("upload", "/tmp/a.bin");
    file->SetContentType("image/png");
    source.AddItem<TnvBinaryRequestItem>();
    TMemoryStream stream;
    source.WriteItems(stream);

    TnvHttpRequest loaded;
    // Writing has left the position at the end, so the stream is rewound before it is read.
    stream.SetPosition(0);
    loaded.ReadItems(stream);
    TMemoryStream again;
    loaded.WriteItems(again);
    // Writing the loaded items again and comparing the bytes covers whatever the format stores,
    // beyond the properties checked one by one below.
    EXPECT_EQ(again.DataString(), stream.DataString());
    ASSERT_EQ(loaded.ItemCount(), 4);
    EXPECT_EQ(loaded.Items(3)->ClassName(), "TnvBinaryRequestItem");
    EXPECT_EQ(dynamic_cast<TnvSubmitFileRequestItem*>(loaded.Items(2))->ContentType(), "image/png");
    EXPECT_FALSE(loaded.Items(0)->EncodeValues());
    EXPECT_EQ(loaded.Header().ContentType(), "multipart/form-data");

    // Cut anywhere, the data is refused and the items stay.
    const std::string whole = stream.DataString();
    // Tries each length from 0 to one byte short of the whole. As the kept item must survive, the
    // new list has to be read completely before it replaces the old one.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        TnvHttpRequest target;
        target.AddText("kept");
        TMemoryStream cut(whole.substr(0, length));
        EXPECT_THROW(target.ReadItems(cut), EReadError) << length;
        ASSERT_EQ(target.ItemCount(), 1);
        EXPECT_EQ(dynamic_cast<TnvTextRequestItem*>(target.Items(0))->Text(), "kept");
    }
    // An unknown class and a length beyond the data are refused too.
    std::string unknown = whole;
    // The replacement also has 18 characters, so the stored length still fits and the class name
    // is the only thing wrong.
    unknown.replace(unknown.find("TnvTextRequestItem"), 18, "TnvTextRequestItex");
    TMemoryStream unknownStream(unknown);
    EXPECT_THROW(loaded.ReadItems(unknownStream), EReadError);
    std::string huge = whole;
    huge[16] = '\x7F';  // the high byte of the first class name's length: far beyond the data
    TMemoryStream hugeStream(huge);
    EXPECT_THROW(loaded.ReadItems(hugeStream), EReadError);
    // The four items loaded earlier are still there after both refusals.
    EXPECT_EQ(loaded.ItemCount(), 4);
}

TEST_F(HttpRequestTest, PartHeadersAndDataAreParsedIntoItems) {
    const struct {
        std::vector<std::string> lines;
        const char* itemClass;
        const char* name;
        const char* fileName;
    } cases[] = {
        {{"Content-Disposition: form-data; name=\"field\""}, "TnvFormFieldRequestItem", "field", ""},
        {{"Content-Disposition: form-data; name=\"up\"; filename=\"a b.txt\"", "Content-Type: text/plain"},
         "TnvSubmitFileRequestItem", "up", "a b.txt"},
        // Only the plain name of a sender's path is kept.
        {{"Content-Disposition: form-data; name=\"up\"; filename=\"../../etc/passwd\"", "Content-Type: text/plain"},
         "TnvSubmitFileRequestItem", "up", "passwd"},
        {{"Content-Disposition: form-data; name=\"up\"; filename=\"C:\\dir\\a.txt\"", "Content-Type: text/plain"},
         "TnvSubmitFileRequestItem", "up", "a.txt"},
        {{"Content-Disposition: form-data; name=\"up\"; filename=\"..\"", "Content-Type: text/plain"},
         "TnvSubmitFileRequestItem", "up", ""},
        {{"Content-Disposition: attachment; name=\"x\""}, "TnvTextRequestItem", "", ""},
        {{"Content-Type: text/plain"}, "TnvTextRequestItem", "", ""},
    };
    for (const auto& c : cases) {
        TnvHttpRequest request;
        TStringList lines;
        for (const std::string& line : c.lines) lines.Add(line);
        TStringList index;
        BuildFieldIndex(0, lines, index);
        // The disposition picks the class: form-data with a file name gives a file item, form-data
        // without one a form field, and anything else a text. The request holds the item, so the
        // test does not delete it.
        TnvHttpRequestItem* item = request.ParseItem(lines, index);
        ASSERT_EQ(item->ClassName(), c.itemClass) << c.lines[0];
        if (auto* field = dynamic_cast<TnvFormFieldRequestItem*>(item)) {
            EXPECT_EQ(field->FieldName(), c.name);
        }
        if (auto* file = dynamic_cast<TnvSubmitFileRequestItem*>(item)) {
            EXPECT_EQ(file->FieldName(), c.name);
            EXPECT_EQ(file->FileName(), c.fileName);
            // The content type is checked after the part's header has been handed to the item
            // itself.
            file->ParseItemHeader(lines, index);
            EXPECT_EQ(file->ContentType(), "text/plain");
        }
    }

    // Url-encoded data becomes form fields, values as they came; anything else one text.
    TnvHttpRequest request;
    std::vector<std::string> reported;
    request.OnDataAdded = [&](TnvHttpRequest&, TnvHttpRequestItem&, TStream& data) { reported.push_back(ReadAll(data)); };
    // The type must be set before ParseData, which goes by it when it decides how to split the
    // data.
    request.Header().SetContentType("application/x-www-form-urlencoded");
    // The empty piece between the two "&" makes no item, spaces round a name or value are dropped,
    // and "c" without "=" becomes a field with an empty value. "x+y" keeps its plus, as values are
    // not decoded here.
    TMemoryStream form("a=1&&b = x+y &c");
    request.ParseData(form);
    ASSERT_EQ(request.ItemCount(), 3);
    EXPECT_EQ(dynamic_cast<TnvFormFieldRequestItem*>(request.Items(1))->FieldName(), "b");
    EXPECT_EQ(dynamic_cast<TnvFormFieldRequestItem*>(request.Items(1))->FieldValue(), "x+y");
    EXPECT_EQ(dynamic_cast<TnvFormFieldRequestItem*>(request.Items(2))->FieldValue(), "");
    EXPECT_EQ(reported, (std::vector<std::string>{"1", "x+y", ""}));

    TnvHttpRequest text;
    TMemoryStream plain("just text");
    text.ParseData(plain);
    ASSERT_EQ(text.ItemCount(), 1);
    EXPECT_EQ(dynamic_cast<TnvTextRequestItem*>(text.Items(0))->Text(), "just text");
}

TEST_F(HttpRequestTest, ReceivedBinaryDataGoesToOneSavedStream) {
    TnvHttpRequest request;
    int asked = 0;
    // The request takes over the stream; this pointer merely looks at it and is valid as long as
    // the request keeps it.
    TMemoryStream* saved = nullptr;
    request.OnSaveData = [&](TnvHttpRequest&, TnvHttpRequestItem&, std::unique_ptr<TStream>& data) {
        ++asked;
        auto stream = std::make_unique<TMemoryStream>();
        saved = stream.get();
        data = std::move(stream);
    };
    std::string reported;
    // Reading starts without a seek and still yields the data from its first byte, so the stream
    // arrives here already rewound.
    request.OnDataAdded = [&](TnvHttpRequest&, TnvHttpRequestItem&, TStream& data) { reported = ReadAll(data); };
    auto* binary = request.AddItem<TnvBinaryRequestItem>();
    binary->AddData("ab", 2);
    // The second item does not cause a second question to the handler: its bytes go behind those
    // of the first, giving "abcd".
    request.AddSubmitFile("f", "n")->AddData("cd", 2);
    // Ends the receiving; the data is then reported through OnDataAdded.
    binary->AfterAddData();
    EXPECT_EQ(asked, 1);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->DataString(), "abcd");
    EXPECT_EQ(reported, "abcd");

    // Without a handler's stream the data stays with the request.
    TnvHttpRequest plain;
    auto* item = plain.AddItem<TnvBinaryRequestItem>();
    item->AddData("xyz", 3);
    TStream& kept = plain.ReceiveStream(*item);
    // The position stands behind the bytes just added, so it is moved back before reading.
    kept.SetPosition(0);
    EXPECT_EQ(ReadAll(kept), "xyz");
}

// ---- a body on the wire

// Closes a handle of the internet layer when the test leaves its scope.
struct Handle {
    HINTERNET value = nullptr;
    explicit Handle(HINTERNET h) : value(h) {}
    ~Handle() {
        if (value) InternetCloseHandle(value);
    }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    // Lets a Handle be passed directly where the internet functions expect a HINTERNET.
    operator HINTERNET() const { return value; }
};

// Splits a multipart/form-data body with Python's own parser: one line per part
// (name|filename|content type|size) and each part's data in the file "<index>.part".
const char* const kMultipartReader = R"(import email, email.policy, sys
body, folder, content_type = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(body, 'rb').read()
message = email.message_from_bytes(b'Content-Type: ' + content_type.encode() + b'\r\n\r\n' + data,
                                   policy=email.policy.HTTP)
assert message.is_multipart(), 'not multipart'
assert not message.defects, message.defects
for index, part in enumerate(message.iter_parts()):
    payload = part.get_payload(decode=True)
    open('%s/%d.part' % (folder, index), 'wb').write(payload)
    name = part.get_param('name', header='content-disposition')
    print('%s|%s|%s|%d' % (name, part.get_filename() or '', part.get_content_type(), len(payload)))
)";

TEST_F(HttpRequestTest, APostedMultipartBodyArrivesWholeAndParsesElsewhere) {
    const std::string python = test::FindProgram("python3");
    NV_REQUIRE_SERVER(!python.empty(), "python3 for the independent multipart reader");
    std::string binary;
    // As 7 and 256 have no common factor, each run of 256 steps goes through every byte value
    // once; 3000 bytes hold eleven full runs.
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7 % 256);  // NULs, CR LF, high bytes
    folder_.WriteFile("photo.jpg", binary);
    folder_.WriteFile("notes.txt", "first line\r\nsecond line\r\n");

    TnvHttpRequest request;
    request.AddFormField("title", "Holiday & more");
    request.AddSubmitFile("photo", folder_.File("photo.jpg"))->SetContentType("image/jpeg");
    request.AddSubmitFile("notes", folder_.File("notes.txt"))->SetContentType("text/plain");
    // Nothing may change the request between this line and the next, or the header lines would
    // name a different boundary from the one in the body.
    const std::string body = Body(request);
    const std::string headers = request.HeaderLines().Join("\r\n");

    ScriptedHttpServer server;
    server.Script("/upload", ScriptedAnswer{200, {}, "ok"});
    {
        // The handles close in reverse order at the end of the block: request, connection, root.
        Handle root(InternetOpen("nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
        Handle connection(InternetConnect(root, "127.0.0.1", static_cast<std::uint16_t>(server.Port()), "", "",
                                          INTERNET_SERVICE_HTTP, 0, 0));
        Handle post(HttpOpenRequest(connection, "POST", "/upload", "", "", {}, INTERNET_FLAG_RELOAD, 0));
        // The body goes as pointer and length, so its NUL bytes do not cut it short.
        ASSERT_TRUE(HttpSendRequest(post, headers, body.data(), static_cast<std::uint32_t>(body.size())))
            << GetLastError();
    }
    const std::vector<test::RecordedRequest> received = server.Requests();
    // Exactly one request may arrive; a repeated send would show up here.
    ASSERT_EQ(received.size(), 1u);
    const test::RecordedRequest& sent = received[0];
    EXPECT_EQ(sent.Method, "POST");
    // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of binary bytes.
    EXPECT_TRUE(sent.Body == body) << "the body changed on the way";
    EXPECT_EQ(sent.Header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(sent.Header("Content-Type"), "multipart/form-data; boundary=" + request.Header().Boundary());

    // The reader gets the bytes the server recorded, not the local copy, so the check covers the
    // way over the wire too.
    folder_.WriteFile("received.bin", sent.Body);
    folder_.WriteFile("reader.py", kMultipartReader);
    // The content type stands in single quotes because the shell would take its ";" as the end of
    // the command. Error output goes into the same file, so a failed assertion in the script can
    // be shown below.
    const std::string command = python + " " + folder_.File("reader.py") + " " + folder_.File("received.bin") + " " +
                                folder_.Path() + " '" + sent.Header("Content-Type") + "' > " +
                                folder_.File("parts.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    // The exit code means something only if the process ended normally, hence WIFEXITED comes
    // first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << folder_.ReadFile("parts.txt");
    // The title part has no Content-Type line and is reported with the parser's default,
    // text/plain. Its 14 bytes are "Holiday & more", and the 25 of the notes are 10 and 11
    // characters plus two line breaks.
    EXPECT_EQ(folder_.ReadFile("parts.txt"), "title||text/plain|14\n"
                                             "photo|photo.jpg|image/jpeg|3000\n"
                                             "notes|notes.txt|text/plain|25\n");
    EXPECT_EQ(folder_.ReadFile("0.part"), "Holiday & more");
    EXPECT_TRUE(folder_.ReadFile("1.part") == binary);
    EXPECT_EQ(folder_.ReadFile("2.part"), "first line\r\nsecond line\r\n");
}

}  // namespace
}  // namespace nv

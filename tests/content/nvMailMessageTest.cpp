/*
 * Checks that mail messages are built, parsed and stored without losing anything. Most tests fill
 * a message through its header properties and its tree of bodies, build the source, parse it into
 * a second message and compare the two. Attachment data does not live in the bodies: it is fetched
 * through OnLoadAttachment while building and handed out through OnSaveAttachment and
 * OnAttachmentSaved while parsing, so the fixture keeps both sides in maps. Other tests cover
 * nesting limits, cost on large input, the binary form of body lists, and exchange with Python's
 * email package in both directions.
 */
#include "norvane/content/nvMailMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "norvane/http/nvEncoder.h"
#include "norvane/http/nvUtils.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/ProcessRunner.h"
#include "support/Base64.h"
#include "support/RequireServer.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

// Attachment data kept in memory: OnLoadAttachment reads from `files`, parsing stores into
// `saved` by file name.
class MailMessageTest : public ::testing::Test {
protected:
    void SetUp() override { Attach(message); }

    // Connects a message to the two maps. The handlers hold a pointer to the fixture, so a message
    // attached here must not be used after the test ends. Tests that only build or only parse can
    // use it all the same.
    void Attach(TnvMailMessage& target) {
        target.OnLoadAttachment = [this](TnvMailMessage&, TnvMessageBody&, const std::string& name,
                                         std::unique_ptr<TStream>& data, bool& handled) {
            // Looked up by the bare file name, so an attachment set with a folder in its name is
            // still found.
            const auto found = files.find(ExtractFileName(name));
            // Leaves handled false, which tells the message that the handler has supplied no data.
            if (found == files.end()) return;
            data = std::make_unique<TMemoryStream>(found->second);
            handled = true;
        };
        target.OnSaveAttachment = [](TnvMailMessage&, TnvMessageBody&, const std::string&,
                                     std::unique_ptr<TStream>& data, bool& handled) {
            // Each attachment gets an empty stream of its own; the message writes the decoded data
            // into it, and the handler below reads it when that is done.
            data = std::make_unique<TMemoryStream>();
            handled = true;
        };
        target.OnAttachmentSaved = [this](TnvMailMessage&, TnvMessageBody&, const std::string& name, TStream& data) {
            // Relies on the stream made above: another class of stream would make the cast throw.
            // Two attachments of one name leave only the later one, and one without a name is
            // stored under the empty name.
            saved[name] = dynamic_cast<TMemoryStream&>(data).DataString();
        };
    }

    // Repeatable data with all byte values: 131 is odd, so 256 bytes in a row are all different.
    // It starts 7, 138, 13. Zeros, line breaks and bytes above 127 all occur, which a text-only
    // encoding would damage.
    static std::string Binary(std::size_t size) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 131 + 7) % 256);
        return bytes;
    }

    TnvMailMessage message;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> saved;
};

// Compares texts line by line, so a line break at the very end makes no difference.
std::vector<std::string> LinesOf(const std::string& text) {
    TStringList lines;
    lines.SetText(text);
    std::vector<std::string> result;
    for (int i = 0; i < lines.Count(); ++i) result.push_back(lines[i]);
    return result;
}

TEST(EncodedWordTest, BoundariesAndEncodingNames) {
    const std::string boundary = GenerateMessageBoundary();
    EXPECT_TRUE(boundary.starts_with("Mark=_"));
    // Searching starts at 6, just past "Mark=_". Digits and hyphens are all that may follow, and
    // WithNumberedBoundaries below depends on that form to find boundaries in a source.
    EXPECT_EQ(boundary.find_first_not_of("-0123456789", 6), std::string::npos) << boundary;
    EXPECT_EQ(EncodingName(cmBase64), "base64");
    EXPECT_EQ(EncodingName(cmNone), "7bit");
    // Uuencoding has no transfer encoding name here, so there is nothing to write into a header.
    // In the other direction case and surrounding spaces do not matter, and an unknown name counts
    // as no encoding.
    EXPECT_EQ(EncodingName(cmUUEncode), "");
    EXPECT_EQ(EncodingOfName("BASE64"), cmBase64);
    EXPECT_EQ(EncodingOfName(" Quoted-Printable "), cmQuotedPrintable);
    EXPECT_EQ(EncodingOfName("x-unknown"), cmNone);
}

// One body is the whole content, so neither a boundary nor a part header is written around it.
// With two, each gets its own header, an empty line after its text, and the last boundary ends in
// "--".
TEST_F(MailMessageTest, OneTextBodyWritesNoBoundaryAndTwoBodiesDo) {
    message.Bodies().Add<TnvTextBody>()->Lines().SetText("only text");
    TStringList lines;
    message.BuildBodyLines(lines);
    EXPECT_EQ(LinesOf(lines.Text()), std::vector<std::string>{"only text"});

    auto* second = message.Bodies().Add<TnvTextBody>();
    second->SetCharSet("utf-8");
    second->Lines().SetText("second");
    lines.Clear();
    message.BuildBodyLines(lines);
    // Read only after the build, because building is what makes the boundary.
    const std::string b = message.Boundary();
    // The first body was given no character set and shows the default, iso-8859-1; the second
    // shows its own. Both are written with 7bit, the name of cmNone.
    EXPECT_EQ(LinesOf(lines.Text()),
              (std::vector<std::string>{"--" + b, "Content-Type: text/plain;", "\tcharset=\"iso-8859-1\"",
                                        "Content-Transfer-Encoding: 7bit", "", "only text", "", "--" + b,
                                        "Content-Type: text/plain;", "\tcharset=\"utf-8\"",
                                        "Content-Transfer-Encoding: 7bit", "", "second", "", "--" + b + "--"}));
}

TEST_F(MailMessageTest, SinglePartMessagesReadBackInEveryEncoding) {
    for (TnvEncodeMethod method : {cmNone, cmQuotedPrintable, cmBase64, cm8Bit}) {
        SCOPED_TRACE(method);
        TnvMailMessage single;
        single.SetCharSet("utf-8");
        single.SetEncoding(method);
        single.SetSubject("Тема");
        // The non-ASCII line and its "=" have to be escaped in quoted-printable, and the second
        // line, 126 characters long, exceeds the default of 76 per line. An encoding that breaks
        // it has to join it again on reading.
        single.Bodies().Add<TnvTextBody>()->Lines().SetText("Строка один = 1\r\nline two with a long tail " +
                                                            std::string(100, 'x'));
        TnvMailMessage back;
        back.SetMessageText(single.MessageText());
        // With a single part the encoding stands in the message's own header and is read back as
        // the message's property.
        EXPECT_EQ(back.Encoding(), method);
        EXPECT_EQ(back.Subject(), "Тема");
        ASSERT_EQ(back.Bodies().Count(), 1);
        EXPECT_EQ(dynamic_cast<TnvTextBody&>(*back.Bodies().Items(0)).Lines().Text(),
                  dynamic_cast<TnvTextBody&>(*single.Bodies().Items(0)).Lines().Text());
    }
}

TEST_F(MailMessageTest, LongNonAsciiFileNamesBecomeSeveralEncodedWords) {
    message.SetCharSet("utf-8");
    const std::string name = "Отчёт о проделанной работе за первый квартал текущего года.pdf";
    files[name] = Binary(300);
    message.Bodies().Add<TnvTextBody>()->Lines().SetText("see attached");
    auto* attachment = message.Bodies().Add<TnvAttachmentBody>();
    attachment->SetFileName(name);
    EXPECT_EQ(attachment->Encoding(), cmBase64);  // suggested by the data
    TStringList lines;
    message.BuildMessage(lines);
    const std::string text = lines.Text();
    const auto filename = text.find("filename=\"=?utf-8?");
    ASSERT_NE(filename, std::string::npos) << text;
    // Searched from the file name onwards: the subject or another field could hold a folded word
    // as well and would prove nothing about this parameter.
    EXPECT_NE(text.find("?=\r\n\t=?utf-8?", filename), std::string::npos) << text;

    TnvMailMessage back;
    Attach(back);
    back.ParseMessage(lines);
    ASSERT_EQ(back.Bodies().Count(), 2);
    auto* parsed = dynamic_cast<TnvAttachmentBody*>(back.Bodies().Items(1));
    ASSERT_NE(parsed, nullptr);
    // The words are decoded and joined before the name is used, so the handlers see the same name
    // on both sides.
    EXPECT_EQ(parsed->FileName(), name);
    EXPECT_EQ(saved[name], files[name]);
}

TEST_F(MailMessageTest, PartsDecodeByTheirTransferEncodingAndKeepWhatDoesNotDecode) {
    // Three parts, each with its own trap: an encoding name in upper case with an extra field,
    // data that is not Base64 although it says so, and a file name with a path. The preamble and
    // epilogue belong to no body.
    const std::string source =
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
        "\r\n"
        "preamble\r\n"
        "--XX\r\n"
        "Content-Type: text/plain; charset=koi8-r\r\n"
        "Content-Transfer-Encoding: BASE64\r\n"
        "X-Custom: kept\r\n"
        "\r\n"
        "8NLJ18XU\r\n"
        "--XX\r\n"
        "Content-Type: application/octet-stream; name=\"bad.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "not*base64*at*all\r\n"
        "--XX\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"../../etc/evil.txt\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "a=3Db=\r\n"
        "--XX--\r\n"
        "epilogue\r\n";
    message.SetMessageText(source);
    EXPECT_EQ(message.MessageFormat(), mfMIME);
    ASSERT_EQ(message.Bodies().Count(), 3);
    auto* text = dynamic_cast<TnvTextBody*>(message.Bodies().Items(0));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Lines().Text(), "Привет\r\n");
    EXPECT_EQ(text->Encoding(), cmBase64);
    EXPECT_EQ(text->CharSet(), "koi8-r");
    // Only fields the body has no property for are kept here, while RawHeader holds all three
    // lines of the part's header.
    EXPECT_EQ(text->ExtraFields().Text(), "X-Custom: kept\r\n");
    EXPECT_EQ(text->RawHeader().Count(), 3);
    EXPECT_EQ(text->EncodedStart(), 9);
    EXPECT_EQ(text->EncodedLines(), 1);
    // Data that does not decode is saved as it stands in the source rather than dropped.
    EXPECT_EQ(saved["bad.bin"], "not*base64*at*all");
    // A name from the message never carries a path.
    EXPECT_EQ(saved.count("evil.txt"), 1u);
    // "=3D" is an equals sign, and the "=" at the end of the line is a soft break, so no line
    // break is saved.
    EXPECT_EQ(saved["evil.txt"], "a=b");
}

// A multipart message of one part with the given header lines and data.
std::string OnePartMessage(const std::string& partHeader, const std::string& data) {
    // partHeader has to end with a line break: the one added after it then forms the empty line
    // that ends the header.
    return "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
           "\r\n"
           "--XX\r\n" +
           partHeader + "\r\n" + data + "\r\n--XX--\r\n";
}

// Each row gives a part header and the name that wins. The order is the disposition's "filename=",
// the type's "filename=", its "name=", then the description. A description without an extension
// gets ".dat", characters such as ":" and "?" become "_", and an attached message is named after
// its subject with ".eml".
TEST_F(MailMessageTest, AttachmentNamesComeFromTheFirstSourceThatGivesOne) {
    const struct {
        const char* header;
        const char* fileName;
    } cases[] = {
        {"Content-Type: application/pdf; name=\"type.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"disposition.pdf\"\r\n",
         "disposition.pdf"},
        // "filename=" of the type comes before its "name=", wherever they stand.
        {"Content-Type: application/pdf; name=\"name.pdf\"; filename=\"filename.pdf\"\r\n", "filename.pdf"},
        {"Content-Type: application/pdf; name=\"name.pdf\"\r\n"
         "Content-Description: report.pdf\r\n",
         "report.pdf"},
        {"Content-Type: application/octet-stream\r\n"
         "Content-Description: Quarterly report\r\n",
         "Quarterly report.dat"},
        {"Content-Type: application/octet-stream\r\n"
         "Content-Description: a:b?c.txt\r\n",
         "a_b_c.txt"},
        {"Content-Type: application/octet-stream\r\n"
         "Content-Description: =?utf-8?B?0J7RgtGH0ZHRgg==?=\r\n",
         "Отчёт.dat"},
        {"Content-Type: application/octet-stream; name=\"what?.bin\"\r\n", "what_.bin"},
        // A name holding another parameter's name is still one value.
        {"Content-Type: application/octet-stream; name=\"afilename=b.bin\"\r\n", "afilename=b.bin"},
        {"Content-Type: application/octet-stream, name=comma.bin\r\n", "comma.bin"},
        {"Content-Type: application/octet-stream; name*=utf-8''%D0%90.bin\r\n", "А.bin"},
        {"Content-Type: message/rfc822\r\n\r\nSubject: Re: plans\r\nFrom: a@b.c\r\n", "Re_ plans.eml"},
        {"Content-Type: message/rfc822\r\n\r\nFrom: a@b.c\r\n", ""},
        // A source that names no file gives way to the next one.
        {"Content-Type: application/pdf; name=\"name.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"..\"\r\n",
         "name.pdf"},
        {"Content-Type: application/octet-stream\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // Records each name the save handler is offered. Comparing the whole list shows that it is
        // asked once per attachment, with the same name as the property, and that it is asked even
        // when the name is empty.
        std::vector<std::string> offered;
        TnvMailMessage parsed;
        parsed.OnSaveAttachment = [&offered](TnvMailMessage&, TnvMessageBody&, const std::string& name,
                                             std::unique_ptr<TStream>& data, bool& handled) {
            offered.push_back(name);
            data = std::make_unique<TMemoryStream>();
            handled = true;
        };
        // For the rows with an attached message, the header text already contains that message's
        // empty line and fields. "data" then follows the attached message's own header as its
        // text.
        parsed.SetMessageText(OnePartMessage(c.header, "data"));
        ASSERT_EQ(parsed.Bodies().Count(), 1);
        auto* attachment = dynamic_cast<TnvAttachmentBody*>(parsed.Bodies().Items(0));
        ASSERT_NE(attachment, nullptr);
        EXPECT_EQ(attachment->FileName(), c.fileName);
        EXPECT_EQ(offered, std::vector<std::string>{c.fileName});
    }
}

TEST_F(MailMessageTest, ParseBodiesReadsTheHeaderOfASinglePartMessage) {
    TStringList lines;
    lines.SetText(
        "Content-Type: text/plain; charset=\"utf-8\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "caf=C3=A9 =3D 1\r\n"
        "\r\n"
        "second paragraph\r\n");
    // Takes the source as lines and finds the header itself, where the encoding and character set
    // of the only part stand.
    message.ParseBodies(lines);
    ASSERT_EQ(message.Bodies().Count(), 1);
    auto* text = dynamic_cast<TnvTextBody*>(message.Bodies().Items(0));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->CharSet(), "utf-8");
    // "=C3=A9" is one character in UTF-8 and "=3D" an equals sign. Only the first empty line ends
    // the header; the later one is part of the text.
    EXPECT_EQ(text->Lines().Text(), "café = 1\r\n\r\nsecond paragraph\r\n");
    EXPECT_EQ(message.Encoding(), cmQuotedPrintable);
    // Two header lines and the empty line come first, and lines count from 0.
    EXPECT_EQ(text->EncodedStart(), 3);

    // Without header fields the first empty line still ends the (empty) header.
    TnvMailMessage plain;
    lines.SetText("\r\nonly text\r\n");
    plain.ParseBodies(lines);
    ASSERT_EQ(plain.Bodies().Count(), 1);
    EXPECT_EQ(dynamic_cast<TnvTextBody&>(*plain.Bodies().Items(0)).Lines().Text(), "only text\r\n");
}

// Fields of the same name are separate entries, in source order and with the case they were
// written in. Fields that the message reads into its own properties, such as Content-Type, do not
// appear in the list. Parts follow the same rule.
TEST_F(MailMessageTest, RepeatedHeaderFieldsKeepTheirOwnValues) {
    message.SetMessageText(
        "Received: from a\r\n"
        "Received: from b\r\n"
        "\tby c\r\n"
        "X-Tag: 1\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
        "x-tag: 2\r\n"
        "\r\n"
        "--XX\r\n"
        "Content-Type: text/plain\r\n"
        "X-Part: one\r\n"
        "X-Part: two\r\n"
        "\r\n"
        "text\r\n"
        "--XX--\r\n");
    EXPECT_EQ(message.ExtraFields().Text(), "Received: from a\r\nReceived: from bby c\r\nX-Tag: 1\r\nx-tag: 2\r\n");
    ASSERT_EQ(message.Bodies().Count(), 1);
    EXPECT_EQ(message.Bodies().Items(0)->ExtraFields().Text(), "X-Part: one\r\nX-Part: two\r\n");
}

// Each field is read once: with a lookup of every repeated field by its name, this many would
// take many minutes under the sanitizers.
TEST_F(MailMessageTest, ManyHeaderFieldsAreReadInLinearTime) {
    // Searching back through the earlier fields for each new one would make about 400,000 *
    // 400,000 / 2, or 80 billion, comparisons.
    constexpr int kFields = 400'000;
    std::string source;
    for (int i = 0; i < kFields; ++i) source += "Received: " + std::to_string(i) + "\r\n";
    source += "\r\ntext\r\n";
    message.SetMessageText(source);
    ASSERT_EQ(message.ExtraFields().Count(), kFields);
    // The last field would be the first to show a wrong value if fields were looked up by name,
    // since all of them share one.
    EXPECT_EQ(message.ExtraFields()[kFields - 1], "Received: " + std::to_string(kFields - 1));
}

TEST_F(MailMessageTest, AParsedOnePartMultipartIsRebuiltWithItsBoundary) {
    files["a.bin"] = Binary(100);
    message.SetMessageText(OnePartMessage(
        "Content-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n",
        test::Base64(files["a.bin"])));
    ASSERT_EQ(message.Bodies().Count(), 1);
    // A message with one body is normally written without boundaries. Having been read as
    // multipart, this one keeps that form, or the part's own header, with its name and encoding,
    // would have nowhere to go.
    EXPECT_TRUE(message.IsMultipart());
    // The source has to be built before the boundary is read, as the build makes a new one.
    const std::string rebuilt = message.MessageText();
    const std::string boundary = message.Boundary();
    ASSERT_FALSE(boundary.empty());
    EXPECT_NE(rebuilt.find("boundary=\"" + boundary + "\""), std::string::npos) << rebuilt;
    EXPECT_NE(rebuilt.find("\r\n--" + boundary + "\r\n"), std::string::npos) << rebuilt;
    EXPECT_NE(rebuilt.find("\r\n--" + boundary + "--\r\n"), std::string::npos) << rebuilt;
    // Emptied so that the check below sees what the second parse saved, not what the first one
    // left.
    saved.clear();
    TnvMailMessage back;
    Attach(back);
    back.SetMessageText(rebuilt);
    ASSERT_EQ(back.Bodies().Count(), 1);
    EXPECT_EQ(saved["a.bin"], files["a.bin"]);  // still Base64, as the part says
}

TEST_F(MailMessageTest, FileNamesThatAQuotedParameterCannotHoldGoAsEncodedWords) {
    // The first name would close the quoted value and add a second parameter, the second would
    // start a header line, and the third holds the character that escapes inside quotes. As
    // encoded words none of these characters appear in the header.
    const struct {
        std::string name;
        std::string readBack;  // a name from a message never carries a path
    } cases[] = {
        {"x\"; filename=\"evil.exe", "x\"; filename=\"evil.exe"},
        {"two\r\nlines.txt", "two\r\nlines.txt"},
        {"back\\slash.txt", "slash.txt"},
        {"plain name.txt", "plain name.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TnvMailMessage built;
        Attach(built);
        files[c.name] = "data";
        built.Bodies().Add<TnvTextBody>()->Lines().SetText("see attached");
        auto* attachment = built.Bodies().Add<TnvAttachmentBody>();
        attachment->SetFileName(c.name);
        attachment->SetEncoding(cmBase64);
        TStringList lines;
        built.BuildMessage(lines);
        const std::string text = lines.Text();
        // Neither a parameter nor a header line of the name's own.
        EXPECT_EQ(text.find("filename=\"evil.exe"), std::string::npos) << text;
        EXPECT_EQ(text.find("\r\nlines.txt"), std::string::npos) << text;
        EXPECT_EQ(text.find('\\'), std::string::npos) << text;
        // Compares two conditions: the name stands in plain quotes for the plain row and for no
        // other. This catches both a special name written raw and a plain one encoded without
        // need.
        EXPECT_EQ(text.find("\"plain name.txt\"") == std::string::npos, c.name != "plain name.txt") << text;
        saved.clear();
        TnvMailMessage back;
        Attach(back);
        back.ParseMessage(lines);
        ASSERT_EQ(back.Bodies().Count(), 2);
        EXPECT_EQ(dynamic_cast<TnvAttachmentBody&>(*back.Bodies().Items(1)).FileName(), c.readBack);
        EXPECT_EQ(saved[c.readBack], "data");
    }
}

// A source of `depth` multipart parts nested in each other around one part (its header lines, an
// empty line and its data).
std::string NestedMultiparts(int depth, const std::string& innermost) {
    // For a depth of 2 the source opens B0, B1 and B2, puts the innermost part under B2, and
    // closes them as B2, B1, B0. The outer message's own multipart is not counted in the depth, so
    // depth + 1 boundaries exist.
    std::string source = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B0\"\r\n\r\n";
    for (int i = 0; i < depth; ++i)
        source += "--B" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=\"B" +
                  std::to_string(i + 1) + "\"\r\n\r\n";
    source += "--B" + std::to_string(depth) + "\r\n" + innermost + "\r\n";
    for (int i = depth; i >= 0; --i) source += "--B" + std::to_string(i) + "--\r\n";
    return source;
}

TEST_F(MailMessageTest, MultipartsNestOnlyToTheirBoundAndDeeperOnesStayData) {
    // The row with 4000 levels also shows that the default bound is what stops the reading, and
    // the one with bound 0 that the message's own multipart does not count against it.
    const struct {
        int bound;  // -1: the default
        int depth;
        int multiparts;  // nested multipart bodies read
    } cases[] = {
        {-1, 5, 5},
        {-1, 4000, TnvMailMessage::DefaultMaxNestingDepth},
        {3, 5, 3},
        {0, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        TnvMailMessage parsed;
        Attach(parsed);
        saved.clear();
        // A row with -1 never calls the setter, so it runs with the default.
        if (c.bound >= 0) parsed.SetMaxNestingDepth(c.bound);
        parsed.SetMessageText(NestedMultiparts(c.depth, "Content-Type: text/plain\r\n\r\ninnermost"));
        EXPECT_EQ(parsed.MaxNestingDepth(), c.bound >= 0 ? c.bound : TnvMailMessage::DefaultMaxNestingDepth);
        int multiparts = 0;
        TnvMessageBodies* level = &parsed.Bodies();
        // Walks down the only body of each level until one is not a multipart. Reading has to stop
        // at the bound, so the walk ends at a text body or at an undecoded one.
        for (;;) {
            ASSERT_EQ(level->Count(), 1);
            auto* multipart = dynamic_cast<TnvMultipartBody*>(level->Items(0));
            if (!multipart) break;
            ++multiparts;
            level = &multipart->Bodies();
        }
        EXPECT_EQ(multiparts, c.multiparts);
        // The whole nesting was within the bound, so the innermost text is reached.
        if (c.multiparts == c.depth) {
            EXPECT_EQ(dynamic_cast<TnvTextBody&>(*level->Items(0)).Lines().Text(), "innermost\r\n");
        } else {
            // The first part past the bound holds the rest undecoded.
            auto& opaque = dynamic_cast<TnvAttachmentBody&>(*level->Items(0));
            EXPECT_EQ(opaque.ContentType(), "multipart/mixed");
            // The undecoded part has no file name and is therefore saved under the empty one.
            const std::string& data = saved[""];
            // With a bound of 3 and a depth of 5, the bodies for B1 to B3 are read. The part under
            // B3 announces B4, and its data starts with the line "--B4", that is, with multiparts
            // + 1.
            EXPECT_TRUE(data.starts_with("--B" + std::to_string(c.multiparts + 1) + "\r\n")) << data.substr(0, 40);
            EXPECT_NE(data.find("innermost"), std::string::npos);
        }
    }
    TnvMailMessage refused;
    // A negative bound is ignored and leaves the value as it was.
    refused.SetMaxNestingDepth(-1);
    EXPECT_EQ(refused.MaxNestingDepth(), TnvMailMessage::DefaultMaxNestingDepth);
}

#if defined(__SANITIZE_ADDRESS__)
// A function of the sanitizer's runtime, declared by hand and only in builds that link it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Nested parts are read from the message's own lines: while the innermost part of a deep nesting
// is read, no level above it holds a copy of its lines. The sanitizer's heap statistics count
// the bytes held at that moment.
TEST_F(MailMessageTest, NestedPartsHoldNoCopyPerLevel) {
#if defined(__SANITIZE_ADDRESS__)
    // 256 KiB become 349,528 Base64 characters, large enough to stand out against the small
    // objects of the nesting levels.
    const std::string data = Binary(256 * 1024);
    const std::string source = NestedMultiparts(
        TnvMailMessage::DefaultMaxNestingDepth,
        "Content-Type: application/octet-stream; name=\"deep.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            test::Base64(data));
    TnvMailMessage parsed;
    Attach(parsed);
    // Taken after the source and the data exist, so that only what the parse allocates is counted.
    const std::size_t before = __sanitizer_get_current_allocated_bytes();
    std::size_t held = 0;
    // Replaces only the save handler from Attach. It runs while the innermost part is being read,
    // when all levels above it are open, and measures at that point. The handler that fills the
    // map stays in place.
    parsed.OnSaveAttachment = [&](TnvMailMessage&, TnvMessageBody&, const std::string&, std::unique_ptr<TStream>& stream,
                                  bool& handled) {
        held = __sanitizer_get_current_allocated_bytes() - before;
        stream = std::make_unique<TMemoryStream>();
        handled = true;
    };
    parsed.SetMessageText(source);
    EXPECT_EQ(saved["deep.bin"], data);
    // The message's lines and the part's data: a few times the source, not once per level.
    EXPECT_GT(held, source.size());
    EXPECT_LT(held, 8 * source.size()) << held << " " << source.size();
#else
    GTEST_SKIP() << "counts bytes with the address sanitizer's heap statistics";
#endif
}

TEST_F(MailMessageTest, UuencodedFilesInASinglePartMessage) {
    files["data.bin"] = Binary(200);
    TnvEncoder encoder;
    encoder.SetEncodeMethod(cmUUEncode);
    const std::string uu = encoder.EncodeString(files["data.bin"]);
    // A plain message without any MIME field. The file is recognized by its begin and end lines in
    // the text, and the words before and after it are one text.
    message.SetMessageText("From: a@example.com\r\nSubject: files\r\n\r\nHere it is:\r\n\r\nbegin 644 data.bin\r\n" + uu +
                           "end\r\nBye\r\n");
    EXPECT_EQ(message.MessageFormat(), mfUUencode);  // no Content-Type, no MIME-Version
    ASSERT_EQ(message.Bodies().Count(), 2);
    auto* text = dynamic_cast<TnvTextBody*>(message.Bodies().Items(0));
    ASSERT_NE(text, nullptr);
    // "Bye" stands after the file but joins the first text body, which is why the message has two
    // bodies and not three. The begin and end lines themselves are in neither.
    EXPECT_EQ(text->Lines().Text(), "Here it is:\r\nBye\r\n");
    auto* attachment = dynamic_cast<TnvAttachmentBody*>(message.Bodies().Items(1));
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(attachment->FileName(), "data.bin");
    EXPECT_EQ(saved["data.bin"], files["data.bin"]);

    // Built again in the same format, and read back.
    const std::string built = message.MessageText();
    EXPECT_EQ(built.find("MIME-Version"), std::string::npos);
    EXPECT_NE(built.find("\r\nbegin 644 data.bin\r\n"), std::string::npos);
    saved.clear();
    TnvMailMessage back;
    Attach(back);
    back.SetMessageText(built);
    ASSERT_EQ(back.Bodies().Count(), 2);
    EXPECT_EQ(saved["data.bin"], files["data.bin"]);
}

TEST_F(MailMessageTest, UuencodedMessagesAreBuiltWithBeginAndEndLines) {
    message.SetMessageFormat(mfUUencode);
    message.Bodies().Add<TnvTextBody>()->Lines().SetText("Two files follow.");
    files["a.bin"] = Binary(100);
    // Both sizes leave one byte over a multiple of three, so each file ends in a partial group,
    // and reading has to cut the padding by the length given in the line.
    files["b.bin"] = Binary(61);
    for (const char* name : {"a.bin", "b.bin"}) {
        auto* attachment = message.Bodies().Add<TnvAttachmentBody>();
        attachment->SetFileName(name);
        attachment->SetEncoding(cmBase64);  // a uuencoded message uuencodes whatever is asked
    }
    int progress = 0;
    message.OnEncodingProgress = [&progress](TnvMailMessage&, TnvMessageBody&, std::int64_t done, std::int64_t total) {
        // The progress has to stay within the total even at the last call, or a caller's
        // percentage would go past 100.
        EXPECT_LE(done, total);
        ++progress;
    };
    const std::string built = message.MessageText();
    EXPECT_GE(progress, 4);  // a start and an end for each attachment at least
    EXPECT_EQ(built.find("Content-Type"), std::string::npos);
    EXPECT_NE(built.find("\r\nbegin 644 a.bin\r\n"), std::string::npos);
    EXPECT_NE(built.find("\r\nbegin 644 b.bin\r\n"), std::string::npos);
    int added = 0;
    TnvMailMessage back;
    Attach(back);
    back.OnDataAdded = [&added](TnvMailMessage&, TnvMessageBody&, TStream&) { ++added; };
    back.SetMessageText(built);
    EXPECT_EQ(back.MessageFormat(), mfUUencode);
    // The text around both files is one body, followed by the two attachments in the order of
    // their begin lines.
    ASSERT_EQ(back.Bodies().Count(), 3);
    EXPECT_EQ(saved["a.bin"], files["a.bin"]);
    EXPECT_EQ(saved["b.bin"], files["b.bin"]);
    EXPECT_EQ(added, 5);  // the text in three pieces around the files, and each file
    EXPECT_EQ(dynamic_cast<TnvTextBody&>(*back.Bodies().Items(0)).Lines()[0], "Two files follow.");
}

// In a message of more than one body each body is followed by an empty line, uuencoded messages
// included, so the blank line before a begin line is the separator after the text: reading drops
// it and building writes it again. A blank line there in a message from elsewhere cannot be told
// from it, and comes back the same way.
TEST_F(MailMessageTest, TheBlankLineBeforeABeginLineIsTheSeparatorAfterTheText) {
    // 90 and 45 bytes divide by three, so no partial group is involved here; the test is about
    // line breaks only.
    files["a.bin"] = Binary(90);
    files["b.bin"] = Binary(45);
    message.SetMessageFormat(mfUUencode);
    // Fixed, because the sources are compared whole below and a message without a set date takes
    // the current time.
    message.SetDate(EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 0));
    message.Bodies().Add<TnvTextBody>()->Lines().SetText("Here they are:");
    message.Bodies().Add<TnvAttachmentBody>()->SetFileName("a.bin");
    message.Bodies().Add<TnvAttachmentBody>()->SetFileName("b.bin");
    const std::string built = message.MessageText();
    EXPECT_NE(built.find("\r\n\r\nHere they are:\r\n\r\nbegin 644 a.bin\r\n"), std::string::npos) << built;
    // The same separator follows an attachment: the empty line after "end" belongs to the layout
    // and not to the text.
    EXPECT_NE(built.find("\r\nend\r\n\r\nbegin 644 b.bin\r\n"), std::string::npos) << built;

    // Kept as text, the separators would come back as blank lines of the text, and the message
    // would gain one more before the first file at each round trip.
    TnvMailMessage back;
    Attach(back);
    back.SetMessageText(built);
    ASSERT_EQ(back.Bodies().Count(), 3);
    EXPECT_EQ(dynamic_cast<TnvTextBody&>(*back.Bodies().Items(0)).Lines().Text(), "Here they are:\r\n");
    // Byte for byte the same source. This is possible because the uuencoded format has no
    // boundaries, which are made anew for each build.
    EXPECT_EQ(back.MessageText(), built);

    TnvEncoder encoder;
    encoder.SetEncodeMethod(cmUUEncode);
    const std::string source = "From: a@example.com\r\n\r\nHere it is:\r\n\r\nbegin 644 a.bin\r\n" +
                               encoder.EncodeString(files["a.bin"]) + "end\r\n";
    TnvMailMessage other;
    Attach(other);
    other.SetMessageText(source);
    // The blank line was dropped on reading and is written again as the separator, so the source
    // from elsewhere keeps exactly one.
    EXPECT_NE(other.MessageText().find("\r\nHere it is:\r\n\r\nbegin 644 a.bin\r\n"), std::string::npos);
}

TEST_F(MailMessageTest, AttachmentsWithoutAHandlerComeFromTheirFile) {
    test::TempFolder folder;
    folder.WriteFile("report.bin", Binary(3000));
    TnvMailMessage plain;  // no OnLoadAttachment
    plain.Bodies().Add<TnvTextBody>()->Lines().SetText("see the file");
    auto* attachment = plain.Bodies().Add<TnvAttachmentBody>();
    attachment->SetFileName(folder.File("report.bin"));
    // The encoding is suggested from the file's own data, so the file is already read when its
    // name is set.
    EXPECT_EQ(attachment->Encoding(), cmBase64);
    const std::string built = plain.MessageText();
    EXPECT_NE(built.find("filename=\"report.bin\""), std::string::npos);  // the name without its folder
    TnvMailMessage back;
    Attach(back);
    back.SetMessageText(built);
    EXPECT_EQ(saved["report.bin"], Binary(3000));

    // Setting the name of a file that does not exist raises nothing; the error comes when the
    // build needs the data.
    attachment->SetFileName(folder.File("missing.bin"));
    EXPECT_THROW(plain.MessageText(), EFOpenError);
}

// One message with nearly all the header fields, a nested multipart with an image, and an
// attachment is built and parsed, and then each property is compared. It guards the fields against
// each other, such as one that is written but read back into the wrong list.
TEST_F(MailMessageTest, MessagesWithNestedPartsAndImagesReadBackWhole) {
    message.SetCharSet("utf-8");
    message.SetEncoding(cmQuotedPrintable);
    message.SetSubject("Отчёт — квартал");
    message.From().SetFullAddress("\"Иван Петров\" <ivan@example.com>");
    message.ToList().SetText("\"Smith, John\" <js@example.com>, ann@example.com");
    message.CCList().SetText("Team: c@example.com;");
    message.BCCList().SetText("secret@example.com");
    message.SetPriority(mpHigh);
    message.SetMessageID("<id1@example.com>");
    message.References().Add("<a@x>");
    message.References().Add("<b@x>");
    message.ExtraFields().Add("X-Mailer: nv");
    // Whole seconds, as the date field of a header holds no finer time.
    message.SetDate(EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 0));
    files["pic.png"] = Binary(1000);
    files["notes.txt"] = "line one\r\nline two";

    auto* related = message.Bodies().Add<TnvMultipartBody>();
    related->SetContentType("multipart/related");
    // Goes out with the multipart/related type and names the type of its main part; it is compared
    // again after reading.
    related->SetContentSubType("text/html");
    auto* html = related->Bodies().Add<TnvTextBody>();
    html->SetContentType("text/html");
    html->SetCharSet("utf-8");
    html->SetEncoding(cmQuotedPrintable);
    html->Lines().SetText("<p>Привет <img src=\"cid:pic\"></p>");
    auto* image = related->Bodies().Add<TnvImageBody>();
    image->SetFileName("pic.png");
    // Setting the file name also sets the type, from the extension, and a content id that starts
    // with the name. A caller who wants another id has to set it afterwards.
    EXPECT_EQ(image->ContentType(), "image/png");
    EXPECT_TRUE(image->ContentId().starts_with("pic.png@")) << image->ContentId();
    auto* notes = message.Bodies().Add<TnvAttachmentBody>();
    notes->SetFileName("notes.txt");
    notes->SetEncoding(cmQuotedPrintable);

    const std::string built = message.MessageText();
    EXPECT_EQ(built.find("secret@example.com"), std::string::npos);  // Bcc stays out
    TnvMailMessage back;
    Attach(back);
    int changes = 0;
    back.OnChanged = [&changes](TnvMailMessage&) { ++changes; };
    back.SetMessageText(built);
    // A whole parse counts as one change, however many fields and bodies it sets.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(back.Subject(), message.Subject());
    EXPECT_EQ(back.From().Name(), "Иван Петров");
    EXPECT_EQ(back.From().Email(), "ivan@example.com");
    EXPECT_EQ(back.ToList().Text(), message.ToList().Text());
    // The group's name is not kept, only its member.
    EXPECT_EQ(back.CCList().Text(), "c@example.com");
    EXPECT_EQ(back.Priority(), mpHigh);
    EXPECT_EQ(back.MessageID(), "<id1@example.com>");
    EXPECT_EQ(back.References().Text(), "<a@x>\r\n<b@x>\r\n");
    EXPECT_EQ(back.ExtraFields().Text(), "X-Mailer: nv\r\n");
    // One second, written as a part of a day.
    EXPECT_NEAR(back.Date(), message.Date(), 1.0 / 86400);
    ASSERT_EQ(back.Bodies().Count(), 2);
    auto* relatedBack = dynamic_cast<TnvMultipartBody*>(back.Bodies().Items(0));
    ASSERT_NE(relatedBack, nullptr);
    EXPECT_EQ(relatedBack->ContentType(), "multipart/related");
    EXPECT_EQ(relatedBack->ContentSubType(), "text/html");
    ASSERT_EQ(relatedBack->Bodies().Count(), 2);
    auto* htmlBack = dynamic_cast<TnvTextBody*>(relatedBack->Bodies().Items(0));
    ASSERT_NE(htmlBack, nullptr);
    EXPECT_EQ(htmlBack->Lines().Text(), html->Lines().Text());
    // Line ranges count in the whole message, nested parts included.
    EXPECT_GT(htmlBack->EncodedStart(), relatedBack->EncodedStart());
    auto* imageBack = dynamic_cast<TnvImageBody*>(relatedBack->Bodies().Items(1));
    ASSERT_NE(imageBack, nullptr);
    EXPECT_EQ(imageBack->ContentId(), image->ContentId());
    EXPECT_EQ(saved["pic.png"], files["pic.png"]);
    EXPECT_EQ(saved["notes.txt"], files["notes.txt"]);  // no line break added at its end

    // Assigning copies the bodies, nested ones included.
    TnvMailMessage copy;
    // Takes a deep copy: the multipart in the copy has bodies of its own, so changing them leaves
    // the source message alone.
    copy.SetBodies(back.Bodies());
    ASSERT_EQ(copy.Bodies().Count(), 2);
    EXPECT_EQ(dynamic_cast<TnvMultipartBody*>(copy.Bodies().Items(0))->Bodies().Count(), 2);
}

// The message's own header fields, the same on every message of the persistence tests.
void FillHeader(TnvMailMessage& target) {
    target.SetCharSet("utf-8");
    target.SetEncoding(cmQuotedPrintable);
    target.SetSubject("Отчёт");
    target.From().SetFullAddress("ivan@example.com");
    target.ToList().SetText("ann@example.com");
    // A fixed date keeps two messages filled here equal in their sources; otherwise each would
    // carry its own time.
    target.SetDate(EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 0));
}

// Each build makes new boundaries: they become B1, B2, ... in the order they first appear.
std::string WithNumberedBoundaries(const std::string& text) {
    std::map<std::string, std::string> names;
    std::string result;
    // Matches the form GenerateMessageBoundary gives. The hyphens before a boundary line are
    // outside the match and stay, but those after the last boundary belong to it, so a closing
    // line gets a number of its own.
    const std::regex boundary("Mark=_[-0-9]+");
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), boundary), end; it != end; ++it) {
        result.append(last, (*it)[0].first);
        auto& name = names[it->str()];
        // names already holds the new entry at this point, so its size is the next number: the
        // first boundary seen becomes B1. A boundary met again finds its name filled in and keeps
        // it.
        if (name.empty()) name = "B" + std::to_string(names.size());
        result += name;
        last = (*it)[0].second;
    }
    return result.append(last, text.cend());
}

// Every kind of body, two levels of nesting, and fields that a setter would not keep as they
// are (an image's content id, an attachment's encoding that its data would not suggest).
void AddEveryKindOfBody(TnvMailMessage& target) {
    auto* text = target.Bodies().Add<TnvTextBody>();
    text->SetCharSet("koi8-r");
    text->Lines().SetText("Привет\r\n\r\nвторая строка");
    text->ExtraFields().Add("X-Note: one");
    auto* alternative = target.Bodies().Add<TnvMultipartBody>();
    alternative->SetContentType("multipart/alternative");
    alternative->Bodies().Add<TnvTextBody>()->Lines().SetText("plain");
    auto* related = alternative->Bodies().Add<TnvMultipartBody>();
    related->SetContentType("multipart/related");
    related->SetContentSubType("text/html");
    auto* html = related->Bodies().Add<TnvTextBody>();
    html->SetContentType("text/html");
    html->Lines().SetText("<img src=\"cid:logo\">");
    auto* image = related->Bodies().Add<TnvImageBody>();
    image->SetFileName("logo.png");
    // Has to come after SetFileName, which sets an id of its own from the name.
    image->SetContentId("logo");
    auto* attachment = target.Bodies().Add<TnvAttachmentBody>();
    attachment->SetFileName("report.bin");
    // Also after SetFileName, since that suggests an encoding from the data and would replace this
    // one.
    attachment->SetEncoding(cmQuotedPrintable);
    attachment->SetContentDisposition("inline");
}

TEST_F(MailMessageTest, BodiesWrittenAndReadBackGiveTheSameMessage) {
    files["logo.png"] = Binary(700);
    files["report.bin"] = Binary(300);
    FillHeader(message);
    AddEveryKindOfBody(message);
    TMemoryStream stream;
    message.Bodies().WriteItems(stream);

    TnvMailMessage back;
    Attach(back);
    FillHeader(back);
    // Reading replaces the bodies of a list, so this one has to be gone afterwards.
    back.Bodies().Add<TnvTextBody>()->Lines().SetText("replaced");
    int changes = 0;
    back.OnChanged = [&changes](TnvMailMessage&) { ++changes; };
    // Writing has left the position at the end.
    stream.SetPosition(0);
    back.Bodies().ReadItems(stream);
    EXPECT_EQ(changes, 1);
    // Reading takes exactly what was written, so other data could follow a body list in the same
    // stream.
    EXPECT_EQ(stream.Position(), stream.Size());

    ASSERT_EQ(back.Bodies().Count(), 3);
    // The list stores the class of each body, and reading has to create the same classes in the
    // same order.
    const char* classes[] = {"TnvTextBody", "TnvMultipartBody", "TnvAttachmentBody"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back.Bodies().Items(i)->ClassName(), classes[i]);
    // The second body of the alternative part, two levels down.
    auto& related = dynamic_cast<TnvMultipartBody&>(
        *dynamic_cast<TnvMultipartBody&>(*back.Bodies().Items(1)).Bodies().Items(1));
    EXPECT_EQ(related.ContentSubType(), "text/html");
    auto& image = dynamic_cast<TnvImageBody&>(*related.Bodies().Items(1));
    EXPECT_EQ(image.FileName(), "logo.png");
    EXPECT_EQ(image.ContentId(), "logo");
    EXPECT_EQ(back.Bodies().Items(2)->Encoding(), cmQuotedPrintable);

    // The same source, part for part and byte for byte.
    const std::string built = message.MessageText();
    // Numbering the boundaries leaves their order and nesting comparable, while the random parts
    // drop out.
    EXPECT_EQ(WithNumberedBoundaries(back.MessageText()), WithNumberedBoundaries(built));
    EXPECT_NE(built.find("X-Note: one"), std::string::npos);
    TnvMailMessage parsed;
    Attach(parsed);
    // Goes through the source as well, so the attachments' data is checked and not only their
    // names.
    parsed.SetMessageText(back.MessageText());
    EXPECT_EQ(saved["logo.png"], files["logo.png"]);
    EXPECT_EQ(saved["report.bin"], files["report.bin"]);
    EXPECT_EQ(dynamic_cast<TnvTextBody&>(*parsed.Bodies().Items(0)).Lines().Text(),
              "Привет\r\n\r\nвторая строка\r\n");
}

// Stands for a count or length of 1 in the stored form, which is the four bytes of the integer as
// they lie in memory. It is a named constant because its address is needed.
constexpr std::int32_t kOne = 1;

TEST_F(MailMessageTest, ACutOrUnknownBodyListRaisesAndKeepsTheBodies) {
    FillHeader(message);
    AddEveryKindOfBody(message);
    TMemoryStream stream;
    message.Bodies().WriteItems(stream);
    const std::string whole = stream.DataString();

    TnvMailMessage target;
    target.Bodies().Add<TnvTextBody>()->Lines().SetText("kept");
    int changes = 0;
    target.OnChanged = [&changes](TnvMailMessage&) { ++changes; };
    // Feeds damaged data to the target and checks that it raises a read error with the given words
    // and leaves the one body untouched. An empty error text is found in any message, so it
    // accepts any wording.
    auto expectKept = [&](const std::string& data, const std::string& error) {
        TMemoryStream damaged(data);
        try {
            target.Bodies().ReadItems(damaged);
            ADD_FAILURE() << "read " << data.size() << " bytes without an error";
        } catch (const EReadError& e) {
            EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
        }
        // In a lambda this ends only the lambda. The count is checked first because the next line
        // takes the first body.
        ASSERT_EQ(target.Bodies().Count(), 1);
        EXPECT_EQ(dynamic_cast<TnvTextBody&>(*target.Bodies().Items(0)).Lines().Text(), "kept\r\n");
    };
    // Cut at every byte: whatever the field that falls short, nothing is half read.
    for (std::size_t size = 0; size < whole.size(); ++size) expectKept(whole.substr(0, size), "");

    std::string unknown = whole;
    // The new name has the same 12 characters, so the length stored before it still fits and the
    // class name is the only thing wrong. The next case keeps its length for the same reason.
    unknown.replace(unknown.find("TnvImageBody"), 12, "TnvImageBodX");
    expectKept(unknown, "Message body class TnvImageBodX not found");
    std::string notAList = whole;
    notAList.replace(notAList.find("Items"), 5, "Itemz");
    expectKept(notAList, "Not a message body list");
    std::string hugeCount = whole;
    // The four bytes of the length and the five of "Items" put the count at offset 9. In
    // little-endian order the bytes read as 2,147,483,647 bodies, which must be refused before
    // space for them is reserved.
    hugeCount.replace(9, 4, std::string("\xff\xff\xff\x7f", 4));  // after the length and "Items"
    expectKept(hugeCount, "Saved data is damaged");

    // Multipart bodies nested far deeper than any message does: an error, not a stack overflow.
    auto text = [](const std::string& value) {
        // Builds a stored text: a length of four bytes, then the characters.
        const auto size = static_cast<std::int32_t>(value.size());
        return std::string(reinterpret_cast<const char*>(&size), 4) + value;
    };
    const std::string one(reinterpret_cast<const char*>(&kOne), 4), zero(4, '\0');
    // A list with one multipart body, ending where that body's own list begins. Levels can
    // therefore be put one after another, each inside the one before.
    const std::string level = text("Items") + one + text("TnvMultipartBody") + text("multipart/mixed") + zero +
                              text("") + zero + text("");
    std::string deep;
    for (int i = 0; i < 50000; ++i) deep += level;
    // The empty list at the end makes the data complete, so the depth is the only thing that can
    // be refused.
    expectKept(deep + text("Items") + zero, "Message body lists nest too deep");
    // None of the failed reads has told the owner of a change, which agrees with the bodies being
    // kept.
    EXPECT_EQ(changes, 0);
}

TEST_F(MailMessageTest, ClearRestoresTheDefaultsWithOneNotification) {
    message.SetSubject("x");
    message.SetCharSet("utf-8");
    message.SetEncoding(cmBase64);
    message.Bodies().Add<TnvTextBody>();
    int changes = 0;
    message.OnChanged = [&changes](TnvMailMessage&) { ++changes; };
    message.Clear();
    // The header, encoding and bodies are all reset, yet the owner is told once.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(message.Subject(), "");
    EXPECT_EQ(message.CharSet(), "iso-8859-1");
    EXPECT_EQ(message.ContentType(), "text/plain");
    EXPECT_EQ(message.Encoding(), cmNone);
    EXPECT_EQ(message.Priority(), mpNormal);
    EXPECT_EQ(message.CharsPerLine(), 76);
    EXPECT_EQ(message.Bodies().Count(), 0);
    // A cleared message is dated now; the tolerance is one minute, as a part of a day.
    EXPECT_NEAR(message.Date(), Now(), 1.0 / 1440);
    message.References().Add("<r@x>");
    // The list of references is still connected to the message after Clear, so adding to it counts
    // as the second change.
    EXPECT_EQ(changes, 2);
}

// --- The same messages through Python's standard email package ---

constexpr const char* kPythonScript = R"PY(
import base64, email, email.policy, email.utils, json, sys
from email.message import EmailMessage

def describe(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    def addresses(name):
        header = msg[name]
        return [[a.display_name, a.addr_spec] for a in header.addresses] if header is not None else []
    parts = []
    for part in msg.walk():
        entry = {"type": part.get_content_type()}
        if part.is_multipart():
            entry["multipart"] = True
        else:
            entry["filename"] = part.get_filename()
            entry["cid"] = part["Content-ID"]
            entry["data"] = base64.b64encode(part.get_payload(decode=True)).decode()
            if part.get_content_maintype() == "text":
                entry["text"] = part.get_content().replace("\r\n", "\n").rstrip("\n")
        parts.append(entry)
    date = msg["Date"]
    return {"subject": str(msg["Subject"]), "from": addresses("From"), "to": addresses("To"),
            "cc": addresses("Cc"), "date": email.utils.parsedate_to_datetime(str(date)).timestamp() if date else None,
            "defects": sum(len(p.defects) for p in msg.walk()), "parts": parts}

if sys.argv[1] == "read":
    data = open(sys.argv[2], "rb").read()
else:
    msg = EmailMessage()
    msg["Subject"] = "Привет из Python: длинная тема письма, которая будет перенесена на несколько строк"
    msg["From"] = email.utils.formataddr(("Пётр Иванов", "petr@example.com"))
    msg["To"] = '"Smith, John" <js@example.com>, ann@example.com'
    msg["Date"] = email.utils.format_datetime(email.utils.localtime())
    msg.set_content("Здравствуйте!\nВторая строка.\n", charset="utf-8")
    msg.add_attachment(bytes(range(256)) * 3, maintype="application", subtype="octet-stream", filename="data.bin")
    msg.add_attachment(b"\x89PNG\r\n" + bytes(100), maintype="image", subtype="png", filename="pic.png",
                       cid="<pic1@example.com>", disposition="inline")
    msg.add_attachment("plain text\n", subtype="plain", filename="notes.txt")
    msg.add_attachment(b"report", maintype="application", subtype="pdf",
                       filename="Отчёт за первый квартал текущего года, окончательный.pdf")
    data = msg.as_bytes(policy=email.policy.SMTP)
    open(sys.argv[2], "wb").write(data)
json.dump(describe(data), open(sys.argv[3], "w"), ensure_ascii=False)
)PY";

// Adds a temporary folder through which the script and the tests exchange files: message.eml holds
// the mail source, out.json the script's description of it, and errors.txt what it wrote to its
// error output.
class PythonEmailTest : public MailMessageTest {
protected:
    void SetUp() override {
        // Has to be called here, as overriding SetUp would otherwise leave the message without its
        // attachment handlers.
        MailMessageTest::SetUp();
        folder.WriteFile("describe.py", kPythonScript);
    }
    bool PythonReady() { return FileExists("/usr/bin/python3"); }
    // Runs the script; its JSON answer, or null on failure.
    nlohmann::json RunPython(const std::string& mode) {
        // The arguments are the mode, the message and the answer. With "read" the message file has
        // to exist already; with "build" the script writes it. Paths are put in single quotes for
        // the shell.
        const int code = ExecuteCommand("/usr/bin/python3 '" + folder.File("describe.py") + "' " + mode + " '" +
                                        folder.File("message.eml") + "' '" + folder.File("out.json") + "' 2>'" +
                                        folder.File("errors.txt") + "'");
        EXPECT_EQ(code, 0) << folder.ReadFile("errors.txt");
        return code == 0 ? nlohmann::json::parse(folder.ReadFile("out.json")) : nlohmann::json();
    }
    test::TempFolder folder;
};

// Builds one message in three character sets and lets the other parser describe it. This finds
// errors that a round trip hides, where our writer and reader make the same mistake.
TEST_F(PythonEmailTest, MessagesWeBuildReadTheSameThere) {
    NV_REQUIRE_SERVER(PythonReady(), "/usr/bin/python3");
    for (const char* charSet : {"utf-8", "koi8-r", "windows-1251"}) {
        SCOPED_TRACE(charSet);
        // One message serves all three rounds, so the bodies and header of the round before have
        // to go first.
        message.Clear();
        saved.clear();
        message.SetCharSet(charSet);
        message.SetEncoding(cmQuotedPrintable);
        // Both kinds of encoded words get their turn: Base64 for utf-8, quoted-printable for the
        // other two.
        message.SetHeaderEncoding(std::string(charSet) == "utf-8" ? cmBase64 : cmQuotedPrintable);
        message.SetSubject("Съешь же ещё этих мягких французских булок, да выпей чаю");
        message.From().SetFullAddress("Иван Петров <ivan@example.com>");
        message.ToList().SetText("\"Smith, John\" <js@example.com>, ann@example.com");
        message.CCList().SetText("Пётр <petr@example.com>");
        message.SetDate(EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 0));
        files["data.bin"] = Binary(5000);
        files["pic.png"] = Binary(700);
        auto* text = message.Bodies().Add<TnvTextBody>();
        text->Lines().SetText("Здравствуйте!\r\nВторая строка = два.");
        auto* related = message.Bodies().Add<TnvMultipartBody>();
        related->SetContentType("multipart/related");
        auto* html = related->Bodies().Add<TnvTextBody>();
        html->SetContentType("text/html");
        html->SetEncoding(cmBase64);
        html->Lines().SetText("<img src=\"cid:pic\">");
        auto* image = related->Bodies().Add<TnvImageBody>();
        image->SetFileName("pic.png");
        message.Bodies().Add<TnvAttachmentBody>()->SetFileName("data.bin");
        folder.WriteFile("message.eml", message.MessageText());

        const nlohmann::json theirs = RunPython("read");
        ASSERT_TRUE(theirs.is_object());
        // The script adds up the format defects the parser noted in all parts, so 0 means that it
        // had to tolerate nothing.
        EXPECT_EQ(theirs["defects"], 0);
        EXPECT_EQ(theirs["subject"], message.Subject());
        EXPECT_EQ(theirs["from"], nlohmann::json::parse(R"([["Иван Петров", "ivan@example.com"]])"));
        EXPECT_EQ(theirs["to"], nlohmann::json::parse(R"([["Smith, John", "js@example.com"], ["", "ann@example.com"]])"));
        EXPECT_EQ(theirs["cc"], nlohmann::json::parse(R"([["Пётр", "petr@example.com"]])"));
        TDateTime utc = 0;
        // The message keeps local time and the script answers in seconds since 1970 in UTC, so the
        // date is converted before it is compared.
        ASSERT_TRUE(LocalToUtc(message.Date(), utc));
        EXPECT_NEAR(theirs["date"].get<double>(), static_cast<double>(DateTimeToUnix(utc)), 1);
        const auto& parts = theirs["parts"];
        // The script walks the whole tree and lists containers too: mixed, text, related, html,
        // image and attachment make six, with each container before its parts.
        ASSERT_EQ(parts.size(), 6u) << parts.dump();
        EXPECT_EQ(parts[0]["type"], "multipart/mixed");
        EXPECT_EQ(parts[1]["type"], "text/plain");
        // The script turns CR LF into LF and drops line breaks at the end, so this is the text
        // without its final break.
        EXPECT_EQ(parts[1]["text"], "Здравствуйте!\nВторая строка = два.");
        EXPECT_EQ(parts[2]["type"], "multipart/related");
        EXPECT_EQ(parts[3]["type"], "text/html");
        EXPECT_EQ(parts[3]["text"], "<img src=\"cid:pic\">");
        EXPECT_EQ(parts[4]["type"], "image/png");
        // The angle brackets belong to the header field; ContentId holds the id without them.
        EXPECT_EQ(parts[4]["cid"], "<" + image->ContentId() + ">");
        EXPECT_EQ(parts[4]["data"], test::Base64(files["pic.png"]));
        EXPECT_EQ(parts[5]["filename"], "data.bin");
        EXPECT_EQ(parts[5]["data"], test::Base64(files["data.bin"]));
    }
}

// The other direction: the script builds a message with its own library and describes it, and our
// parser has to arrive at the same description. The subject and one file name are long enough to
// be folded, and the image has an id.
TEST_F(PythonEmailTest, MessagesBuiltThereReadTheSameHere) {
    NV_REQUIRE_SERVER(PythonReady(), "/usr/bin/python3");
    const nlohmann::json theirs = RunPython("build");
    ASSERT_TRUE(theirs.is_object());
    message.SetMessageText(folder.ReadFile("message.eml"));
    EXPECT_EQ(message.MessageFormat(), mfMIME);
    EXPECT_EQ(message.Subject(), theirs["subject"]);
    EXPECT_EQ(message.From().Name(), theirs["from"][0][0]);
    EXPECT_EQ(message.From().Email(), theirs["from"][0][1]);
    ASSERT_EQ(message.ToList().Count(), 2);
    EXPECT_EQ(message.ToList().Items(0)->Name(), theirs["to"][0][0]);
    EXPECT_EQ(message.ToList().Items(0)->Email(), theirs["to"][0][1]);
    EXPECT_EQ(message.ToList().Items(1)->Email(), theirs["to"][1][1]);
    TDateTime utc = 0;
    ASSERT_TRUE(LocalToUtc(message.Date(), utc));
    EXPECT_NEAR(static_cast<double>(DateTimeToUnix(utc)), theirs["date"].get<double>(), 1);

    const auto& parts = theirs["parts"];
    ASSERT_EQ(parts.size(), 6u) << parts.dump();
    // One fewer than the script's parts, because its list begins with the multipart container,
    // which is the message itself here.
    ASSERT_EQ(message.Bodies().Count(), 5);
    auto* text = dynamic_cast<TnvTextBody*>(message.Bodies().Items(0));
    ASSERT_NE(text, nullptr);
    // Joined with LF to match the script's normalized text.
    EXPECT_EQ(text->Lines().Join("\n"), parts[1]["text"]);
    // Body i is entry i + 1 of the script's list. The text file is among them: with a file name
    // and an attachment disposition, a text/plain part is read as an attachment and not as a text
    // body.
    for (int i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto* attachment = dynamic_cast<TnvAttachmentBody*>(message.Bodies().Items(i));
        const auto& part = parts[static_cast<std::size_t>(i + 1)];
        ASSERT_NE(attachment, nullptr);
        EXPECT_EQ(attachment->ContentType(), part["type"]);
        EXPECT_EQ(attachment->FileName(), part["filename"]);
        // The data was saved under the name the parser found, so a wrong name would show here as
        // well, as empty data.
        EXPECT_EQ(test::Base64(saved[attachment->FileName()]), part["data"]);
    }
    // The image is the second attachment, after data.bin, so it is body 2 here and entry 3 there.
    // It passed the attachment cast in the loop too, an image body being an attachment body.
    auto* image = dynamic_cast<TnvImageBody*>(message.Bodies().Items(2));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ("<" + image->ContentId() + ">", parts[3]["cid"]);
}

}  // namespace
}  // namespace nv

/*
 * Exercises the XML helpers from both ends: the stylesheet text and in-memory trees are compared
 * directly, while saving and loading go through real files. The in-memory cases build a
 * TnvXmlDocument by hand or with LoadXml and then check node text, attributes or the serialised
 * Xml(). The file cases run in a temporary folder of their own, where a saved document is checked
 * twice: as raw bytes, which show layout, CDATA and line ends, and reloaded through the parser,
 * which shows the content a reader gets.
 */
#include "norvane/webupdate/nvXmlUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "norvane/platform/StringList.h"
#include "support/TestData.h"

namespace nv {
namespace {

using test::ReadFile;

void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line runs. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a fresh folder, so a test may count the folder's entries or create odd ones
// without disturbing others.
class XmlFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/nvXmlUtilsTest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // An empty name yields the folder itself with a trailing slash; the load test uses that as a
    // path that is no regular file.
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    std::string folder_;
};

TEST(BuildIndentStylesheet, ExactText) {
    // The comparison is exact, spaces included, so any change to the generated text has to be
    // repeated here. An empty encoding argument comes out as UTF-8.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xsl:stylesheet version=\"1.0\" "
        "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">  <xsl:output indent=\"yes\" "
        "method=\"xml\" encoding=\"UTF-8\"/> ";
    const std::string tail =
        "     <xsl:template match=\"/ | @* | node()\">  <xsl:copy>  <xsl:apply-templates "
        "select=\"@* | node()\"/>    </xsl:copy>  </xsl:template></xsl:stylesheet>";
    const std::string scriptOutput =
        " <xsl:output indent=\"yes\" method=\"xml\" encoding=\"UTF-8\" "
        "cdata-section-elements=\"script\"/>";

    EXPECT_EQ(BuildIndentStylesheet("", TStringList{"script"}), head + scriptOutput + tail);
    EXPECT_EQ(BuildIndentStylesheet("", TStringList{}), head + tail);

    // The encoding goes into the declaration and into each output element: two names give three of
    // those, the general one first, then one per name in list order.
    const std::string twoNames = BuildIndentStylesheet("windows-1251", TStringList{"a", "b"});
    EXPECT_EQ(twoNames.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>", 0), 0u);
    EXPECT_NE(
        twoNames.find("encoding=\"windows-1251\"/>  <xsl:output indent=\"yes\" method=\"xml\" "
                      "encoding=\"windows-1251\" cdata-section-elements=\"a\"/> <xsl:output "
                      "indent=\"yes\" method=\"xml\" encoding=\"windows-1251\" "
                      "cdata-section-elements=\"b\"/>     <xsl:template"),
        std::string::npos);
}

TEST(XmlAttributes, SetReplaceAndRemove) {
    TnvXmlDocument doc;
    TnvXmlNode root = doc.Node().AppendElement("root");
    // Reading an attribute gives an empty string both when it is absent and when it is empty, so
    // only the serialised text can show that it was really removed.
    const std::string bare = doc.Xml();

    SetAttributeValue(root, "size", "");  // absent and empty: nothing changes
    EXPECT_EQ(doc.Xml(), bare);

    SetAttributeValue(root, "url", "a & <b> \"c\"\r\n\td");
    EXPECT_EQ(GetAttributeValue(root, "url"), "a & <b> \"c\"\r\n\td");
    SetAttributeValue(root, "url", "second");
    EXPECT_EQ(GetAttributeValue(root, "url"), "second");
    SetAttributeValue(root, "url", "");
    EXPECT_EQ(GetAttributeValue(root, "url"), "");
    EXPECT_EQ(doc.Xml(), bare);
    EXPECT_EQ(GetAttributeValue(TnvXmlNode(), "url"), "");
}

TEST(XmlAttributes, TextThatXmlCannotHoldIsRefused) {
    TnvXmlDocument doc;
    TnvXmlNode root = doc.Node().AppendElement("root");
    // In order: a control character XML forbids, bytes that never occur in UTF-8, an embedded NUL,
    // and a lead byte without its continuation. The NUL case needs the explicit length 3, or the
    // string would end after the first letter.
    for (const std::string& bad : {std::string("a\x01"), std::string("\xff\xfe"),
                                   std::string("a\0b", 3), std::string("\xc3")}) {
        EXPECT_THROW(SetAttributeValue(root, "url", bad), EnvXmlError);
        EXPECT_THROW(root.AppendCData(bad), EnvXmlError);
    }
    EXPECT_THROW(root.AppendElement("two words"), EnvXmlError);
    EXPECT_THROW(doc.Node().AppendElement("second"), EnvXmlError);
    // The refused calls must not leave a half-built child behind.
    EXPECT_EQ(root.FirstChild(), TnvXmlNode());

    // The final e is written as \x65 because a plain e after \x9f would be read as another hex
    // digit of that escape.
    SetAttributeValue(root, "url", "Gr\xc3\xbc\xc3\x9f\x65");  // UTF-8 passes
    EXPECT_EQ(GetAttributeValue(root, "url"), "Gr\xc3\xbc\xc3\x9f\x65");
}

TEST(FindChildNode, MatchesLocalNameWithCase) {
    TnvXmlDocument doc;
    ASSERT_TRUE(
        doc.LoadXml("<update xmlns:x=\"urn:x\">text<!--c--><Description>upper</Description>"
                    "<x:description>  prefixed\r\n  "
                    "</x:description><description>plain</description></update>"));
    const TnvXmlNode update = doc.Node().SelectSingleNode("update");
    ASSERT_TRUE(update);
    // Two elements have this local name; the first in document order wins, and its surrounding
    // white space is trimmed. The capitalised one before it is passed over.
    EXPECT_EQ(GetChildNodeText(update, "description"), "prefixed");
    EXPECT_EQ(GetChildNodeText(update, "Description"), "upper");
    EXPECT_FALSE(FindChildNode(update, "DESCRIPTION"));
    EXPECT_FALSE(FindChildNode(update, "text"));  // text and comment nodes have no name
    EXPECT_FALSE(FindChildNode(update, "comment"));
    EXPECT_FALSE(FindChildNode(TnvXmlNode(), "description"));
    EXPECT_EQ(GetChildNodeText(TnvXmlNode(), "description"), "");
    EXPECT_EQ(GetChildNodeText(update, "missing"), "");

    // A prefix that no namespace declares still does not count as part of the name.
    ASSERT_TRUE(doc.LoadXml("<update><y:description>loose</y:description></update>"));
    EXPECT_EQ(GetChildNodeText(doc.Node().SelectSingleNode("update"), "description"), "loose");
}

TEST(GetNodeStrings, SplitsTheTextIntoLines) {
    TnvXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml("<s>one<![CDATA[ two\r\nthree\r\n]]></s>"));
    TStringList lines{"old"};
    GetNodeStrings(lines, doc.Node().SelectSingleNode("s"));
    // Text and CDATA are joined before splitting, so "one" and " two" form one line. The final
    // line break adds no empty third line, and the old entry is gone.
    EXPECT_EQ(lines, (TStringList{"one two", "three"}));
    EXPECT_THROW(GetNodeStrings(lines, doc.Node().SelectSingleNode("missing")), EnvXmlError);
}

TEST(SetElementCData, WritesEveryLineWithCrLf) {
    TnvXmlDocument doc;
    TnvXmlNode script = doc.Node().AppendElement("script");
    SetElementCData(TStringList{"copy a b", "del c"}, script);
    // The carriage returns are still there because this tree was built in memory and never went
    // through a parser.
    EXPECT_NE(doc.Xml().find("<script><![CDATA[copy a b\r\ndel c\r\n]]></script>"),
              std::string::npos);
}

TEST(GetDocumentEncoding, OnlyFromTheDeclaration) {
    TnvXmlDocument doc;
    doc.Node().AppendElement("a");
    EXPECT_EQ(GetDocumentEncoding(doc), "");
    ASSERT_TRUE(doc.LoadXml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>"));
    EXPECT_EQ(GetDocumentEncoding(doc), "ISO-8859-1");
    // The single byte E9 is é in ISO-8859-1 and becomes the two bytes C3 A9.
    EXPECT_EQ(doc.Node().SelectSingleNode("a").Text(), "\xc3\xa9");  // held as UTF-8
    ASSERT_TRUE(doc.LoadXml("<?xml version=\"1.0\"?><a/>"));
    // Loading again must also drop the encoding of the previous document.
    EXPECT_EQ(GetDocumentEncoding(doc), "");
    ASSERT_TRUE(doc.LoadXml("<a/>"));
    EXPECT_EQ(GetDocumentEncoding(doc), "");
}

// Builds <updateinfo><update url=..><script>CDATA</script></update></updateinfo>.
void BuildSample(TnvXmlDocument& doc, const std::string& script) {
    TnvXmlNode root = doc.Node().AppendElement("updateinfo");
    TnvXmlNode update = root.AppendElement("update");
    SetAttributeValue(update, "url", "http://h/a b.zip");
    update.AppendElement("script").AppendCData(script);
    update.AppendElement("resourcestate").AppendElement("item");
}

TEST_F(XmlFolder, SaveXmlDocumentIndentsWithUtf8AndCData) {
    TnvXmlDocument doc;
    // The text contains the sequence that ends a CDATA section, so it cannot be written as one
    // section.
    BuildSample(doc, "line ]]> one\r\nGr\xc3\xbc\xc3\x9f\x65\r\n");
    const std::string path = Path("out.xml");
    SaveXmlDocument(path, doc, TStringList{"script"});

    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updateinfo>\n  <update", 0),
              0u)
        << text;
    EXPECT_NE(text.find("\n    <script><![CDATA[line ]]"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    <resourcestate>\n      <item/>\n    </resourcestate>"),
              std::string::npos)
        << text;

    TnvXmlDocument back;
    ASSERT_TRUE(back.LoadFromFile(path));
    // The parser turns each CR LF into a single LF, and the text comes back whole, including the
    // ]]> in the middle.
    EXPECT_EQ(back.Node().SelectSingleNode("updateinfo/update/script").Text(),
              "line ]]> one\nGr\xc3\xbc\xc3\x9f\x65\n");
    EXPECT_EQ(GetAttributeValue(back.Node().SelectSingleNode("updateinfo/update"), "url"),
              "http://h/a b.zip");
}

TEST_F(XmlFolder, SaveXmlDocumentMakesPlainTextCData) {
    TnvXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml("<r><script>a &lt; b</script><other>x &lt; y</other></r>"));
    SaveXmlDocument(Path("out.xml"), doc, TStringList{"script"});
    const std::string text = ReadFile(Path("out.xml"));
    // Only listed elements are converted: script arrives as escaped text and leaves as CDATA,
    // while other keeps its escape.
    EXPECT_NE(text.find("<script><![CDATA[a < b]]></script>"), std::string::npos) << text;
    EXPECT_NE(text.find("<other>x &lt; y</other>"), std::string::npos) << text;
}

TEST_F(XmlFolder, SaveXmlDocumentFallsBackToTheDocumentItself) {
    // A name that breaks the stylesheet makes the transformation fail; the document is still
    // written, as it is.
    TnvXmlDocument doc;
    BuildSample(doc, "one\r\n");
    const std::string path = Path("out.xml");
    // The quote closes the cdata-section-elements attribute after scr, so the stylesheet is no
    // longer well-formed XML.
    SaveXmlDocument(path, doc, TStringList{"scr\"ipt"});
    TnvXmlDocument back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.Node().SelectSingleNode("updateinfo/update/script").Text(), "one\n");
    // The raw file still holds CR LF; the LF in the check above comes from parsing.
    EXPECT_NE(ReadFile(path).find("<![CDATA[one\r\n]]>"), std::string::npos);
}

TEST_F(XmlFolder, SaveErrorsReachTheCaller) {
    TnvXmlDocument doc;
    BuildSample(doc, "");
    EXPECT_THROW(SaveXmlDocument(Path("missing/out.xml"), doc, TStringList{"script"}),
                 EStreamError);
    // A folder in the way: the rename fails, nothing is left behind.
    std::filesystem::create_directory(Path("taken"));
    EXPECT_THROW(SaveXmlDocument(Path("taken"), doc, TStringList{"script"}), EStreamError);
    // The one entry is the folder "taken" itself; a leftover temporary file from either failed
    // save would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(XmlFolder, LoadFromFileOfWhatIsNoDocumentGivesAnEmptyDocument) {
    WriteFile(Path("broken.xml"), "<updateinfo><update>");
    WriteFile(Path("empty.xml"), "");
    ASSERT_EQ(mkfifo(Path("pipe.xml").c_str(), 0600), 0);  // would block a plain open
    for (const char* name : {"missing.xml", "broken.xml", "empty.xml", "pipe.xml", ""}) {
        TnvXmlDocument doc;
        // The document is filled first, so the checks below prove that a failed load clears the
        // old content as well as returning false.
        BuildSample(doc, "kept?");
        EXPECT_FALSE(doc.LoadFromFile(Path(name))) << name;
        EXPECT_FALSE(doc.Node().HasChildNodes()) << name;
        EXPECT_TRUE(doc.Node().SelectNodes("updateinfo/update").empty()) << name;
    }
}

TEST(XmlDocument, LoadXmlRefusesDocumentTypes) {
    // All three are well-formed, so it is the document type that gets them refused: a bare one,
    // one with an external identifier, and one that declares an entity.
    const char* documents[] = {
        "<!DOCTYPE updateinfo><updateinfo/>",
        "<!DOCTYPE updateinfo SYSTEM \"http://127.0.0.1:1/x.dtd\"><updateinfo/>",
        "<!DOCTYPE r [<!ENTITY e \"v\">]><r>&e;</r>",
    };
    for (const char* text : documents) {
        TnvXmlDocument doc;
        EXPECT_FALSE(doc.LoadXml(text)) << text;
        EXPECT_FALSE(doc.Node().HasChildNodes()) << text;
    }
}

}  // namespace
}  // namespace nv

/*
 * Checks how the update list is stored as XML: lists are saved, loaded back and compared field by
 * field, starting from entries built in code and from hand-written documents. The file tests work
 * in a temporary folder that their fixture creates before and deletes after each test, so fixed
 * file names never collide. Where optional values are tested, a document is loaded, saved and
 * loaded again, so that a value has to survive both directions and an absent one has to stay
 * absent. The other tests cover text conversion, lookups, copying, unreadable or hostile input,
 * and what is left on disk when a save fails.
 */
#include "norvane/webupdate/nvUpdateInfo.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "norvane/platform/DateTime.h"
#include "norvane/platform/Exception.h"
#include "norvane/webupdate/nvXmlUtils.h"
#include "support/TestData.h"

namespace nv {
namespace {

using test::ReadFile;

// The stream is a temporary, so it is flushed and closed before the function returns and the
// caller can load the file at once. An existing file is truncated, which lets the loops reuse one
// name.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class UpdateInfoFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/nvUpdateInfoTest.XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty folder_.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    // Counts the direct entries of the folder, subfolders included. The save tests use it to
    // notice a temporary file lying beside the record.
    int FileCount() const {
        return static_cast<int>(std::distance(std::filesystem::directory_iterator(folder_),
                                              std::filesystem::directory_iterator()));
    }

    std::string folder_;
};

// Reading is lenient and writing is fixed: letter case is ignored on input, while output is lower
// case. An unknown status, an empty one or one with a leading blank falls back to usDownload, so "
// ready" does not count as ready.
TEST(UpdateInfoTexts, StatusAndTerminate) {
    const struct {
        const char* text;
        TnvUpdateStatus status;
    } statuses[] = {
        {"download", usDownload}, {"ready", usReady},   {"READY", usReady},
        {"Success", usSuccess},   {"fAiLeD", usFailed}, {"done", usDownload},
        {" ready", usDownload},   {"", usDownload},     {"Waiting", usWaiting},
    };
    for (const auto& c : statuses) EXPECT_EQ(UpdateStatusFromText(c.text), c.status) << c.text;
    EXPECT_EQ(UpdateStatusText(usDownload), "download");
    EXPECT_EQ(UpdateStatusText(usReady), "ready");
    EXPECT_EQ(UpdateStatusText(usSuccess), "success");
    EXPECT_EQ(UpdateStatusText(usFailed), "failed");
    EXPECT_EQ(UpdateStatusText(usWaiting), "waiting");

    // Only "yes", in any letter case, means true. Other usual spellings such as "true" and "1"
    // give false, as does an empty text.
    const struct {
        const char* text;
        bool terminate;
    } terminates[] = {{"yes", true},   {"Yes", true}, {"YES", true}, {"no", false},
                      {"true", false}, {"1", false},  {"", false}};
    for (const auto& c : terminates) EXPECT_EQ(TerminateFromText(c.text), c.terminate) << c.text;
    EXPECT_EQ(TerminateText(true), "yes");
    EXPECT_EQ(TerminateText(false), "no");
}

// Fills an entry with values that are hard to store: markup characters in the URL, a blank in the
// file name, quotes and line ends in the script, and numbers beyond 32 bits. Size is left unset on
// purpose, because the tests check that empty values are not written.
void FillEntry(TnvUpdateInfoItem& item) {
    item.SetURL("http://h/u?a=1&b=<2>");
    item.SetVersion("1.2");
    item.SetLocalFile("./webupdate/u 1.zip");
    item.SetStatus(usFailed);
    // Has to come after SetStatus, which stamps today's date; in the other order the date would
    // not be empty and would show up in the saved text.
    item.SetUpdateDate("");
    item.Script().SetText("echo one\r\necho \"two\"\r\n");
    item.SetNeedTerminate(true);
    // The description and content type are set so that the round trip can show that neither
    // reaches the file.
    item.SetDescription("what it brings");
    item.SetContentType("application/zip");
    TnvResourceStateList& state = item.ResourceState();
    state.SetResourceSize(6'000'000'000LL);
    state.SetValidators("\"5f3a-6000\"", "Sun, 06 Nov 1994 08:49:37 GMT");
    // The two items split the 6,000,000,000 bytes in halves: the first keeps its initial position
    // 0, the second starts at 3,000,000,000.
    TnvResourceStateItem* first = state.Add();
    first->SetBytesToProceed(3'000'000'000LL);
    first->SetBytesProceed(100);
    TnvResourceStateItem* second = state.Add();
    second->SetResourcePos(3'000'000'000LL);
    second->SetBytesToProceed(3'000'000'000LL);
    // Cut to 32 bits, this value would come back as 5.
    second->SetBytesProceed(4'294'967'301LL);  // 2^32 + 5
}

TEST_F(UpdateInfoFolder, WritesAndReadsBack) {
    TnvUpdateInfoList list;
    FillEntry(*list.Add());
    list.Add();  // every field at its initial value
    const std::string path = Path("lastupdate.xml");
    list.SaveToFile(path);

    const std::string text = ReadFile(path);
    // One section for each of the two entries, so an entry with an empty script still gets its
    // script written.
    EXPECT_EQ(CountOf(text, "<![CDATA["), 2) << text;
    EXPECT_NE(text.find("<![CDATA[echo one\r\necho \"two\"\r\n]]>"), std::string::npos) << text;
    // The leading blank matters: without it the search would also hit the end of resourcesize=",
    // which is present.
    EXPECT_EQ(text.find(" size=\""), std::string::npos) << text;  // empty values are not written
    EXPECT_EQ(text.find(" updatedate=\""), std::string::npos) << text;
    EXPECT_EQ(text.find("description"), std::string::npos) << text;
    EXPECT_EQ(text.find("contenttype"), std::string::npos) << text;
    // Only the first entry has a resource state worth writing. Closing tags begin with "</" and so
    // are not counted.
    EXPECT_EQ(CountOf(text, "<resourcestate"), 1) << text;
    EXPECT_NE(text.find("resourcesize=\"6000000000\""), std::string::npos) << text;
    // Unlike empty texts, a false terminate flag is written out. It comes from the second entry,
    // as the first one has it set to true.
    EXPECT_NE(text.find("terminate=\"no\""), std::string::npos) << text;

    TnvUpdateInfoList back;
    back.LoadFromFile(path);
    ASSERT_EQ(back.Count(), 2);
    const TnvUpdateInfoItem& item = *back.Items(0);
    EXPECT_EQ(item.URL(), "http://h/u?a=1&b=<2>");
    EXPECT_EQ(item.Version(), "1.2");
    EXPECT_EQ(item.Size(), "");
    EXPECT_EQ(item.LocalFile(), "./webupdate/u 1.zip");
    EXPECT_EQ(item.UpdateDate(), "");
    EXPECT_EQ(item.Status(), usFailed);
    // An XML parser turns CR LF into a single LF, so the script is compared line by line and not
    // as raw text.
    EXPECT_EQ(item.Script(), (TStringList{"echo one", "echo \"two\""}));
    EXPECT_TRUE(item.NeedTerminate());
    EXPECT_EQ(item.Description(), "");  // never written
    EXPECT_EQ(item.ContentType(), "");
    const TnvResourceStateList& state = item.ResourceState();
    EXPECT_EQ(state.ResourceSize(), 6'000'000'000LL);
    // The quotes are part of the ETag, so they have to be escaped inside the attribute and
    // restored on reading.
    EXPECT_EQ(state.ETag(), "\"5f3a-6000\"");
    EXPECT_EQ(state.LastModified(), "Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_EQ(state.Count(), 2);
    EXPECT_EQ(state.Items(0)->ResourcePos(), 0);
    EXPECT_EQ(state.Items(0)->BytesToProceed(), 3'000'000'000LL);
    EXPECT_EQ(state.Items(0)->BytesProceed(), 100);
    EXPECT_EQ(state.Items(1)->ResourcePos(), 3'000'000'000LL);
    EXPECT_EQ(state.Items(1)->BytesToProceed(), 3'000'000'000LL);
    EXPECT_EQ(state.Items(1)->BytesProceed(), 4'294'967'301LL);

    // The untouched entry comes back with the same values a new one has, although most of its
    // attributes are missing from the file.
    const TnvUpdateInfoItem& plain = *back.Items(1);
    EXPECT_EQ(plain.URL(), "");
    EXPECT_EQ(plain.Status(), usDownload);
    EXPECT_FALSE(plain.NeedTerminate());
    EXPECT_TRUE(plain.Script().Empty());
    EXPECT_EQ(plain.ResourceState().Count(), 0);

    // A second pass writes the same file.
    back.SaveToFile(Path("again.xml"));
    EXPECT_EQ(ReadFile(Path("again.xml")), text);
}

TEST_F(UpdateInfoFolder, ReadsWhatPublishersWrite) {
    // The byte E9 is an accented e in the declared ISO-8859-1 encoding and would be malformed as
    // UTF-8, so the loader has to honour the declaration.
    WriteFile(Path("webupdate.xml"),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
              "<updateinfo>\n"
              "  <update url=\" a.zip \" version=\"1.1\" size=\"12 KB\" status=\"READY\" "
              "terminate=\"Yes\""
              " contenttype=\"text/plain\">\n"
              "    <description>\n   Caf\xe9 fixes\n  </description>\n"
              "    <script>copy a b</script>\n"
              "  </update>\n"
              "  <update status=\"done\" terminate=\"true\" xmlns:x=\"urn:x\">\n"
              "    <x:description>prefixed</x:description>\n"
              "  </update>\n"
              "  <update status=\"Failed\" terminate=\"NO\">\n"
              "    <Description>wrong case</Description>\n"
              "    <script><![CDATA[line 1\r\nline 2]]></script>\n"
              "    <resourcestate resourcesize=\"abc\">\n"
              "      <item resourcepos=\"12x\" bytestoproceed=\"-5\" bytesproceed=\" 7\"/>\n"
              "      <item resourcepos=\"99999999999999999999\"/>\n"
              "    </resourcestate>\n"
              "  </update>\n"
              "  <other><update url=\"nested, not seen\"/></other>\n"
              "</updateinfo>\n");
    TnvUpdateInfoList list;
    // This entry has to disappear: loading replaces the contents of the list and does not append
    // to them.
    list.Add()->SetURL("replaced");
    list.LoadFromFile(Path("webupdate.xml"));
    // Only update elements directly below the root count. The one nested in the "other" element
    // would make it four.
    ASSERT_EQ(list.Count(), 3);

    const TnvUpdateInfoItem& first = *list.Items(0);
    EXPECT_EQ(first.URL(), " a.zip ");  // as written
    EXPECT_EQ(first.Size(), "12 KB");
    EXPECT_EQ(first.Status(), usReady);
    EXPECT_TRUE(first.NeedTerminate());
    EXPECT_EQ(first.ContentType(), "text/plain");
    // The surrounding line breaks and blanks are trimmed, unlike those of the URL attribute, and
    // the byte E9 becomes the UTF-8 pair C3 A9.
    EXPECT_EQ(first.Description(), "Caf\xc3\xa9 fixes");
    EXPECT_EQ(first.Script(), (TStringList{"copy a b"}));

    const TnvUpdateInfoItem& second = *list.Items(1);
    // "done" is not a known status and "true" is not "yes", so both attributes fall back to their
    // defaults and the entry is kept.
    EXPECT_EQ(second.Status(), usDownload);
    EXPECT_FALSE(second.NeedTerminate());
    // Elements are matched by local name: a namespace prefix does not hide the description, but a
    // different letter case does, as the third entry shows.
    EXPECT_EQ(second.Description(), "prefixed");
    EXPECT_TRUE(second.Script().Empty());  // no script element: an empty script

    const TnvUpdateInfoItem& third = *list.Items(2);
    EXPECT_EQ(third.Status(), usFailed);
    EXPECT_FALSE(third.NeedTerminate());
    EXPECT_EQ(third.Description(), "");  // "Description" is another name
    EXPECT_EQ(third.Script(), (TStringList{"line 1", "line 2"}));
    const TnvResourceStateList& state = third.ResourceState();
    // A number that cannot be read counts as 0 and does not reject the entry.
    EXPECT_EQ(state.ResourceSize(), 0);
    ASSERT_EQ(state.Count(), 2);
    // "12x" gives 0 and not 12, since trailing characters spoil the whole number. The negative
    // "-5" gives 0 as well, whereas the leading blank in " 7" is accepted.
    EXPECT_EQ(state.Items(0)->ResourcePos(), 0);
    EXPECT_EQ(state.Items(0)->BytesToProceed(), 0);
    EXPECT_EQ(state.Items(0)->BytesProceed(), 7);
    // Twenty digits exceed the signed 64-bit range, and the result is 0, not the largest value.
    EXPECT_EQ(state.Items(1)->ResourcePos(), 0);
}

// Each document is loaded, saved and loaded again. Letter case is ignored in "YES" and "Markdown",
// while "true" and "html" leave their flags off.
TEST_F(UpdateInfoFolder, NotesCriticalWaitingAndASkippedVersionAreOptionalAndKept) {
    const struct {
        const char* name;
        std::string xml;
        bool markdown, critical;
        TnvUpdateStatus status;
        std::string skipped;
    } cases[] = {
        {"an older list",
         "<updateinfo><update url=\"a\" version=\"1\"><description>d</description>"
         "<script>run</script></update></updateinfo>",
         false, false, usDownload, ""},
        {"all of them",
         "<updateinfo skippedversion=\"1.5\"><update url=\"a\" version=\"1\" critical=\"YES\" "
         "status=\"waiting\"><description "
         "format=\"Markdown\">**d**</description><script>run</script>"
         "</update></updateinfo>",
         true, true, usWaiting, "1.5"},
        {"other texts",
         "<updateinfo><update url=\"a\" version=\"1\" critical=\"true\"><description "
         "format=\"html\">d</description><script>run</script></update></updateinfo>",
         false, false, usDownload, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("webupdate.xml"), c.xml);
        TnvUpdateInfoList list;
        list.LoadFromFile(Path("webupdate.xml"));
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Items(0)->DescriptionIsMarkdown(), c.markdown);
        EXPECT_EQ(list.Items(0)->Critical(), c.critical);
        EXPECT_EQ(list.SkippedVersion(), c.skipped);
        // What the engine writes keeps what it read, and nothing more.
        list.SaveToFile(Path("saved.xml"));
        const std::string saved = ReadFile(Path("saved.xml"));
        // The attribute is written only when the flag is set, so a list that never used it does
        // not gain it by being saved.
        EXPECT_EQ(saved.find("critical") != std::string::npos, c.critical) << saved;
        EXPECT_EQ(saved.find("skippedversion") != std::string::npos, !c.skipped.empty()) << saved;
        TnvUpdateInfoList back;
        back.LoadFromFile(Path("saved.xml"));
        ASSERT_EQ(back.Count(), 1);
        // The Markdown flag is not compared after the second load, because it belongs to the
        // description, which is not saved.
        EXPECT_EQ(back.Items(0)->Critical(), c.critical);
        EXPECT_EQ(back.Items(0)->Status(), c.status);
        EXPECT_EQ(back.SkippedVersion(), c.skipped);
    }
}

// An empty expected text stands for an absent attribute. The same expectations are applied to the
// list read from the document and to the one read from its saved copy.
TEST_F(UpdateInfoFolder, RolloutScheduleMirrorsAndInstallIdAreOptionalAndKept) {
    // The root and update texts are pasted into the start tags and therefore begin with a blank.
    // The remaining texts are the expected values, apart from the child elements.
    const struct {
        const char* name;
        std::string root, update;
        std::string published, installId, rollout, groups, interval;
        std::int64_t lastCheck;
        std::string children, mirrors;  // mirrors: one per line
    } cases[] = {
        {"an older list", "", "", "", "", "", "", "", 0, "", ""},
        {"all of them",
         " published=\"2027-01-04T12:00:00Z\" installid=\"0123456789abcdef\" lastcheck=\"1800000000\"",
         " rollout=\"25\" rolloutgroups=\"4\" rolloutinterval=\"24h\"", "2027-01-04T12:00:00Z",
         "0123456789abcdef", "25", "4", "24h", 1800000000,
         "<mirror url=\"https://a.example/u.bin\"/><mirror url=\"\"/><mirror url=\"b/u.bin\"/>",
         "https://a.example/u.bin\nb/u.bin"},
        // An identifier that is not one the engine makes, and a time that is no time, are not kept.
        {"foreign values", " installid=\"../../etc\" lastcheck=\"-5\"", "", "", "", "", "", "", 0, "", ""},
        {"upper-case identifier", " installid=\"0123456789ABCDEF\" lastcheck=\"soon\"", "", "", "", "", "", "", 0,
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("webupdate.xml"), "<updateinfo" + c.root + "><update url=\"a\" version=\"1\"" + c.update +
                                             ">" + c.children + "<script>run</script></update></updateinfo>");
        TnvUpdateInfoList list;
        list.LoadFromFile(Path("webupdate.xml"));
        list.SaveToFile(Path("saved.xml"));
        TnvUpdateInfoList back;
        back.LoadFromFile(Path("saved.xml"));
        // Checking both lists shows whether a wrong value was lost while reading the document or
        // while saving it.
        for (const TnvUpdateInfoList* read : {&list, &back}) {
            ASSERT_EQ(read->Count(), 1);
            EXPECT_EQ(read->Published(), c.published);
            EXPECT_EQ(read->InstallId(), c.installId);
            // A time of 0 means that no check is recorded; "-5" and "soon" both end up there.
            EXPECT_EQ(read->LastCheckTime(), c.lastCheck);
            EXPECT_EQ(read->Items(0)->Rollout(), c.rollout);
            EXPECT_EQ(read->Items(0)->RolloutGroups(), c.groups);
            EXPECT_EQ(read->Items(0)->RolloutInterval(), c.interval);
            TStringList mirrors;
            // SetText splits the expected text into lines. The full case has three mirror elements
            // but expects two lines, because the one with an empty url is dropped.
            mirrors.SetText(c.mirrors);
            EXPECT_EQ(read->Items(0)->Mirrors(), mirrors);
        }
        const std::string saved = ReadFile(Path("saved.xml"));
        // The search for "rollout" also matches rolloutgroups and rolloutinterval, so the empty
        // cases prove that none of the three is written.
        EXPECT_EQ(saved.find("rollout") != std::string::npos, !c.rollout.empty()) << saved;
        EXPECT_EQ(saved.find("lastcheck") != std::string::npos, c.lastCheck > 0) << saved;
    }
}

// A digest counts only if it has exactly 64 hexadecimal digits, and it is kept in lower case
// whatever case it came in. Anything else reads as no digest, and the entry itself stays in the
// list.
TEST_F(UpdateInfoFolder, Sha256IsOptionalAndKeptAsGiven) {
    const std::string digest = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    std::string lower = digest;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Each bad value breaks one rule. Dropping the first digit and adding "g" keeps the length at
    // 64, so only the character check can reject it; adding "00" gives 66 valid digits, so only
    // the length check can.
    const struct {
        bool Present;           // whether the update element has a sha256 attribute
        std::string Attribute;  // its value
        std::string Expected;
    } cases[] = {
        {false, "", ""},
        {true, "", ""},
        {true, digest, lower},
        {true, lower, lower},
        {true, "9f86d0", ""},                  // too short
        {true, lower.substr(1) + "g", ""},     // not hexadecimal
        {true, lower + "00", ""},              // too long
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Present ? c.Attribute : "(none)");
        const std::string attribute = c.Present ? " sha256=\"" + c.Attribute + "\"" : "";
        WriteFile(Path("webupdate.xml"), "<updateinfo><update url=\"a.zip\" version=\"1\"" + attribute +
                                             "><script>run</script></update></updateinfo>");
        TnvUpdateInfoList list;
        list.LoadFromFile(Path("webupdate.xml"));
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Items(0)->Sha256(), c.Expected);
        // Saved only when known: a list without hashes gains no attribute.
        list.SaveToFile(Path("saved.xml"));
        const std::string saved = ReadFile(Path("saved.xml"));
        EXPECT_EQ(saved.find("sha256") != std::string::npos, !c.Expected.empty()) << saved;
        TnvUpdateInfoList back;
        back.LoadFromFile(Path("saved.xml"));
        ASSERT_EQ(back.Count(), 1);
        EXPECT_EQ(back.Items(0)->Sha256(), c.Expected);
    }
    // An invalid value leaves the previous one.
    TnvUpdateInfoList list;
    TnvUpdateInfoItem* item = list.Add();
    // Stored in lower case. The invalid text that follows is ignored, whereas an empty text is a
    // valid way to clear the digest.
    item->SetSha256(digest);
    item->SetSha256("not a digest");
    EXPECT_EQ(item->Sha256(), lower);
    item->SetSha256("");
    EXPECT_EQ(item->Sha256(), "");
}

// A file that cannot be used is no error for the caller: LoadFromFile does not throw and leaves an
// empty list. In the truncated document the update element is complete, yet it is not taken over
// because the root never closes.
TEST_F(UpdateInfoFolder, FilesWithoutEntriesGiveAnEmptyList) {
    const struct {
        const char* name;
        const char* content;  // null: no file at all
    } files[] = {
        {"missing.xml", nullptr},
        {"empty.xml", ""},
        {"truncated.xml", "<updateinfo><update url=\"a\"><script>x</script></update>"},
        {"text.xml", "this is not XML"},
        {"binary.xml", "\x1f\x8b\x08\x00\x00\x00"},
        {"otherroot.xml", "<updates><update url=\"a\"/></updates>"},
        {"undefined.xml", "<updateinfo><update url=\"&nothing;\"/></updateinfo>"},
    };
    for (const auto& f : files) {
        if (f.content) WriteFile(Path(f.name), f.content);
        TnvUpdateInfoList list;
        // Without this entry the test could not tell a cleared list from one that a failed load
        // left alone.
        list.Add();
        list.LoadFromFile(Path(f.name));
        EXPECT_EQ(list.Count(), 0) << f.name;
    }
}

// Watches a file for being opened or read.
class AccessWatch {
public:
    // With IN_NONBLOCK the read in Touched returns at once when no event is queued; otherwise it
    // would wait forever in the expected case.
    explicit AccessWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // The file has to exist by now, since inotify watches the file itself and not its name.
        if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~AccessWatch() {
        // Closing the descriptor also removes the watch.
        if (fd_ >= 0) close(fd_);
    }
    bool Valid() const { return fd_ >= 0; }
    bool Touched() const {
        char buffer[4096];
        // Reading takes events out of the queue, so a later call reports only newer ones. The
        // buffer has room for at least one full event, which read requires.
        return read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    int fd_;
};

// The peak resident size of the process, which Linux gives in kilobytes. It never falls, so the
// difference of two calls shows how far the peak rose in between, even if the memory was freed
// again.
long MaxResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Covers entity expansion, external entities, external DTDs and a bare DOCTYPE. In every case the
// list has to be empty, the local file must stay unopened and memory must not grow noticeably.
TEST_F(UpdateInfoFolder, HostileDocumentsLoadAsAnEmptyList) {
    const std::string secret = Path("secret.txt");
    WriteFile(secret, "password=hunter2");
    WriteFile(Path("evil.dtd"), "<!ENTITY e SYSTEM \"file://" + secret + "\">");

    // Each level refers ten times to the one before it. Starting from 4 bytes, a11 would expand to
    // 4 * 10^11 bytes, about 400 GB, from a document of about a kilobyte.
    std::string laughs = "<!DOCTYPE updateinfo [<!ENTITY a0 \"haha\">";
    for (int i = 1; i < 12; ++i) {
        laughs += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) laughs += "&a" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs +=
        "]><updateinfo><update url=\"&a11;\" "
        "version=\"1\"><script>&a11;</script></update></updateinfo>";

    const std::string body =
        "<updateinfo><update version=\"1\"><script>&e;</script></update></updateinfo>";
    // The last document defines no entity and has an ordinary entry, so it shows that a DOCTYPE
    // alone is enough to give an empty list.
    const std::string documents[] = {
        laughs,
        "<!DOCTYPE updateinfo [<!ENTITY e SYSTEM \"file://" + secret + "\">]>" + body,
        "<!DOCTYPE updateinfo [<!ENTITY e SYSTEM \"" + secret + "\">]>" + body,
        "<!DOCTYPE updateinfo SYSTEM \"file://" + Path("evil.dtd") + "\">" + body,
        "<!DOCTYPE updateinfo [<!ENTITY % p SYSTEM \"file://" + Path("evil.dtd") + "\"> %p;]>" +
            body,
        "<!DOCTYPE updateinfo SYSTEM \"http://127.0.0.1:9/evil.dtd\">" + body,
        "<!DOCTYPE updateinfo><updateinfo><update url=\"harmless\"/></updateinfo>",
    };
    // Starts only after the file has been written, since creating it would itself count as an
    // access.
    AccessWatch watch(secret);
    ASSERT_TRUE(watch.Valid());
    // Taken before the loop, so memory used by earlier tests does not count.
    const long residentBefore = MaxResidentKilobytes();
    for (const std::string& document : documents) {
        WriteFile(Path("webupdate.xml"), document);
        TnvUpdateInfoList list;
        list.LoadFromFile(Path("webupdate.xml"));
        EXPECT_EQ(list.Count(), 0) << document;
    }
    EXPECT_FALSE(watch.Touched()) << "the parser opened the local file an entity named";
    // The limit is 64 MB in kilobytes, far above what parsing such short documents takes and far
    // below the expanded text.
    EXPECT_LT(MaxResidentKilobytes() - residentBefore, 64 * 1024);
}

// Lookups in an empty list report nothing found, through an empty text, -1, false or a null
// pointer, and do not throw.
TEST(UpdateInfoList, Queries) {
    TnvUpdateInfoList list;
    EXPECT_EQ(list.LastVersion(), "");
    EXPECT_EQ(list.IndexOfStatus(usDownload), -1);
    EXPECT_FALSE(list.HasStatus(usDownload));
    EXPECT_EQ(list.FindLastByStatus(usSuccess), nullptr);
    EXPECT_EQ(list.FindByURL("a"), nullptr);

    // The first and third URLs differ only in letter case, and two statuses occur twice, so the
    // direction of each search shows in its result.
    const struct {
        const char* url;
        const char* version;
        TnvUpdateStatus status;
    } entries[] = {
        {"http://h/A.zip", "1.0", usSuccess},
        {"http://h/b.zip", "1.1", usReady},
        {"http://h/a.zip", "1.2", usSuccess},
        {"http://h/c.zip", "1.3", usReady},
    };
    for (const auto& e : entries) {
        TnvUpdateInfoItem* item = list.Add();
        item->SetURL(e.url);
        item->SetVersion(e.version);
        item->SetStatus(e.status);
    }
    EXPECT_EQ(list.LastVersion(), "1.3");
    // IndexOfStatus returns the first match, here 1, while FindLastByStatus returns the last one,
    // here entry 3 for the same status.
    EXPECT_EQ(list.IndexOfStatus(usReady), 1);
    EXPECT_EQ(list.IndexOfStatus(usFailed), -1);
    EXPECT_TRUE(list.HasStatus(usSuccess));
    EXPECT_FALSE(list.HasStatus(usDownload));
    EXPECT_EQ(list.FindLastByStatus(usSuccess), list.Items(2));
    EXPECT_EQ(list.FindLastByStatus(usReady), list.Items(3));
    EXPECT_EQ(list.FindByURL("HTTP://H/a.ZIP"), list.Items(2));  // the one nearest the end
    EXPECT_EQ(list.FindByURL("http://h/b.zip"), list.Items(1));
    EXPECT_EQ(list.FindByURL("http://h/d.zip"), nullptr);
}

TEST(UpdateInfoItem, SetStatusStampsTodaysDate) {
    TnvUpdateInfoList list;
    TnvUpdateInfoItem* item = list.Add();
    EXPECT_EQ(item->Status(), usDownload);
    EXPECT_EQ(item->UpdateDate(), "");
    // The date is taken before and after the call, so the test also passes when midnight falls in
    // between.
    const std::string before = DateToStr(Date());
    item->SetStatus(usReady);
    const std::string after = DateToStr(Date());
    EXPECT_EQ(item->Status(), usReady);
    EXPECT_TRUE(item->UpdateDate() == before || item->UpdateDate() == after) << item->UpdateDate();
    EXPECT_FALSE(item->UpdateDate().empty());
}

TEST(UpdateInfoItem, AssignCopiesEveryField) {
    TnvUpdateInfoList list;
    TnvUpdateInfoItem* source = list.Add();
    FillEntry(*source);
    source->SetSize("12 KB");
    // A fixed past date: if Assign set the status through the stamping setter after copying the
    // date, today's date would replace it.
    source->SetUpdateDate("2024-01-02");
    source->SetSha256(std::string(64, 'a'));
    source->SetDescriptionIsMarkdown(true);
    source->SetCritical(true);
    source->SetRollout("25");
    source->SetRolloutGroups("4");
    source->SetRolloutInterval("24h");
    source->Mirrors().SetText("https://a.example/u.bin\nhttps://b.example/u.bin");
    source->ResourceState().SetItemStatus(source->ResourceState().Items(1), psFailed);
    // The source pointer is used after this call, so adding an entry must not move the existing
    // ones.
    TnvUpdateInfoItem* copy = list.Add();
    // The copy starts with contents of its own, so that Assign has to replace them; merging would
    // leave an extra script line or extra resource items.
    copy->Script().Add("old line");
    copy->ResourceState().SplitResource(10, 5);
    copy->Assign(source);

    EXPECT_EQ(copy->URL(), source->URL());
    EXPECT_EQ(copy->Version(), "1.2");
    EXPECT_EQ(copy->Size(), "12 KB");
    EXPECT_EQ(copy->LocalFile(), source->LocalFile());
    EXPECT_EQ(copy->UpdateDate(), "2024-01-02");
    EXPECT_EQ(copy->Status(), usFailed);
    EXPECT_EQ(copy->Script(), source->Script());
    EXPECT_TRUE(copy->NeedTerminate());
    EXPECT_EQ(copy->Description(), "what it brings");
    EXPECT_EQ(copy->ContentType(), "application/zip");
    EXPECT_EQ(copy->Sha256(), source->Sha256());
    EXPECT_FALSE(copy->Sha256().empty());
    EXPECT_TRUE(copy->DescriptionIsMarkdown());
    EXPECT_TRUE(copy->Critical());
    EXPECT_EQ(copy->Rollout(), "25");
    EXPECT_EQ(copy->RolloutGroups(), "4");
    EXPECT_EQ(copy->RolloutInterval(), "24h");
    EXPECT_EQ(copy->Mirrors(), source->Mirrors());
    const TnvResourceStateList& state = copy->ResourceState();
    EXPECT_EQ(state.ResourceSize(), 6'000'000'000LL);
    EXPECT_EQ(state.ETag(), "\"5f3a-6000\"");
    EXPECT_EQ(state.LastModified(), "Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_EQ(state.Count(), 2);
    EXPECT_EQ(state.Items(1)->ResourcePos(), 3'000'000'000LL);
    EXPECT_EQ(state.Items(1)->BytesProceed(), 4'294'967'301LL);
    EXPECT_EQ(state.Items(1)->Status(), psFailed);
    EXPECT_NE(&state, &source->ResourceState());  // a copy, not a share

    // A source of another class and a null source are both refused with EConvertError.
    EXPECT_THROW(copy->Assign(&list), EConvertError);
    EXPECT_THROW(copy->Assign(nullptr), EConvertError);
}

// Runs `save` with files limited to `limit` bytes, so that writing more fails with EFBIG.
void WithFileSizeLimit(rlim_t limit, const std::function<void()>& save) {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // can raise the soft one again.
    rlimit small = old;
    small.rlim_cur = limit;
    // By default SIGXFSZ ends the process. It has to be ignored before the limit applies, so that
    // the write returns an error instead.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    try {
        save();
    } catch (...) {
        // The limit and the signal handler belong to the whole process, so they are restored
        // before the exception leaves; otherwise later tests could not write their files.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        throw;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
}

// A save either replaces the record completely or leaves it byte for byte as it was, whether
// writing fails or the contents cannot be expressed as XML.
TEST_F(UpdateInfoFolder, FailedSaveKeepsThePreviousRecord) {
    const std::string path = Path("lastupdate.xml");
    TnvUpdateInfoList list;
    list.Add()->SetURL("http://h/first.zip");
    list.SaveToFile(path);
    const std::string previous = ReadFile(path);

    FillEntry(*list.Add());
    // The limit equals the size of the old record. The new one has an additional entry and so
    // cannot fit.
    EXPECT_THROW(WithFileSizeLimit(previous.size(), [&] { list.SaveToFile(path); }), EWriteError);
    EXPECT_EQ(ReadFile(path), previous);
    EXPECT_EQ(FileCount(), 1);  // no temporary file left behind

    // XML 1.0 does not allow the character U+0001, not even as a character reference, so escaping
    // cannot help.
    list.Items(1)->SetLocalFile("bad\x01name");  // XML cannot hold it
    EXPECT_THROW(list.SaveToFile(path), EnvXmlError);
    EXPECT_EQ(ReadFile(path), previous);
    EXPECT_EQ(FileCount(), 1);

    list.Items(1)->SetLocalFile("good name");
    // Missing parent folders are not created; the save fails with its own exception type.
    EXPECT_THROW(list.SaveToFile(Path("no/such/folder.xml")), EFCreateError);
    // The list is still usable after the failed saves, and this one writes both entries.
    list.SaveToFile(path);
    TnvUpdateInfoList back;
    back.LoadFromFile(path);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items(1)->LocalFile(), "good name");
}

}  // namespace
}  // namespace nv

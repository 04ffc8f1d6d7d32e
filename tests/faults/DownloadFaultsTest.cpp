// The downloader against a server that breaks off, stalls, fails and lies: every download ends
// with the exact file or a clear error, never with a wrong file called success.
#include "norvane/download/nvDownLoader.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "norvane/platform/FileUtils.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempFolder.h"
#include "support/TestData.h"

namespace nv {
namespace {

using test::BodyFault;
using test::Pattern;
using test::ReadFile;
using test::ScriptedAnswer;
using test::ScriptedHttpServer;

// Builds tables of server misbehaviours and plays each against a real download over a local
// scripted server. A test fills a list of Fault entries; RunAll lets each entry's script alter a
// correct answer, serves it, runs a Download and compares status, file bytes and reported errors
// with the entry's Outcome. The fixture sums up the requests served, and Report prints that sum,
// so a test calls RunAll before the body of Report runs. Scripts are stored and called later, so
// what they capture must live until RunAll returns.
constexpr std::size_t kFileSize = 50000;
// 50000 bytes are six whole batches (49152) and a last one of 848, so the end of the file does not
// fall on a batch boundary.
constexpr int kBatchSize = 8192;

// The correct answer that the scripts then spoil. The ETag value carries its own quotes, as HTTP
// requires, and stays the same within a run, so repeated requests see an unchanged file.
ScriptedAnswer FileAnswer(const std::string& body) {
    return ScriptedAnswer{200, {{"Content-Type", "application/octet-stream"}, {"ETag", "\"v1\""}}, body};
}

// One synchronous download with short pauses and time-outs, and what it reported.
struct Download {
    // The error handler captures this, so a Download must stay where it was built: a copy or move
    // would leave the handler writing into the old object's errors.
    Download(const std::string& url, const std::string& localFile, int threads, int tries) {
        loader.SetURL(url);
        loader.SetLocalFile(localFile);
        loader.SetThreadCount(threads);
        loader.SetTryCount(tries);
        loader.SetBatchSize(kBatchSize);
        loader.SetReconnectAfter(10);
        loader.SetTimeOut(1000);
        loader.OnError = [this](TnvSingleInternetControl&, const std::string& text, int code) {
            errors.push_back(std::to_string(code) + " " + text);
        };
    }
    // The status is read as soon as Start returns, so this relies on Start(false) coming back only
    // when the download has ended.
    TnvProcessStatus Run() {
        loader.Start(false);
        return loader.ResourceState().Status();
    }

    TnvDownLoader loader;
    // One entry for each OnError call, the code first and then the text. RunAll takes an empty
    // list after a failed download as a failure of the test.
    std::vector<std::string> errors;
};

// What a run may end with.
enum class Outcome {
    Exact,          // the exact file
    ClearFailure,   // a failure with an error reported
    ExactOrFailure  // either; never a wrong file called success
};

// One row of a test's table. The script receives a fresh correct answer in each run and changes
// only what the fault needs; rows that leave out tries get 5, enough for the faults that end after
// two or three requests.
struct Fault {
    std::string name;
    std::function<void(ScriptedAnswer&)> script;
    Outcome outcome;
    int tries = 5;
};

class DownloadFaultsTest : public ::testing::Test {
protected:
    // Runs every fault with 1 and 3 threads on a fresh server; returns the number of runs.
    int RunAll(const std::vector<Fault>& faults) {
        const std::string body = Pattern(kFileSize);
        int runs = 0;
        for (const Fault& fault : faults) {
            // Three threads let the fault meet part requests too, where offsets and lengths relate
            // to a part and not to the whole file.
            for (const int threads : {1, 3}) {
                SCOPED_TRACE(fault.name + ", " + std::to_string(threads) + " threads");
                // A server of its own for each run keeps the request log to this run, so the sum
                // below counts no request twice.
                ScriptedHttpServer server;
                ScriptedAnswer answer = FileAnswer(body);
                fault.script(answer);
                server.Script("/file.bin", answer);
                const std::string path = folder_.File("file.bin");
                // Without this the exact file of the previous run would still be there and could
                // pass for the result of this one.
                DeleteFile(path);
                Download download(server.Url("/file.bin"), path, threads, fault.tries);
                const TnvProcessStatus status = download.Run();
                // The file is read only after a success; what a failed download leaves under this
                // path is not examined.
                const bool exact = status == psSuccess && ReadFile(path) == body;
                // These two checks hold for all outcomes, so ExactOrFailure needs no branch of its
                // own further down. They are EXPECT and not ASSERT because ASSERT can't be used in
                // a function that returns a value, and the remaining runs still take place.
                if (status == psSuccess) {
                    EXPECT_TRUE(exact) << "a wrong file was called a success";
                } else {
                    EXPECT_FALSE(download.errors.empty()) << "a failure without an error";
                }
                if (fault.outcome == Outcome::Exact) {
                    EXPECT_TRUE(exact) << ::testing::PrintToString(download.errors);
                } else if (fault.outcome == Outcome::ClearFailure) {
                    EXPECT_NE(status, psSuccess);
                }
                ++runs;
                requests_ += server.Requests().size();
            }
        }
        return runs;
    }
    // The argument RunAll(faults) is evaluated before this body, so requests_ is already complete
    // when it is printed.
    void Report(const char* what, int runs) {
        std::cout << "[faults] " << what << ": " << runs << " downloads, " << requests_ << " requests answered\n";
    }

    test::TempFolder folder_;
    std::size_t requests_ = 0;
};

// Drops after N bytes: N inside the status line and headers, and in the body at its start, around
// a batch boundary and one byte before its end. Dropped twice the download recovers; dropped
// every time it fails clearly.
TEST_F(DownloadFaultsTest, DropsAtTheInterestingOffsets) {
    std::vector<Fault> faults;
    for (const bool always : {false, true}) {
        // 0 stands for no limit on the number of faults; 2 leaves tries over from the default 5.
        const int times = always ? 0 : 2;
        const Outcome outcome = always ? Outcome::ClearFailure : Outcome::Exact;
        const std::string when = always ? " every time" : " twice";
        // A whole-file head is 116 bytes: the status line ends at 17, the headers at 114.
        for (const std::size_t offset : {0, 1, 9, 17, 40, 70, 114, 115}) {
            faults.push_back({"drop after " + std::to_string(offset) + " bytes of the head" + when,
                              [=](ScriptedAnswer& a) {
                                  // Captured by copy, since the script runs in RunAll after the
                                  // loop variables are gone.
                                  a.DropInHeadAfterBytes = offset;
                                  a.FaultTimes = times;
                              },
                              outcome});
        }
        // The offsets are 0, 1, 8191, 8192, 8193, 16384, 16665 and 49999. 16665 is one byte short
        // of a third of the file (50000 / 3 = 16666). In a download split into thirds, no part
        // reaches 49999, so that drop never strikes and even the "every time" row may end with the
        // exact file.
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{kBatchSize - 1},
                                         std::size_t{kBatchSize}, std::size_t{kBatchSize + 1},
                                         std::size_t{2 * kBatchSize}, kFileSize / 3 - 1, kFileSize - 1}) {
            faults.push_back({"drop after " + std::to_string(offset) + " body bytes" + when,
                              [=](ScriptedAnswer& a) {
                                  a.Fault = BodyFault::Drop;
                                  a.FaultAfterBytes = offset;
                                  a.FaultTimes = times;
                              },
                              // A part shorter than the offset is answered whole.
                              always ? Outcome::ExactOrFailure : Outcome::Exact});
        }
    }
    // Eight head and eight body offsets, each in two variants, make 32 faults and, with both
    // thread counts, 64 downloads.
    Report("drops", RunAll(faults));
}

// A server that stops sending meets the time-out and is asked again; one that fails with 5xx
// is asked again until it recovers.
TEST_F(DownloadFaultsTest, StallsAndServerErrors) {
    std::vector<Fault> faults;
    // Silence before the first body byte, after exactly one batch, and with a single byte missing,
    // where nearly complete data must not count as complete.
    for (const std::size_t offset : {std::size_t{0}, std::size_t{kBatchSize}, kFileSize - 1}) {
        faults.push_back({"stalls once after " + std::to_string(offset) + " bytes",
                          [=](ScriptedAnswer& a) {
                              a.Fault = BodyFault::Stall;
                              a.FaultAfterBytes = offset;
                              a.FaultTimes = 1;
                          },
                          Outcome::Exact});
    }
    // Two tries keep the waiting for time-outs short. Even if each try kept its 100 bytes, they
    // would be far from the whole file.
    faults.push_back({"stalls every time",
                      [](ScriptedAnswer& a) {
                          a.Fault = BodyFault::Stall;
                          a.FaultAfterBytes = 100;
                      },
                      Outcome::ClearFailure, 2});
    for (const int status : {500, 502, 503}) {
        faults.push_back({"answers " + std::to_string(status) + " three times",
                          [=](ScriptedAnswer& a) {
                              // Three failures stay below the five tries, so the good answer comes
                              // within reach even if one connection meets all of them.
                              a.FailFirst = 3;
                              a.FailStatus = status;
                          },
                          Outcome::Exact});
    }
    faults.push_back({"answers 503 every time",
                      [](ScriptedAnswer& a) {
                          // 1000 serves as "every time": three threads with five tries each come
                          // nowhere near that many requests.
                          a.FailFirst = 1000;
                          a.FailStatus = 503;
                      },
                      Outcome::ClearFailure});
    faults.push_back({"closes without an answer twice",
                      [](ScriptedAnswer& a) {
                          a.FailFirst = 2;
                          // Status 0 means that no answer is sent at all, not a status line with a
                          // 0 in it.
                          a.FailStatus = 0;
                      },
                      Outcome::Exact});
    Report("stalls and server errors", RunAll(faults));
}

// Lengths and ranges that do not match the body sent.
TEST_F(DownloadFaultsTest, LiesAboutLengthsAndRanges) {
    // Of the false ranges, 0-16665 is right for the first third of the file and wrong for the
    // other parts; the total 70000 promises 20000 bytes that do not exist; 0-99 announces 100
    // bytes before a longer body. Refusing them or still getting the exact file are both accepted.
    const std::vector<Fault> faults = {
        {"Content-Length beyond the body",
         [](ScriptedAnswer& a) {
             a.Ranges = false;
             // The header promises 51000 bytes and the body ends at 50000. All the file's bytes
             // arrive, yet the answer is incomplete by its own length and has to fail.
             a.Headers.emplace_back("Content-Length", std::to_string(kFileSize + 1000));
         },
         Outcome::ClearFailure, 2},
        {"Content-Range of another part",
         [](ScriptedAnswer& a) { a.FalseContentRange = "bytes 0-16665/" + std::to_string(kFileSize); },
         Outcome::ExactOrFailure},
        {"Content-Range with another total",
         [](ScriptedAnswer& a) { a.FalseContentRange = "bytes 0-49999/70000"; }, Outcome::ExactOrFailure},
        {"Content-Range shorter than the body",
         [](ScriptedAnswer& a) { a.FalseContentRange = "bytes 0-99/" + std::to_string(kFileSize); },
         Outcome::ExactOrFailure},
        {"206 for a whole-file request",
         [](ScriptedAnswer& a) {
             a.Ranges = false;
             a.Status = 206;
             // The range announces 49900 bytes from position 100, while the body is the whole file
             // from position 0. Writing it where the header says would shift the content by 100
             // bytes.
             a.Headers.emplace_back("Content-Range", "bytes 100-49999/" + std::to_string(kFileSize));
         },
         Outcome::ExactOrFailure},
    };
    Report("lies", RunAll(faults));
}

// Lengths that are no length, answers that carry no data of the file, and data encoded where it
// was asked for as it is.
TEST_F(DownloadFaultsTest, LiesAboutLengthStatusAndEncoding) {
    const std::string size = std::to_string(kFileSize);
    // Turns ranges off, so that the lengths below are compared with the whole body and not with a
    // part. The scripts that use it capture it and size by reference; both outlive the RunAll call
    // at the end of the test.
    const auto whole = [](ScriptedAnswer& a) { a.Ranges = false; };
    // The first row's "12abc" would pass as 12 in a parser that stops at the first letter; the
    // whole value has to be digits.
    std::vector<Fault> faults = {
        {"Content-Length with letters after the digits",
         [](ScriptedAnswer& a) { a.Headers.emplace_back("Content-Length", "12abc"); },
         Outcome::ClearFailure, 2},
        {"Content-Length with a sign",
         [&](ScriptedAnswer& a) {
             whole(a);
             // "+50000" has the right value, and many number parsers accept the sign, but HTTP
             // allows digits only. A success here fails the test even though the bytes would
             // match.
             a.Headers.emplace_back("Content-Length", "+" + size);
         },
         Outcome::ClearFailure, 2},
        {"two Content-Length lines that differ",
         [&](ScriptedAnswer& a) {
             whole(a);
             a.Headers.emplace_back("Content-Length", size);
             a.Headers.emplace_back("Content-Length", std::to_string(kFileSize + 7));
             // The text is seven characters long, matching the second length of 50007. Each of the
             // two lengths is thus plausible by itself, and only their disagreement shows that the
             // answer can't be relied on.
             a.ExtraBody = "7 bytes";
         },
         Outcome::ClearFailure, 2},
        {"a Content-Length list that differs",
         [&](ScriptedAnswer& a) {
             whole(a);
             a.Headers.emplace_back("Content-Length", size + ", 12");
         },
         Outcome::ClearFailure, 2},
        {"two equal Content-Length lines",
         [&](ScriptedAnswer& a) {
             whole(a);
             // Repeated equal values are no contradiction, so this must not be refused like the
             // differing pair above.
             a.Headers.emplace_back("Content-Length", size);
             a.Headers.emplace_back("Content-Length", size);
         },
         Outcome::Exact},
        {"a Content-Length list of one value",
         [&](ScriptedAnswer& a) {
             whole(a);
             // Gives "50000 , 050000". Both values are 50000 in decimal, despite the space and the
             // leading zero; read as octal, the second would be 20480 and the list would seem to
             // differ.
             a.Headers.emplace_back("Content-Length", size + " , 0" + size);
         },
         Outcome::Exact},
        {"302 with an empty Location",
         [](ScriptedAnswer& a) {
             a.Status = 302;
             a.Headers.emplace_back("Location", "");
         },
         Outcome::ClearFailure, 2},
        {"an unsolicited 304",
         [](ScriptedAnswer& a) {
             a.Status = 304;
             // A 304 carries no body, and the loader has no earlier copy it could refer to, so an
             // empty file must not be called a success.
             a.Body.clear();
         },
         Outcome::ClearFailure, 2},
        {"204 with no content",
         [](ScriptedAnswer& a) {
             a.Status = 204;
             a.Body.clear();
         },
         Outcome::ClearFailure, 2},
        {"206 parts encoded with gzip", [](ScriptedAnswer& a) { a.GzipRanges = true; },
         Outcome::Exact},
        {"deflate that was not asked for",
         [&](ScriptedAnswer& a) {
             whole(a);
             // Only the header changes; the body is still the plain file. The download must fail
             // on the declared encoding, although the bytes as sent would match.
             a.Headers.emplace_back("Content-Encoding", "deflate");
         },
         Outcome::ClearFailure, 2},
    };
    // The body remains the exact file, so a loader that ignored the status would save the right
    // bytes and still fail the test. 304 is not in this list because it has its own row above.
    for (const int status : {300, 301, 302, 303, 305, 307}) {
        faults.push_back({std::to_string(status) + " without Location",
                          [=](ScriptedAnswer& a) { a.Status = status; }, Outcome::ClearFailure, 2});
    }
    Report("lengths, status and encoding", RunAll(faults));
}

}  // namespace
}  // namespace nv

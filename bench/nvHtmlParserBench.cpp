// HTML parsing throughput: the tag scanner next to libxml2's HTML parser on the same generated
// page, in the same run.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <string>

#include "norvane/content/nvHtmlParser.h"

namespace {

// A page of about `size` bytes such as a site's index holds: tables of links and images, forms,
// comments and running text over many lines.
const std::string& Page() {
    // Kept for the whole run, so the benchmarks parse identical bytes. Each takes the reference
    // before its loop, which keeps the building out of the measured time.
    static const std::string page = [] {
        std::string text = "<!DOCTYPE html>\n<html><head><title>Generated page</title>"
                           "<meta name=\"description\" content=\"A large page\"></head><body>\n";
        // The size is tested only before an entry is added, so the page ends a little past 8 MiB,
        // with its last entry whole.
        for (int i = 0; text.size() < (8u << 20); ++i) {
            const std::string n = std::to_string(i);
            text += "<div class=\"entry\" id=\"e" + n + "\"><h2>Entry " + n + "</h2>\n<!-- entry " + n + " -->\n";
            text += "<table border=1><tr><td><a href=\"pages/p" + n + ".htm\" title='Page " + n +
                    "'>Page " + n + "</a></td><td><img src=\"img/i" + n + ".png\" width=16 height=16 alt=\"\"></td>"
                    "</tr></table>\n<p>Some running text about entry " + n +
                    ", long enough to stand for a paragraph of a real page, with <b>bold</b> and <i>italic</i> "
                    "words and a <a href=\"#top\">link to the top</a>.</p>\n";
            // Entries 0, 10, 20 and so on also get a form, with unquoted and valueless attributes
            // among its tags.
            if (i % 10 == 0)
                text += "<form action=\"/search\" method=get><input type=text name=q value=\"\"><select name=s>"
                        "<option>a</option></select><input type=submit checked></form>\n";
            text += "</div>\n";
        }
        return text + "</body></html>\n";
    }();
    return page;
}

// One parser serves all passes, so whatever memory it keeps between calls is reused. The "links"
// counter is read after the loop and shows what the list holds after the last pass.
void ScannerTagsOnly(benchmark::State& state) {
    const std::string& page = Page();
    nv::TnvHtmlParser parser;
    parser.SetParseMethod(nv::pmTagsOnly);
    for (auto _ : state) {
        parser.Parse(page);
        benchmark::DoNotOptimize(parser.LinkList.Count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
    state.counters["links"] = parser.LinkList.Count();
}

// The same loop as ScannerTagsOnly with the other parse method; the difference between the two
// figures is the cost of what pmAll does beyond pmTagsOnly.
void ScannerAll(benchmark::State& state) {
    const std::string& page = Page();
    nv::TnvHtmlParser parser;
    parser.SetParseMethod(nv::pmAll);
    for (auto _ : state) {
        parser.Parse(page);
        benchmark::DoNotOptimize(parser.AllTags.Count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// Builds a complete document tree in each pass and frees it again, both inside the measured time,
// whereas the scanner benchmarks create their parser once before the loop.
void Libxml2Html(benchmark::State& state) {
    const std::string& page = Page();
    for (auto _ : state) {
        // The flags silence messages about the markup, whose printing would distort the time, and
        // forbid network access. "page.htm" only names the document; the data comes from memory.
        htmlDocPtr document = htmlReadMemory(page.data(), static_cast<int>(page.size()), "page.htm", "UTF-8",
                                             HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        benchmark::DoNotOptimize(document);
        // The caller owns the tree. Without this call each pass would leave the tree of an 8 MiB
        // page behind.
        xmlFreeDoc(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// Without UseRealTime, the library goes by CPU time when it decides how many passes to run.
BENCHMARK(ScannerTagsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(ScannerAll)->Unit(benchmark::kMillisecond);
BENCHMARK(Libxml2Html)->Unit(benchmark::kMillisecond);

}  // namespace

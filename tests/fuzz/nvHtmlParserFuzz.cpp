// The HTML parser: any page is scanned without a crash, and a page fed in two pieces, split where
// the input says, gives the same tags, links, images and title as the page in one piece.
#include "norvane/content/nvHtmlParser.h"

#include "FuzzInput.h"

namespace {

struct Summary {
    int tags, links, images, frames, forms, tables, metas;
    std::string title;
    bool operator==(const Summary&) const = default;
};

Summary Summarize(const nv::TnvHtmlParser& parser) {
    return {parser.AllTags.Count(),   parser.LinkList.Count(),  parser.ImageList.Count(),
            parser.FrameList.Count(), parser.FormList.Count(),  parser.TableList.Count(),
            parser.MetaTagList.Count(), parser.PageTitle};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::FuzzInput input(data, size);
    const std::uint8_t mode = input.TakeByte();
    const std::uint8_t split = input.TakeByte();
    const std::string page = input.Rest();

    nv::TnvHtmlParser whole;
    whole.SetParseMethod(static_cast<nv::TnvHtmlParseMethod>(mode % 3));
    whole.SetIncludeClosingTags(mode & 4);
    whole.Parse(page);

    nv::TnvHtmlParser pieces;
    pieces.SetParseMethod(whole.ParseMethod());
    pieces.SetIncludeClosingTags(whole.IncludeClosingTags());
    const std::size_t at = page.empty() ? 0 : split % (page.size() + 1);
    pieces.BeginParse();
    pieces.ParseChunk(std::string_view(page).substr(0, at));
    pieces.ParseChunk(std::string_view(page).substr(at));
    pieces.EndParse();
    if (!(Summarize(whole) == Summarize(pieces))) __builtin_trap();
    return 0;
}

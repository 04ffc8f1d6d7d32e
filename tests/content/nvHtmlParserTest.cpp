/*
 * Checks the HTML parser through the lists, strings and events it leaves behind. A parse fills
 * AllTags in document order and sorts links, images, tables, forms and meta tags into lists of
 * their own. Its method decides which tags and text pieces are kept, and whether closing tags
 * become objects too. Two helpers flatten a parsed page to one string, so that a whole tree is
 * compared in one step. A page may be given at once, as lines, or in chunks between BeginParse and
 * EndParse, with the same result.
 */
#include "norvane/content/nvHtmlParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv {
namespace {

// The tags of the last parse in order: the name (a text piece as its text in quotes, a closing
// object with a leading "/") and, after "^", the parent's name.
std::string Shape(const TnvHtmlParser& parser) {
    std::string result;
    for (int i = 0; i < parser.AllTags.Count(); ++i) {
        const TnvHtmlTag* tag = parser.AllTags.Items(i);
        if (!result.empty()) result += ' ';
        // The three parts combine: a closing link under a paragraph prints as "/a^p", a text piece
        // inside a link as "'y'^a".
        if (tag->IsEndTag) result += '/';
        result += tag->IsTextTag ? "'" + tag->Source + "'" : tag->TagName;
        // A tag at the top level has no parent and gets no "^" part.
        if (tag->ParentTag) result += "^" + tag->ParentTag->TagName;
    }
    return result;
}

// Everything the parse produced, positions and attributes included, for comparing two parses.
std::string FullShape(const TnvHtmlParser& parser) {
    std::string result = Shape(parser) + "\n";
    for (int i = 0; i < parser.AllTags.Count(); ++i) {
        const TnvHtmlTag* tag = parser.AllTags.Items(i);
        result += std::to_string(tag->TextPos) + "[" + tag->Source + "]";
        for (int a = 0; a < tag->AttributeCount(); ++a) {
            const TnvHtmlAttribute* attribute = tag->Attributes(a);
            result += " " + attribute->AttributeName + "=" + attribute->AttributeValue + "@" +
                      std::to_string(attribute->ValuePos);
        }
        result += "\n";
    }
    result += std::to_string(parser.LinkList.Count()) + " links, " + std::to_string(parser.ImageList.Count()) +
              " images, " + std::to_string(parser.FrameList.Count()) + " frames, " +
              std::to_string(parser.TableList.Count()) + " tables, " + std::to_string(parser.FormList.Count()) +
              " forms, " + std::to_string(parser.MetaTagList.Count()) + " meta\n";
    return result + parser.PageTitle + "|" + parser.PageAuthor + "|" + parser.PageDescription + "|" +
           parser.PageKeywords;
}

// Each row is one page, its settings and the expected Shape. A closing tag ends the innermost open
// tag only if the names match: in "<table><tr><td><p>x</td><b>" the "</td>" meets an open "p", so
// "p" stays open and becomes the parent of "b".
TEST(HtmlParserTest, ScansTagsTextCommentsAndClosingTags) {
    const struct {
        const char* name;
        const char* html;
        TnvHtmlParseMethod method;
        bool closingTags;
        const char* shape;
        int links;
    } cases[] = {
        {"single tags are not parents, others until their closing tag",
         "<p><br/><img src=x>t<b>u</b></p><i>", pmTagsOnly, false, "p br^p img^p b^p i", 0},
        {"a tag written over lines is still a single tag", "<img\r\nsrc=x><b>", pmTagsOnly, false, "img b", 0},
        {"a comment hides the link inside it", "<!-- <a href=x>y</a> --><b>", pmTagsOnly, false, "!-- b", 0},
        {"a comment ending in three hyphens is not closed", "<!-- x ---><b>c</b>", pmTagsOnly, false, "!--", 0},
        {"a closing td under an open p pops nothing", "<table><tr><td><p>x</td><b>", pmTagsOnly, false,
         "table tr^table td^tr p^td b^p", 0},
        {"unmatched closing tags are ignored, case does not matter", "<P></b></p><i>", pmTagsOnly, false, "P i", 0},
        {"only link text is kept under tags only, slashes included", "<a href=x>go/on</a> out/side <b>", pmTagsOnly,
         false, "a 'go/on'^a b", 1},
        {"text only keeps text and comments", "<title>Home</title><a href=x>y</a><!--c-->z<i>", pmTextOnly, false,
         "'Home' 'y' !-- 'z'", 0},
        {"text after the last tag makes nothing", "<b>x</b><i>tail", pmAll, false, "b 'x'^b i", 0},
        {"a tag not closed when the text ends makes nothing", "<b>x</b><i", pmAll, false, "b 'x'^b", 0},
        {"a < inside a tag is dropped", "<a<b>", pmTagsOnly, false, "ab", 0},
        {"a link closed in its own tag keeps no text", "<a href=/x/>t<b>", pmTagsOnly, false, "a b", 1},
        {"closing objects of a link and a comment", "<p><a href=x>y</a><!--c--></p>", pmTagsOnly, true,
         "p a^p 'y'^a /a^p !--^p /!-- /p", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser for each row, so no open tag, list or setting carries over from the row
        // before.
        TnvHtmlParser parser;
        parser.SetParseMethod(c.method);
        parser.SetIncludeClosingTags(c.closingTags);
        parser.Parse(c.html);
        EXPECT_EQ(Shape(parser), c.shape);
        EXPECT_EQ(parser.LinkList.Count(), c.links);
    }
}

// ValuePos counts from 1 in the whole text and points at the value's first character, past an
// opening quote: in "<a href=x.htm>" the "x" is character 9, and with quotes it is 10. An
// attribute with an empty value or none has position 0. A slash just before ">" closes the tag and
// is not part of the value, so "/x/" gives "/x".
TEST(HtmlParserTest, AttributesKeepTheirValuesAndPositions) {
    struct Attribute {
        std::string name, value;
        int pos;
    };
    const struct {
        const char* html;
        std::vector<Attribute> attributes;
    } cases[] = {
        {"<a href=x.htm>", {{"href", "x.htm", 9}}},
        {"<a href=\"x.htm\">", {{"href", "x.htm", 10}}},
        {"<a href = \"x.htm\">", {{"href", "x.htm", 12}}},
        {"<input checked name=a>", {{"checked", "", 0}, {"name", "a", 21}}},
        {"<a title=\"\" href=x>", {{"title", "", 0}, {"href", "x", 18}}},
        {"<a title='say \"hi\"'>", {{"title", "say \"hi\"", 11}}},
        {"<a href=a=b>", {{"href", "a=b", 9}}},
        {"<img src=\"a b.gif\" alt=x>", {{"src", "a b.gif", 11}, {"alt", "x", 24}}},
        {"<a href=\"x\"y>", {{"href", "x", 10}, {"y", "", 0}}},
        {"<p 'x' a=1>", {{"a", "1", 10}}},
        {"<a href=/x/>", {{"href", "/x", 9}}},
        {"<a\thref=x\r\nid=y>", {{"href", "x", 9}, {"id", "y", 15}}},
        {"<!DOCTYPE html a=b>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        TnvHtmlParser parser;
        parser.Parse(c.html);
        ASSERT_GE(parser.AllTags.Count(), 1);
        const TnvHtmlTag* tag = parser.AllTags.Items(0);
        // Has to stop the test on a mismatch, because the loop below indexes the tag's attributes
        // by the expected count.
        ASSERT_EQ(tag->AttributeCount(), static_cast<int>(c.attributes.size()));
        for (std::size_t i = 0; i < c.attributes.size(); ++i) {
            const TnvHtmlAttribute* attribute = tag->Attributes(static_cast<int>(i));
            EXPECT_EQ(attribute->AttributeName, c.attributes[i].name);
            EXPECT_EQ(attribute->AttributeValue, c.attributes[i].value);
            EXPECT_EQ(attribute->ValuePos, c.attributes[i].pos);
            EXPECT_EQ(attribute->OwnerTag, tag);
        }
    }
}

TEST(HtmlParserTest, PositionsPointIntoTheParsedText) {
    TnvHtmlParser parser;
    TStringList lines{"<a href=x>go</a>", "<img src=\"p.gif\">"};
    parser.ParseLines(lines);
    // The positions refer to the lines joined with CR LF, so the same separator has to be used
    // here. The first line has 16 characters and the break 2, which puts the value of src at
    // character 29.
    const std::string text = lines.Join("\r\n");
    ASSERT_EQ(parser.LinkList.Count(), 1);
    const TnvHtmlLink* link = parser.LinkList.Items(0);
    EXPECT_EQ(link->TextPos, 11);  // after its ">"
    ASSERT_EQ(link->LinkTags.Count(), 1);
    EXPECT_EQ(link->LinkTags.Items(0)->TextPos, 11);
    // TextPos counts from 1 and substr from 0, hence 10 for position 11.
    EXPECT_EQ(text.substr(10, 2), link->LinkTags.Items(0)->Source);
    ASSERT_EQ(parser.ImageList.Count(), 1);
    // The name is given in upper case on purpose: attributes are found whatever their case.
    const TnvHtmlAttribute* src = parser.ImageList.Items(0)->FindAttribute("SRC");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(text.substr(static_cast<std::size_t>(src->ValuePos - 1), 5), "p.gif");
}

// Pins the order of the events: the attributes of a tag come before the tag itself, and "form" or
// "control" comes after the tag event of the same tag. A control belongs to the open form even
// when a paragraph lies between them, and an input after "</form>" raises no control event.
TEST(HtmlParserTest, FormControlsJoinTheirFormInEventOrder) {
    TnvHtmlParser parser;
    std::vector<std::string> events;
    parser.OnParseTag = [&](TnvHtmlParser&, TnvHtmlTag& tag) { events.push_back("tag " + tag.TagName); };
    parser.OnParseAttribute = [&](TnvHtmlParser&, TnvHtmlTag&, TnvHtmlAttribute& a) {
        events.push_back("attribute " + a.AttributeName);
    };
    parser.OnParseForm = [&](TnvHtmlParser&, TnvHtmlForm&) { events.push_back("form"); };
    parser.OnParseFormControl = [&](TnvHtmlParser&, TnvHtmlForm&, TnvHtmlTag& control) {
        events.push_back("control " + control.GetAttributeValue("name"));
    };
    parser.Parse("<form><p><input name=a checked></p><textarea name=t></textarea></form><input name=b>");
    const std::vector<std::string> expected = {
        "tag form",         "form",           "tag p",     "attribute name",   "attribute checked", "tag input",
        "control a",        "attribute name", "tag textarea", "control t",     "attribute name",    "tag input"};
    EXPECT_EQ(events, expected);
    ASSERT_EQ(parser.FormList.Count(), 1);
    EXPECT_EQ(parser.FormList.Items(0)->FormControls.Count(), 2);
}

TEST(HtmlParserTest, TablesCollectRowsCellsAndNestedTables) {
    TnvHtmlParser parser;
    // Needed for the text pieces: under pmTagsOnly "x", "i" and "y" would not be kept, and their
    // cell events would be missing.
    parser.SetParseMethod(pmAll);
    std::vector<std::string> events;
    parser.OnParseTable = [&](TnvHtmlParser&, TnvHtmlTable&) { events.push_back("table"); };
    parser.OnParseTableRow = [&](TnvHtmlParser&, TnvHtmlTable&, TnvHtmlTableRow&) { events.push_back("row"); };
    parser.OnParseTableCell = [&](TnvHtmlParser&, TnvHtmlTable&, TnvHtmlTableRow&, TnvHtmlTableCell&) {
        events.push_back("cell");
    };
    parser.OnParseTableCellTag = [&](TnvHtmlParser&, TnvHtmlTable&, TnvHtmlTableRow&, TnvHtmlTableCell&,
                                     TnvHtmlTag& tag) {
        events.push_back("in cell " + (tag.IsTextTag ? tag.Source : tag.TagName));
    };
    parser.Parse("<table><tr><td>x<table><tr><td>i</td></tr></table></td><th>y</th></tr><tr></tr></table>");
    // The inner table first raises its own "table" event and is then reported as a tag of the
    // outer cell. After it closes, "th" continues the outer row, and the row without cells still
    // raises "row".
    const std::vector<std::string> expected = {"table", "row",  "cell",      "in cell x", "table",     "in cell table",
                                               "row",   "cell", "in cell i", "cell",      "in cell y", "row"};
    EXPECT_EQ(events, expected);
    ASSERT_EQ(parser.TableList.Count(), 2);
    // Tables are listed in the order they open, so the outer one is first although it closes last.
    const TnvHtmlTable* outer = parser.TableList.Items(0);
    const TnvHtmlTable* inner = parser.TableList.Items(1);
    ASSERT_EQ(outer->TableRows.Count(), 2);
    EXPECT_EQ(outer->TableRows.Items(0)->RowCells.Count(), 2);
    // The text "x" and the inner table. What stands inside the inner table belongs to its own
    // cells and is not counted here.
    EXPECT_EQ(outer->TableRows.Items(0)->RowCells.Items(0)->CellTags.Count(), 2);
    EXPECT_EQ(inner->TableRows.Count(), 1);
}

TEST(HtmlParserTest, PageStringsComeFromTitleAndMetaTags) {
    const char* page =
        "<html><head><title>Ho\r\nme</title><meta name=Author content=Ann>"
        "<meta name=description content=\"A page\"><meta NAME=keywords content='a,b'></head></html>";
    TnvHtmlParser parser;
    parser.SetParseMethod(pmAll);
    parser.Parse(page);
    EXPECT_EQ(parser.PageTitle, "Ho\r\nme");
    EXPECT_EQ(parser.PageAuthor, "Ann");
    EXPECT_EQ(parser.PageDescription, "A page");
    EXPECT_EQ(parser.PageKeywords, "a,b");
    // A null start means the search begins at the first tag; names and the value are compared
    // without regard to case.
    EXPECT_EQ(parser.AllTags.FindTagByAttribute("META", "name", nullptr, "KEYWORDS"), parser.MetaTagList.Items(2));
    // The start tag is itself part of the search, so a tag that matches is found again. To go on
    // to the next match, a caller has to start from the tag after it.
    EXPECT_EQ(parser.AllTags.FindTag("meta", parser.MetaTagList.Items(1)), parser.MetaTagList.Items(1));
    parser.SetParseMethod(pmTagsOnly);
    parser.Parse(page);
    EXPECT_EQ(parser.PageTitle, "");  // no text pieces outside links
    EXPECT_EQ(parser.PageAuthor, "Ann");
    // An empty text is still a full parse: it clears the tags and strings of the page before.
    parser.Parse("");
    EXPECT_EQ(parser.AllTags.Count(), 0);
    EXPECT_EQ(parser.PageAuthor, "");
}

// The page packs in what a chunk border could cut badly: comment ends, quotes inside quotes, CR
// LF, slashes before ">", a bare "--->" and a tag broken by "<". Each combination of method and
// closing tags is tried at each border.
TEST(HtmlParserTest, APageFedInPiecesGivesTheSameResultAsInOnePiece) {
    const std::string page =
        "<!DOCTYPE html><html><head><title>T/x</title><meta name=author content='A B'></head>\r\n"
        "<body><!-- <a href=no> --><a href=\"a.htm\" title='x \"y\"'>link/text</a><br/>\r\n"
        "<img src=i.gif><table><tr><td>c<a href=b.htm/>d</td></tr></table><frame src=f.htm>"
        "<form><input name=q value=a=b checked></form>---><p</b></p>tail";
    for (const TnvHtmlParseMethod method : {pmAll, pmTagsOnly, pmTextOnly}) {
        for (const bool closingTags : {false, true}) {
            SCOPED_TRACE(std::to_string(method) + (closingTags ? " with closing tags" : ""));
            TnvHtmlParser whole;
            whole.SetParseMethod(method);
            whole.SetIncludeClosingTags(closingTags);
            whole.Parse(page);
            const std::string expected = FullShape(whole);
            TnvHtmlParser pieces;
            pieces.SetParseMethod(method);
            pieces.SetIncludeClosingTags(closingTags);
            // Runs up to and including the page's size, so the first and last rounds have one
            // empty chunk. The same parser serves all rounds, which also checks that BeginParse
            // drops whatever the round before left.
            for (std::size_t split = 0; split <= page.size(); ++split) {
                pieces.BeginParse();
                pieces.ParseChunk(std::string_view(page).substr(0, split));
                pieces.ParseChunk(std::string_view(page).substr(split));
                pieces.EndParse();
                ASSERT_EQ(FullShape(pieces), expected) << "split at " << split;
            }
            pieces.BeginParse();
            // The view points at the loop's own variable, so it holds only during the call: the
            // parser has to copy what it needs before ParseChunk returns.
            for (const char c : page) pieces.ParseChunk(std::string_view(&c, 1));
            pieces.EndParse();
            EXPECT_EQ(FullShape(pieces), expected) << "one character at a time";
        }
    }
}

TEST(HtmlParserTest, LexemCheckerRestartsAfterAMismatch) {
    TnvTagLexemChecker checker;
    checker.Register("<!--", "-->");
    std::string reports;
    // Check answers for each character: 0 for nothing complete, 1 when the opening lexeme ends
    // there, 2 for the closing one. The string therefore has one digit per input character, 13 in
    // all.
    for (const char c : std::string("<!-->x--->-->")) reports += std::to_string(checker.Check(c));
    // "<!--" completes at its fourth character and "-->" at once after it; "x--->" cannot
    // complete because the third hyphen is not tried again as a first one.
    EXPECT_EQ(reports, "0001200000002");
    EXPECT_EQ(checker.LastIndex(), 0);
}

}  // namespace
}  // namespace nv

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "norvane/platform/Component.h"
#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

enum TnvHtmlParseMethod { pmAll, pmTagsOnly, pmTextOnly };

class TnvHtmlParser;
class TnvHtmlTag;

// One attribute of a tag as written: the value without its quotes, and where that value starts
// in the parsed text (1-based; 0 for no value or an empty quoted one).
class NV_EXPORT TnvHtmlAttribute {
public:
    std::string AttributeValue;
    std::string AttributeName;
    TnvHtmlTag* OwnerTag = nullptr;
    std::int32_t ValuePos = 0;
};

// A list of tags; the owning list frees its tags when it is cleared or destroyed.
class NV_EXPORT TnvHtmlTagList {
public:
    explicit TnvHtmlTagList(bool owning = false) : owning_(owning) {}
    ~TnvHtmlTagList() { Clear(); }
    TnvHtmlTagList(const TnvHtmlTagList&) = delete;
    TnvHtmlTagList& operator=(const TnvHtmlTagList&) = delete;

    int Count() const { return static_cast<int>(tags_.size()); }
    TnvHtmlTag* Items(int index) const { return tags_.at(static_cast<std::size_t>(index)); }
    void Add(TnvHtmlTag* tag) { tags_.push_back(tag); }
    TnvHtmlTag* Last() const { return tags_.empty() ? nullptr : tags_.back(); }
    int IndexOf(const TnvHtmlTag* tag) const;
    void Clear();
    // The first tag named `name` (ignoring case) from `start` on, or from the first tag when
    // `start` is none or not in the list.
    TnvHtmlTag* FindTag(const std::string& name, const TnvHtmlTag* start) const;
    // Likewise, the first such tag whose attribute `attributeName` has `value` (ignoring case).
    TnvHtmlTag* FindTagByAttribute(const std::string& name, const std::string& attributeName,
                                   const TnvHtmlTag* start, const std::string& value) const;

private:
    bool owning_;
    std::vector<TnvHtmlTag*> tags_;
};

// A non-owning list of one kind of tag.
template <class Tag>
class TnvHtmlTypedList : public TnvHtmlTagList {
public:
    Tag* Items(int index) const { return static_cast<Tag*>(TnvHtmlTagList::Items(index)); }
    Tag* Last() const { return static_cast<Tag*>(TnvHtmlTagList::Last()); }
};

// An element tag or a piece of text. Tags belong to their parser's AllTags and must not outlive it.
class NV_EXPORT TnvHtmlTag {
public:
    explicit TnvHtmlTag(TnvHtmlParser& parser) : parser_(parser) {}
    virtual ~TnvHtmlTag() = default;
    TnvHtmlTag(const TnvHtmlTag&) = delete;
    TnvHtmlTag& operator=(const TnvHtmlTag&) = delete;

    int AttributeCount() const { return static_cast<int>(attributes_.size()); }
    TnvHtmlAttribute* Attributes(int index) const { return attributes_.at(static_cast<std::size_t>(index)).get(); }
    TnvHtmlAttribute* AddAttribute();
    // The first attribute named `name` ignoring case, or none.
    TnvHtmlAttribute* FindAttribute(const std::string& name) const;
    std::string GetAttributeValue(const std::string& name) const;

    std::string TagName;
    TnvHtmlTag* ParentTag = nullptr;
    std::string Source;
    bool IsTextTag = false;
    TnvHtmlTag* NextInOrder = nullptr;
    bool IsEndTag = false;
    std::int32_t TextPos = 0;

    TnvHtmlParser& Parser() const { return parser_; }

    // Registers the tag in the parser's typed lists.
    virtual void AddToLists() {}
    // Reports the tag once its attributes are in: a form control joins its form here.
    virtual void NotifyParsed();
    // Whether the tag is content of the table cell it appears in (rows and cells are not).
    virtual bool IsCellContent() const { return true; }

private:
    std::vector<std::unique_ptr<TnvHtmlAttribute>> attributes_;
    TnvHtmlParser& parser_;
};

class NV_EXPORT TnvHtmlForm : public TnvHtmlTag {
public:
    using TnvHtmlTag::TnvHtmlTag;
    TnvHtmlTagList FormControls;
    void AddToLists() override;
    void NotifyParsed() override;
};

class NV_EXPORT TnvHtmlLink : public TnvHtmlTag {
public:
    using TnvHtmlTag::TnvHtmlTag;
    TnvHtmlTagList LinkTags;
    void AddToLists() override;
    void NotifyParsed() override;
};

class NV_EXPORT TnvHtmlFrame : public TnvHtmlTag {
public:
    using TnvHtmlTag::TnvHtmlTag;
    void AddToLists() override;
    void NotifyParsed() override;
};

class NV_EXPORT TnvHtmlImage : public TnvHtmlTag {
public:
    using TnvHtmlTag::TnvHtmlTag;
    void AddToLists() override;
    void NotifyParsed() override;
};

class NV_EXPORT TnvHtmlMetaTag : public TnvHtmlTag {
public:
    using TnvHtmlTag::TnvHtmlTag;
    void AddToLists() override;
    void NotifyParsed() override;
};

class NV_EXPORT TnvHtmlTableCell : public TnvHtmlTag {
public:
    using TnvHtmlTag::TnvHtmlTag;
    TnvHtmlTagList CellTags;
    void AddToLists() override;
    void NotifyParsed() override;
    bool IsCellContent() const override { return false; }
};

using TnvHtmlTableCellList = TnvHtmlTypedList<TnvHtmlTableCell>;

class NV_EXPORT TnvHtmlTableRow : public TnvHtmlTag {
public:
    using TnvHtmlTag::TnvHtmlTag;
    TnvHtmlTableCellList RowCells;
    void AddToLists() override;
    void NotifyParsed() override;
    bool IsCellContent() const override { return false; }
};

using TnvHtmlTableRowList = TnvHtmlTypedList<TnvHtmlTableRow>;

class NV_EXPORT TnvHtmlTable : public TnvHtmlTag {
public:
    using TnvHtmlTag::TnvHtmlTag;
    TnvHtmlTableRowList TableRows;
    void AddToLists() override;
    void NotifyParsed() override;
};

using TnvHtmlFormList = TnvHtmlTypedList<TnvHtmlForm>;
using TnvHtmlLinkList = TnvHtmlTypedList<TnvHtmlLink>;
using TnvHtmlImageList = TnvHtmlTypedList<TnvHtmlImage>;
using TnvHtmlFrameList = TnvHtmlTypedList<TnvHtmlFrame>;
using TnvHtmlTableList = TnvHtmlTypedList<TnvHtmlTable>;
using TnvHtmlMetaTagList = TnvHtmlTypedList<TnvHtmlMetaTag>;

// A stack of tags (not owned).
class NV_EXPORT TnvHtmlTagStack {
public:
    void Push(TnvHtmlTag* tag) { tags_.push_back(tag); }
    void Pop() { if (!tags_.empty()) tags_.pop_back(); }
    TnvHtmlTag* Top() const { return tags_.empty() ? nullptr : tags_.back(); }
    bool Empty() const { return tags_.empty(); }
    void Clear() { tags_.clear(); }

private:
    std::vector<TnvHtmlTag*> tags_;
};

// Follows pairs of start and end lexems ("<!--" and "-->") through a text fed one character at
// a time. Each lexem keeps a match counter starting at 1; a mismatching character resets it to 1
// and is not tried again as a first character.
class NV_EXPORT TnvTagLexemChecker {
public:
    void Register(const std::string& start, const std::string& end);
    // Feeds one (lower-cased) character: 2 when an end lexem completes, else 1 when a start
    // lexem completes, else 0. The end lexems are checked first.
    int Check(char c);
    int LastIndex() const { return lastIndex_; }

private:
    struct Lexem {
        std::string Text;
        std::size_t Counter = 1;
        bool Advance(char c);
    };
    std::vector<Lexem> starts_, ends_;
    int lastIndex_ = -1;
};

// Scans an HTML text once, left to right, into a flat list of tags and text pieces with their
// attributes and positions, and collects forms, links, images, frames, tables and meta tags. A
// tolerant scanner: no entity decoding, no tree beyond the parent link, no error for bad markup.
// A text can be parsed whole (Parse) or fed in pieces (BeginParse, ParseChunk, EndParse) with
// the same result. All events run on the calling thread, while the scan goes on.
class NV_EXPORT TnvHtmlParser : public TComponent {
public:
    explicit TnvHtmlParser(TComponent* owner = nullptr);
    ~TnvHtmlParser() override;

    TnvHtmlParseMethod ParseMethod() const { return parseMethod_; }
    void SetParseMethod(TnvHtmlParseMethod value) { if (value <= pmTextOnly) parseMethod_ = value; }
    bool IncludeClosingTags() const { return includeClosingTags_; }
    void SetIncludeClosingTags(bool value) { includeClosingTags_ = value; }

    void Parse(std::string_view text);
    // Parses the lines joined by CR LF.
    void ParseLines(const TStringList& lines);
    // The same scan in pieces: BeginParse clears the results; the pieces follow in order;
    // EndParse ends the scan and derives the page strings.
    void BeginParse();
    void ParseChunk(std::string_view chunk);
    void EndParse();

    bool TagsAllowed() const { return parseMethod_ == pmAll || parseMethod_ == pmTagsOnly; }
    bool TextAllowed() const { return parseMethod_ == pmAll || parseMethod_ == pmTextOnly || OpenLink; }
    // Whether the tag text names a tag that has no closing tag (br, img, input, ...).
    bool IsNonClosingTag(const std::string& tagText) const;

    TnvHtmlTagList AllTags{true};
    TnvHtmlFormList FormList;
    TnvHtmlLinkList LinkList;
    TnvHtmlImageList ImageList;
    TnvHtmlTableList TableList;
    TnvHtmlFrameList FrameList;
    TnvHtmlMetaTagList MetaTagList;
    std::string PageTitle, PageAuthor, PageDescription, PageKeywords;

    // Working state of the scan.
    TnvHtmlLink* OpenLink = nullptr;
    TnvHtmlTagStack OpenTables;
    TStringList SingleTags;

    std::function<void(TnvHtmlParser& sender, TnvHtmlTag& tag)> OnParseTag;
    std::function<void(TnvHtmlParser& sender, TnvHtmlTag& tag, TnvHtmlAttribute& attribute)> OnParseAttribute;
    std::function<void(TnvHtmlParser& sender, TnvHtmlForm& form)> OnParseForm;
    std::function<void(TnvHtmlParser& sender, TnvHtmlLink& link)> OnParseLink;
    std::function<void(TnvHtmlParser& sender, TnvHtmlFrame& frame)> OnParseFrame;
    std::function<void(TnvHtmlParser& sender, TnvHtmlImage& image)> OnParseImage;
    std::function<void(TnvHtmlParser& sender, TnvHtmlForm& form, TnvHtmlTag& control)> OnParseFormControl;
    std::function<void(TnvHtmlParser& sender, TnvHtmlTable& table)> OnParseTable;
    std::function<void(TnvHtmlParser& sender, TnvHtmlTable& table, TnvHtmlTableRow& row)> OnParseTableRow;
    std::function<void(TnvHtmlParser& sender, TnvHtmlTable& table, TnvHtmlTableRow& row, TnvHtmlTableCell& cell)>
        OnParseTableCell;
    std::function<void(TnvHtmlParser& sender, TnvHtmlTable& table, TnvHtmlTableRow& row, TnvHtmlTableCell& cell,
                       TnvHtmlTag& tag)>
        OnParseTableCellTag;
    std::function<void(TnvHtmlParser& sender, TnvHtmlMetaTag& tag)> OnParseMetaTag;

    // Event raisers, called by the tags as they are parsed.
    virtual void DoParseTag(TnvHtmlTag& tag) { if (OnParseTag) OnParseTag(*this, tag); }
    virtual void DoParseAttribute(TnvHtmlTag& tag, TnvHtmlAttribute& attribute) {
        if (OnParseAttribute) OnParseAttribute(*this, tag, attribute);
    }
    virtual void DoParseForm(TnvHtmlForm& form) { if (OnParseForm) OnParseForm(*this, form); }
    virtual void DoParseLink(TnvHtmlLink& link) { if (OnParseLink) OnParseLink(*this, link); }
    virtual void DoParseFrame(TnvHtmlFrame& frame) { if (OnParseFrame) OnParseFrame(*this, frame); }
    virtual void DoParseImage(TnvHtmlImage& image) { if (OnParseImage) OnParseImage(*this, image); }
    virtual void DoParseFormControl(TnvHtmlForm& form, TnvHtmlTag& control) {
        if (OnParseFormControl) OnParseFormControl(*this, form, control);
    }
    virtual void DoParseTable(TnvHtmlTable& table) { if (OnParseTable) OnParseTable(*this, table); }
    virtual void DoParseTableRow(TnvHtmlTable& table, TnvHtmlTableRow& row) {
        if (OnParseTableRow) OnParseTableRow(*this, table, row);
    }
    virtual void DoParseTableCell(TnvHtmlTable& table, TnvHtmlTableRow& row, TnvHtmlTableCell& cell) {
        if (OnParseTableCell) OnParseTableCell(*this, table, row, cell);
    }
    virtual void DoParseTableCellTag(TnvHtmlTable& table, TnvHtmlTableRow& row, TnvHtmlTableCell& cell,
                                     TnvHtmlTag& tag) {
        if (OnParseTableCellTag) OnParseTableCellTag(*this, table, row, cell, tag);
    }
    virtual void DoParseMetaTag(TnvHtmlMetaTag& tag) { if (OnParseMetaTag) OnParseMetaTag(*this, tag); }

    // The table on top of OpenTables and its last row and that row's last cell, as far as they exist.
    TnvHtmlTable* CurrentTable() const;
    TnvHtmlTableRow* CurrentRow() const;
    TnvHtmlTableCell* CurrentCell() const;

protected:
    virtual void AddTextTag(const std::string& text, TnvHtmlTag* parent, std::int32_t position);
    virtual TnvHtmlTag* ParseTag(const std::string& tagText, TnvHtmlTag* parent, std::int32_t namePos,
                                 std::int64_t endIndex);
    virtual TnvHtmlTag* CreateTag(const std::string& name, const std::string& source, std::int32_t position,
                                  TnvHtmlTag* parent);
    virtual void ParseAttributes(TnvHtmlTag& tag, const std::string& text, std::int32_t position);
    virtual void RegisterLexems(TnvTagLexemChecker& checker);
    virtual void RegisterNonClosingTags(TStringList& list);
    virtual void Clear();

private:
    void ProcessTag(TnvHtmlTag& tag, const std::string& attributeText, std::int32_t position);
    void AppendTag(TnvHtmlTag* tag);
    void ScanChar(char c);
    void CloseTag();
    void DerivePageStrings();

    // The scan in progress.
    struct ScanState;
    std::unique_ptr<ScanState> scan_;
    TnvHtmlParseMethod parseMethod_ = pmTagsOnly;
    bool includeClosingTags_ = false;
};

}  // namespace nv

#include "norvane/content/nvHtmlParser.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsNameEnd(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '=';
}

// The name part of a tag text: the characters before the first blank, quote or equals sign.
std::size_t NameLength(const std::string& tagText) {
    const auto end = std::find_if(tagText.begin(), tagText.end(), IsNameEnd);
    return static_cast<std::size_t>(end - tagText.begin());
}

// Positions are 32-bit; a text whose positions would not fit is refused before any of it is scanned.
constexpr std::int64_t MaxTextLength = std::numeric_limits<std::int32_t>::max() - 4;

}  // namespace

// ---- lists

int TnvHtmlTagList::IndexOf(const TnvHtmlTag* tag) const {
    const auto found = std::find(tags_.begin(), tags_.end(), tag);
    return found == tags_.end() ? -1 : static_cast<int>(found - tags_.begin());
}

void TnvHtmlTagList::Clear() {
    if (owning_)
        for (TnvHtmlTag* tag : tags_) delete tag;
    tags_.clear();
}

TnvHtmlTag* TnvHtmlTagList::FindTag(const std::string& name, const TnvHtmlTag* start) const {
    return FindTagByAttribute(name, std::string(), start, std::string());
}

TnvHtmlTag* TnvHtmlTagList::FindTagByAttribute(const std::string& name, const std::string& attributeName,
                                               const TnvHtmlTag* start, const std::string& value) const {
    const int from = std::max(start ? IndexOf(start) : 0, 0);
    for (int i = from; i < Count(); ++i) {
        TnvHtmlTag* tag = Items(i);
        if (!SameText(tag->TagName, name)) continue;
        if (attributeName.empty()) return tag;
        const TnvHtmlAttribute* attribute = tag->FindAttribute(attributeName);
        if (attribute && SameText(attribute->AttributeValue, value)) return tag;
    }
    return nullptr;
}

// ---- tags

TnvHtmlAttribute* TnvHtmlTag::AddAttribute() {
    attributes_.push_back(std::make_unique<TnvHtmlAttribute>());
    attributes_.back()->OwnerTag = this;
    return attributes_.back().get();
}

TnvHtmlAttribute* TnvHtmlTag::FindAttribute(const std::string& name) const {
    for (const auto& attribute : attributes_)
        if (SameText(attribute->AttributeName, name)) return attribute.get();
    return nullptr;
}

std::string TnvHtmlTag::GetAttributeValue(const std::string& name) const {
    const TnvHtmlAttribute* attribute = FindAttribute(name);
    return attribute ? attribute->AttributeValue : std::string();
}

void TnvHtmlTag::NotifyParsed() {
    if (!SameText(TagName, "input") && !SameText(TagName, "select") && !SameText(TagName, "textarea")) return;
    for (TnvHtmlTag* parent = ParentTag; parent; parent = parent->ParentTag) {
        if (auto* form = dynamic_cast<TnvHtmlForm*>(parent)) {
            form->FormControls.Add(this);
            parser_.DoParseFormControl(*form, *this);
            return;
        }
    }
}

void TnvHtmlForm::AddToLists() { Parser().FormList.Add(this); }
void TnvHtmlForm::NotifyParsed() {
    TnvHtmlTag::NotifyParsed();
    Parser().DoParseForm(*this);
}

void TnvHtmlLink::AddToLists() {
    Parser().LinkList.Add(this);
    Parser().OpenLink = this;
}
void TnvHtmlLink::NotifyParsed() {
    TnvHtmlTag::NotifyParsed();
    Parser().DoParseLink(*this);
}

void TnvHtmlFrame::AddToLists() { Parser().FrameList.Add(this); }
void TnvHtmlFrame::NotifyParsed() {
    TnvHtmlTag::NotifyParsed();
    Parser().DoParseFrame(*this);
}

void TnvHtmlImage::AddToLists() { Parser().ImageList.Add(this); }
void TnvHtmlImage::NotifyParsed() {
    TnvHtmlTag::NotifyParsed();
    Parser().DoParseImage(*this);
}

void TnvHtmlMetaTag::AddToLists() { Parser().MetaTagList.Add(this); }
void TnvHtmlMetaTag::NotifyParsed() {
    TnvHtmlTag::NotifyParsed();
    Parser().DoParseMetaTag(*this);
}

void TnvHtmlTable::AddToLists() {
    Parser().TableList.Add(this);
    Parser().OpenTables.Push(this);
}
void TnvHtmlTable::NotifyParsed() {
    TnvHtmlTag::NotifyParsed();
    Parser().DoParseTable(*this);
}

void TnvHtmlTableRow::AddToLists() {
    if (TnvHtmlTable* table = Parser().CurrentTable()) table->TableRows.Add(this);
}
void TnvHtmlTableRow::NotifyParsed() {
    TnvHtmlTag::NotifyParsed();
    if (TnvHtmlTable* table = Parser().CurrentTable()) Parser().DoParseTableRow(*table, *this);
}

void TnvHtmlTableCell::AddToLists() {
    if (TnvHtmlTableRow* row = Parser().CurrentRow()) row->RowCells.Add(this);
}
void TnvHtmlTableCell::NotifyParsed() {
    TnvHtmlTag::NotifyParsed();
    TnvHtmlTable* table = Parser().CurrentTable();
    TnvHtmlTableRow* row = Parser().CurrentRow();
    if (table && row) Parser().DoParseTableCell(*table, *row, *this);
}

// ---- lexem checker

void TnvTagLexemChecker::Register(const std::string& start, const std::string& end) {
    starts_.push_back({start});
    ends_.push_back({end});
}

bool TnvTagLexemChecker::Lexem::Advance(char c) {
    if (Counter > Text.size() || c != Text[Counter - 1])
        Counter = 1;
    else
        ++Counter;
    return Counter > Text.size();
}

int TnvTagLexemChecker::Check(char c) {
    int startDone = -1, endDone = -1;
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        if (starts_[i].Advance(c) && startDone < 0) startDone = static_cast<int>(i);
        if (ends_[i].Advance(c) && endDone < 0) endDone = static_cast<int>(i);
    }
    if (endDone >= 0) {
        lastIndex_ = endDone;
        return 2;
    }
    if (startDone >= 0) {
        lastIndex_ = startDone;
        return 1;
    }
    return 0;
}

// ---- parser

struct TnvHtmlParser::ScanState {
    TnvHtmlTagStack openTags;
    TnvTagLexemChecker checker;
    bool insideTag = false;
    bool closingTag = false;
    bool insideLexem = false;
    // A "/" inside a tag is kept unless a ">" follows it; the next character decides.
    bool slashPending = false;
    std::string tagText;
    std::string pendingText;
    std::int64_t marker = -1;  // 0-based index of the last "<" or ">"
    std::int64_t index = 0;    // 0-based index of the character being scanned
    char previous = 0;
};

TnvHtmlParser::TnvHtmlParser(TComponent* owner) : TComponent(owner) { RegisterNonClosingTags(SingleTags); }

TnvHtmlParser::~TnvHtmlParser() { Clear(); }

void TnvHtmlParser::RegisterLexems(TnvTagLexemChecker& checker) { checker.Register("<!--", "-->"); }

void TnvHtmlParser::RegisterNonClosingTags(TStringList& list) {
    for (const char* name : {"br", "input", "select", "textarea", "frame", "iframe", "img", "!doctype", "link"})
        list.Add(name);
}

void TnvHtmlParser::Clear() {
    FormList.Clear();
    LinkList.Clear();
    ImageList.Clear();
    TableList.Clear();
    FrameList.Clear();
    MetaTagList.Clear();
    OpenTables.Clear();
    OpenLink = nullptr;
    AllTags.Clear();
    PageTitle.clear();
    PageAuthor.clear();
    PageDescription.clear();
    PageKeywords.clear();
}

bool TnvHtmlParser::IsNonClosingTag(const std::string& tagText) const {
    return SingleTags.IndexOf(LowerCase(Trim(tagText.substr(0, NameLength(tagText))))) >= 0;
}

TnvHtmlTable* TnvHtmlParser::CurrentTable() const { return static_cast<TnvHtmlTable*>(OpenTables.Top()); }

TnvHtmlTableRow* TnvHtmlParser::CurrentRow() const {
    TnvHtmlTable* table = CurrentTable();
    return table ? table->TableRows.Last() : nullptr;
}

TnvHtmlTableCell* TnvHtmlParser::CurrentCell() const {
    TnvHtmlTableRow* row = CurrentRow();
    return row ? row->RowCells.Last() : nullptr;
}

void TnvHtmlParser::Parse(std::string_view text) {
    Clear();
    if (text.empty()) return;
    BeginParse();
    ParseChunk(text);
    EndParse();
}

void TnvHtmlParser::ParseLines(const TStringList& lines) { Parse(lines.Join("\r\n")); }

void TnvHtmlParser::BeginParse() {
    Clear();
    scan_ = std::make_unique<ScanState>();
    RegisterLexems(scan_->checker);
}

void TnvHtmlParser::ParseChunk(std::string_view chunk) {
    if (!scan_) BeginParse();
    if (static_cast<std::int64_t>(chunk.size()) > MaxTextLength - scan_->index)
        throw Exception(Format("The HTML text is too long to parse: more than %lld characters",
                               static_cast<long long>(MaxTextLength)));
    for (const char c : chunk) {
        ScanChar(c);
        scan_->previous = c;
        ++scan_->index;
    }
}

void TnvHtmlParser::EndParse() {
    // A tag not closed when the text ends, and text after the last tag, produce nothing.
    scan_.reset();
    OpenTables.Clear();
    DerivePageStrings();
}

void TnvHtmlParser::ScanChar(char c) {
    ScanState& s = *scan_;
    const auto i = s.index;
    if (s.slashPending) {
        s.slashPending = false;
        if (c != '>') s.tagText += '/';
    }
    const int lexem = s.checker.Check(LowerChar(c));
    if (lexem == 1 && !s.insideLexem) {
        // A comment start: a tag named "!--" is made whatever the parse method, and the rest up
        // to the end lexem is skipped.
        s.tagText += c;
        s.insideLexem = true;
        ParseTag(s.tagText, s.openTags.Top(), static_cast<std::int32_t>(s.marker + 2), i);
        s.insideTag = false;
        s.closingTag = false;
    } else if (lexem == 2) {
        s.insideLexem = false;
        if (includeClosingTags_) {
            TnvHtmlTag* top = s.openTags.Top();
            CreateTag(s.tagText, std::string(), static_cast<std::int32_t>(i - 3 + 2), top ? top->ParentTag : nullptr)
                ->IsEndTag = true;
        }
    }
    if (s.insideLexem) return;

    switch (c) {
    case '<':
        if (s.insideTag) return;  // a "<" inside a tag is dropped
        s.tagText.clear();
        s.marker = i;
        s.insideTag = true;
        if (!s.pendingText.empty()) {
            if (TextAllowed())
                AddTextTag(s.pendingText, s.openTags.Top(),
                           static_cast<std::int32_t>(i - static_cast<std::int64_t>(s.pendingText.size()) + 1));
            s.pendingText.clear();
        }
        return;
    case '>':
        if (!s.insideTag) return;
        CloseTag();
        s.insideTag = false;
        s.closingTag = false;
        s.tagText.clear();
        s.marker = i;
        return;
    case '/':
        if (s.insideTag) {
            if (s.previous == '<')
                s.closingTag = true;
            else
                s.slashPending = true;
            return;
        }
        break;
    default:
        break;
    }
    if (s.insideTag)
        s.tagText += c;
    else if (TextAllowed())
        s.pendingText += c;
}

void TnvHtmlParser::CloseTag() {
    ScanState& s = *scan_;
    const auto i = s.index;
    TnvHtmlTag* top = s.openTags.Top();
    if (s.closingTag) {
        TnvHtmlTag* parent = top ? top->ParentTag : nullptr;
        if (top && SameText(top->TagName, s.tagText)) {
            s.openTags.Pop();
            if (SameText(s.tagText, "table")) OpenTables.Pop();
        }
        if (SameText(s.tagText, "a")) OpenLink = nullptr;
        if (includeClosingTags_)
            CreateTag(s.tagText, std::string(),
                      static_cast<std::int32_t>(i - static_cast<std::int64_t>(s.tagText.size()) - 1), parent)
                ->IsEndTag = true;
        return;
    }
    if (!TagsAllowed()) return;
    const bool single = s.previous == '/' || IsNonClosingTag(s.tagText);
    TnvHtmlTag* tag = ParseTag(s.tagText, top, static_cast<std::int32_t>(s.marker + 2), i);
    if (!single)
        s.openTags.Push(tag);
    else if (tag == OpenLink)
        OpenLink = nullptr;  // a link closed in its own tag holds no text
}

void TnvHtmlParser::AppendTag(TnvHtmlTag* tag) {
    if (TnvHtmlTag* last = AllTags.Last()) last->NextInOrder = tag;
    AllTags.Add(tag);
}

void TnvHtmlParser::AddTextTag(const std::string& text, TnvHtmlTag* parent, std::int32_t position) {
    auto* tag = new TnvHtmlTag(*this);
    tag->Source = text;
    tag->ParentTag = parent;
    AppendTag(tag);
    if (OpenLink) OpenLink->LinkTags.Add(tag);
    tag->TextPos = position;
    TnvHtmlTableCell* cell = CurrentCell();
    if (cell) cell->CellTags.Add(tag);
    tag->IsTextTag = true;
    DoParseTag(*tag);
    if (cell) DoParseTableCellTag(*CurrentTable(), *CurrentRow(), *cell, *tag);
}

TnvHtmlTag* TnvHtmlParser::ParseTag(const std::string& tagText, TnvHtmlTag* parent, std::int32_t namePos,
                                    std::int64_t endIndex) {
    const std::size_t nameLength = NameLength(tagText);
    std::string source;
    source.reserve(tagText.size());
    for (const char c : tagText)
        if (c != '\t' && c != '\r' && c != '\n') source += c;
    TnvHtmlTag* tag =
        CreateTag(tagText.substr(0, nameLength), source, static_cast<std::int32_t>(endIndex + 2), parent);
    if (OpenLink) OpenLink->LinkTags.Add(tag);
    ProcessTag(*tag, tagText.substr(nameLength), namePos + static_cast<std::int32_t>(nameLength));
    return tag;
}

TnvHtmlTag* TnvHtmlParser::CreateTag(const std::string& name, const std::string& source, std::int32_t position,
                                     TnvHtmlTag* parent) {
    const std::string lower = LowerCase(name);
    TnvHtmlTag* tag;
    if (lower == "form")
        tag = new TnvHtmlForm(*this);
    else if (lower == "a")
        tag = new TnvHtmlLink(*this);
    else if (lower == "frame" || lower == "iframe")
        tag = new TnvHtmlFrame(*this);
    else if (lower == "img")
        tag = new TnvHtmlImage(*this);
    else if (lower == "table")
        tag = new TnvHtmlTable(*this);
    else if (lower == "tr")
        tag = new TnvHtmlTableRow(*this);
    else if (lower == "td" || lower == "th")
        tag = new TnvHtmlTableCell(*this);
    else if (lower == "meta")
        tag = new TnvHtmlMetaTag(*this);
    else
        tag = new TnvHtmlTag(*this);
    tag->TagName = name;
    tag->Source = source;
    tag->ParentTag = parent;
    AppendTag(tag);
    tag->TextPos = position;
    return tag;
}

void TnvHtmlParser::ProcessTag(TnvHtmlTag& tag, const std::string& attributeText, std::int32_t position) {
    TnvHtmlTable* table = CurrentTable();
    TnvHtmlTableRow* row = CurrentRow();
    TnvHtmlTableCell* cell = tag.IsCellContent() ? CurrentCell() : nullptr;
    if (cell) cell->CellTags.Add(&tag);
    tag.AddToLists();
    ParseAttributes(tag, attributeText, position);
    DoParseTag(tag);
    tag.NotifyParsed();
    if (cell) DoParseTableCellTag(*table, *row, *cell, tag);
}

void TnvHtmlParser::ParseAttributes(TnvHtmlTag& tag, const std::string& text, std::int32_t position) {
    if (SameText(tag.TagName, "!DOCTYPE")) return;
    std::string name, value;
    bool nameStarted = false, valueStarted = false, afterEquals = false, inQuote = false, nameEndedBySpace = false;
    char quote = 0;
    std::int32_t valuePos = 0;
    // Emitting hands the name and value over, so neither is emitted twice nor runs into the next one.
    const auto emit = [&](bool withValue) {
        TnvHtmlAttribute* attribute = tag.AddAttribute();
        attribute->AttributeName = std::move(name);
        attribute->AttributeValue = withValue ? std::move(value) : std::string();
        attribute->ValuePos = withValue && !attribute->AttributeValue.empty() ? valuePos : 0;
        name.clear();
        value.clear();
        valuePos = 0;
        DoParseAttribute(tag, *attribute);
    };
    const auto reset = [&] {
        nameStarted = valueStarted = afterEquals = inQuote = false;
        name.clear();
        value.clear();
        valuePos = 0;
    };
    const auto appendValue = [&](char c, std::int32_t at) {
        if (value.empty()) valuePos = at;
        value += c;
        valueStarted = true;
    };
    const auto startName = [&](char c) {
        name += c;
        nameStarted = true;
    };
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        const std::int32_t at = position + static_cast<std::int32_t>(k);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inQuote) {
                appendValue(c, at);
            } else if (valueStarted) {
                emit(true);
                reset();
            } else if (nameStarted) {
                nameEndedBySpace = true;
            }
            continue;
        }
        const bool endedBySpace = std::exchange(nameEndedBySpace, false);
        if (c == '"' || c == '\'') {
            if (afterEquals && inQuote && c != quote) {
                appendValue(c, at);
            } else if (afterEquals && inQuote) {
                if (value.empty()) {
                    emit(true);
                    reset();
                }
                inQuote = false;
                afterEquals = false;
            } else if (afterEquals) {
                quote = c;
                inQuote = true;
            } else {
                reset();
            }
        } else if (c == '=') {
            if (inQuote || valueStarted) {
                appendValue(c, at);
            } else {
                afterEquals = nameStarted;
                nameStarted = false;
                valueStarted = false;
            }
        } else if (endedBySpace) {
            emit(false);
            reset();
            startName(c);
        } else if (afterEquals) {
            appendValue(c, at);
        } else if (valueStarted) {
            emit(true);
            reset();
            startName(c);
        } else {
            startName(c);
        }
    }
    if (valueStarted)
        emit(true);
    else if (nameStarted)
        emit(false);
}

void TnvHtmlParser::DerivePageStrings() {
    if (const TnvHtmlTag* title = AllTags.FindTag("title", nullptr); title && title->NextInOrder &&
                                                                     title->NextInOrder->IsTextTag)
        PageTitle = title->NextInOrder->Source;
    const auto metaContent = [this](const char* name) {
        for (int i = 0; i < MetaTagList.Count(); ++i)
            if (SameText(MetaTagList.Items(i)->GetAttributeValue("name"), name))
                return MetaTagList.Items(i)->GetAttributeValue("content");
        return std::string();
    };
    PageAuthor = metaContent("author");
    PageDescription = metaContent("description");
    PageKeywords = metaContent("keywords");
}

}  // namespace nv

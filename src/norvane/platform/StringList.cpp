/*
 * Keeps lines of text with optional object pointers in one vector and reports edits of it through
 * OnChange. Edits of the lines end in Changed, which calls the handler at once or, inside an
 * update bracket, leaves a flag for the outermost EndUpdate. NAME=VALUE access is a view of the
 * same lines, split at the first '=' on each call and found by linear search. Files go through
 * streams, and streams through SetText and Text, so loading replaces the whole list and saving
 * writes the text but no objects.
 */
#include "norvane/platform/StringList.h"

#include <algorithm>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/Stream.h"

namespace nv {

TStringList::TStringList(std::initializer_list<std::string> lines) {
    for (const auto& line : lines) items_.push_back({line, nullptr});
}

// Copies lines and object pointers only; the handler and any open update bracket stay with the
// original.
TStringList::TStringList(const TStringList& other) : TPersistent(), items_(other.items_) {}

TStringList& TStringList::operator=(const TStringList& other) {
    if (this != &other) Assign(&other);
    return *this;
}

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(Format("List index out of bounds (%d)", index));
}

const std::string& TStringList::Strings(int index) const {
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].text;
}

void TStringList::SetString(int index, const std::string& text) {
    CheckIndex(index);
    auto& item = items_[static_cast<std::size_t>(index)];
    // The comparison is exact, so a change of case alone still counts as a change, while storing
    // the same text again does not call OnChange.
    if (item.text == text) return;
    item.text = text;
    Changed();
}

void* TStringList::Objects(int index) const {
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].object;
}

// Replaces only the pointer and does not call Changed, so OnChange stays silent; the previous
// object is not freed.
void TStringList::SetObject(int index, void* object) {
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].object = object;
}

int TStringList::AddObject(const std::string& text, void* object) {
    items_.push_back({text, object});
    Changed();
    return Count() - 1;
}

void TStringList::AddStrings(const TStringList& other) {
    if (other.Empty()) return;
    // Inserting a vector's own range into itself is undefined, as growth can invalidate the source
    // iterators, hence the copy.
    const std::vector<Item> copy = other.items_;  // other may be this list
    items_.insert(items_.end(), copy.begin(), copy.end());
    Changed();
}

void TStringList::Insert(int index, const std::string& text, void* object) {
    // Unlike CheckIndex, this admits index == Count(), which appends.
    if (index < 0 || index > Count())
        throw EListError(Format("List index out of bounds (%d)", index));
    items_.insert(items_.begin() + index, Item{text, object});
    Changed();
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
    Changed();
}

void TStringList::Clear() {
    if (items_.empty()) return;
    items_.clear();
    Changed();
}

// `to` is the line's index after the move: in A B C D, Move(0, 2) first leaves B C D, then inserts
// at 2, giving B C A D. Both indexes are checked before the erase, so a bad one leaves the list
// unchanged.
void TStringList::Move(int from, int to) {
    if (from == to) return;
    CheckIndex(from);
    CheckIndex(to);
    Item item = items_[static_cast<std::size_t>(from)];
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, item);
    Changed();
}

void TStringList::Sort() {
    std::stable_sort(items_.begin(), items_.end(),
                     [](const Item& a, const Item& b) { return CompareText(a.text, b.text) < 0; });
    Changed();
}

int TStringList::IndexOf(const std::string& text) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(items_[static_cast<std::size_t>(i)].text, text)) return i;
    return -1;
}

int TStringList::IndexOfObject(const void* object) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<std::size_t>(i)].object == object) return i;
    return -1;
}

// Gives an empty string for a line without '='; for "a=b=c" the name is "a" and ValueFromIndex
// gives "b=c".
std::string TStringList::Names(int index) const {
    const std::string& line = Strings(index);
    const auto equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(0, equals);
}

std::string TStringList::ValueFromIndex(int index) const {
    const std::string& line = Strings(index);
    const auto equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

int TStringList::IndexOfName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = items_[static_cast<std::size_t>(i)].text;
        const auto equals = line.find('=');
        if (equals != std::string::npos && SameText(line.substr(0, equals), name)) return i;
    }
    return -1;
}

// An absent name and a name with nothing after '=' both give an empty string; IndexOfName tells
// them apart.
std::string TStringList::Values(const std::string& name) const {
    const int index = IndexOfName(name);
    return index < 0 ? std::string() : ValueFromIndex(index);
}

// Acts on the first line whose name matches. Replacing rewrites the whole line, so the name takes
// the caller's spelling, while the line keeps its place and its object.
void TStringList::SetValue(const std::string& name, const std::string& value) {
    const int index = IndexOfName(name);
    if (value.empty()) {
        if (index >= 0) Delete(index);
    } else if (index < 0) {
        Add(name + "=" + value);
    } else {
        SetString(index, name + "=" + value);
    }
}

// An empty list gives no text at all, while a list of one empty line gives a single CR LF, so
// SetText can restore either.
std::string TStringList::Text() const { return Join("\r\n") + (Empty() ? "" : "\r\n"); }

std::string TStringList::Join(const std::string& separator) const {
    std::string result;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) result += separator;
        result += items_[i].text;
    }
    return result;
}

// Objects of the old lines are dropped with them. For "a", CR LF, LF, "b" the result is "a", an
// empty line and "b".
void TStringList::SetText(const std::string& text) {
    std::vector<Item> lines;
    // A line ends at LF, CR LF or CR alone: at most one line per end character, and a last one.
    lines.reserve(static_cast<std::size_t>(
                      std::count_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; })) +
                  1);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back({text.substr(start, i - start), nullptr});
        // Steps over the LF of a CR LF pair, which would otherwise end a second, empty line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Text after the last line end is a line of its own; when the text finishes with a line end,
    // start equals its size and nothing is added.
    if (start < text.size()) lines.push_back({text.substr(start), nullptr});
    items_ = std::move(lines);
    Changed();
}

// Takes the bytes from the current position to the end, not from the start of the stream.
void TStringList::LoadFromStream(TStream& stream) {
    std::string text(static_cast<std::size_t>(stream.Size() - stream.Position()), '\0');
    // Read may return fewer bytes than asked for; trimming to its count keeps the zero filler out
    // of the last line.
    text.resize(static_cast<std::size_t>(stream.Read(text.data(), static_cast<std::int64_t>(text.size()))));
    SetText(text);
}

void TStringList::SaveToStream(TStream& stream) const {
    const std::string text = Text();
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void TStringList::LoadFromFile(const std::string& path) {
    TFileStream file(path, fmOpenRead);
    LoadFromStream(file);
}

void TStringList::SaveToFile(const std::string& path) const {
    TFileStream file(path, fmCreate);
    SaveToStream(file);
}

void TStringList::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored, so the count never goes below zero.
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0 && changedInUpdate_) {
        // Cleared before the call, so a bracket that the handler opens itself starts with no
        // change recorded.
        changedInUpdate_ = false;
        if (OnChange) OnChange(*this);
    }
}

void TStringList::Changed() {
    if (updateCount_ > 0) {
        changedInUpdate_ = true;
    } else if (OnChange) {
        OnChange(*this);
    }
}

void TStringList::Assign(const TPersistent* source) {
    if (const auto* other = dynamic_cast<const TStringList*>(source)) {
        if (other == this) return;
        items_ = other->items_;
        Changed();
        return;
    }
    // Sources of other types, and null, for which dynamic_cast gives null, are left to the base
    // class.
    TPersistent::Assign(source);
}

// Compares texts exactly and in order, case included, unlike IndexOf; objects are not compared.
bool TStringList::operator==(const TStringList& other) const {
    if (Count() != other.Count()) return false;
    for (int i = 0; i < Count(); ++i)
        if (Strings(i) != other.Strings(i)) return false;
    return true;
}

}  // namespace nv

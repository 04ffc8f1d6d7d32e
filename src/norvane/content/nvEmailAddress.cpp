#include "norvane/content/nvEmailAddress.h"

#include <cstring>
#include <vector>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

constexpr std::size_t kNoRun = std::string::npos;

// Where `what` first occurs in `text`, both upper-cased already, or npos. Knuth-Morris-Pratt:
// linear in both lengths whatever the texts hold (a plain search can compare almost all of
// `what` at every position of `text`).
std::size_t FindFirst(const std::string& text, const std::string& what) {
    if (what.empty()) return 0;
    std::vector<std::size_t> border(what.size(), 0);  // longest proper border of what[0..i]
    for (std::size_t i = 1, k = 0; i < what.size(); ++i) {
        while (k > 0 && what[i] != what[k]) k = border[k - 1];
        if (what[i] == what[k]) ++k;
        border[i] = k;
    }
    for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != what[k]) k = border[k - 1];
        if (text[i] == what[k]) ++k;
        if (k == what.size()) return i + 1 - k;
    }
    return std::string::npos;
}

}  // namespace

bool IsEmailChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::strchr("!#$%&'*+-/=?_`{}|~^.@\"", c) != nullptr;
}

std::string ExtractEmail(const std::string& text) {
    bool inQuote = false, inComment = false, inAngle = false, atSeen = false;
    std::size_t runStart = kNoRun;
    // The result as a range of the text, copied once at the end: an address in angle brackets
    // may be replaced again at every ">".
    std::size_t resultStart = 0, resultLength = 0;
    bool found = false;
    auto take = [&](std::size_t start, std::size_t length) {
        resultStart = start;
        resultLength = length;
        found = true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool escaped = i > 0 && text[i - 1] == '\\';
        if (!inQuote && !inComment && c == '@' && i > 0 && i + 1 < text.size() && IsEmailChar(text[i - 1]) &&
            IsEmailChar(text[i + 1]))
            atSeen = true;
        if (c == '"' && !escaped) inQuote = !inQuote;
        if (c == '<' && !escaped) {
            runStart = kNoRun;
            inAngle = true;
            continue;
        }
        if (c == '>' && !escaped && inAngle) {
            if (runStart == kNoRun)
                take(0, text.size());
            else
                take(runStart, i - runStart);
            runStart = kNoRun;
            inAngle = false;
        }
        if (c == '(' && !escaped && !inQuote) inComment = true;
        else if (c == ')' && !escaped && inComment) inComment = false;
        if (inQuote || inAngle || IsEmailChar(c)) {
            if (runStart == kNoRun) runStart = i;
        } else {
            if (atSeen && runStart != kNoRun) take(runStart, i - runStart);
            runStart = kNoRun;
            atSeen = false;
        }
    }
    // Every range taken is non-empty, so "none taken" is the empty result.
    if ((atSeen || inAngle) && runStart != kNoRun && !found) take(runStart, text.size() - runStart);
    return found ? text.substr(resultStart, resultLength) : std::string();
}

std::string ExtractName(const std::string& text, const std::string& email) {
    // The bracketed address if the text holds it, else the address itself, removed ignoring case.
    const std::string upperText = UpperCase(text);
    const std::string upperEmail = UpperCase(email);
    std::size_t found = FindFirst(upperText, "<" + upperEmail + ">");
    std::size_t length = email.size() + 2;
    if (found == std::string::npos) {
        found = email.empty() ? std::string::npos : FindFirst(upperText, upperEmail);
        length = email.size();
    }
    std::string name = found == std::string::npos ? text : text.substr(0, found) + text.substr(found + length);
    name = Trim(UnquoteText(name));
    name = StripQuotes(name, '\'');
    return StripQuotes(name, '(', ')');
}

TnvEmailAddressItem::TnvEmailAddressItem(TCollection* collection) : TCollectionItem(collection) {}

void TnvEmailAddressItem::Assign(const TPersistent* source) {
    const auto* item = dynamic_cast<const TnvEmailAddressItem*>(source);
    if (item == nullptr) {
        TCollectionItem::Assign(source);
        return;
    }
    name_ = item->name_;
    email_ = item->email_;
    Changed(false);
}

void TnvEmailAddressItem::Clear() {
    name_.clear();
    email_.clear();
    Changed(false);
}

void TnvEmailAddressItem::SetName(const std::string& value) {
    if (value == name_) return;
    name_ = value;
    Changed(false);
}

void TnvEmailAddressItem::SetEmail(const std::string& value) {
    if (value == email_) return;
    email_ = value;
    Changed(false);
}

std::string TnvEmailAddressItem::FullAddress() const {
    if (!name_.empty() && name_ != email_) return Format("%s <%s>", QuoteText(name_).c_str(), email_.c_str());
    return email_;
}

void TnvEmailAddressItem::SetFullAddress(const std::string& value) {
    email_ = ExtractEmail(value);
    name_ = ExtractName(value, email_);
    Changed(false);
}

std::string TnvEmailAddressList::Text() const {
    std::string text;
    for (int i = 0; i < Count(); ++i) {
        if (i > 0) text += ", ";
        text += Items(i)->FullAddress();
    }
    return text;
}

void TnvEmailAddressList::SetText(const std::string& value) {
    BeginUpdate();
    Clear();
    std::string piece;
    bool inQuote = false, inAngle = false;
    int commentDepth = 0;
    auto addPiece = [this, &piece] {
        if (!ExtractEmail(piece).empty()) Add()->SetFullAddress(Trim(piece));
        piece.clear();
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            piece += c;
            piece += value[++i];
            continue;
        }
        const bool plain = !inQuote && commentDepth == 0 && !inAngle;
        if (c == '"' && commentDepth == 0) inQuote = !inQuote;
        else if (!inQuote && c == '(') ++commentDepth;
        else if (!inQuote && c == ')' && commentDepth > 0) --commentDepth;
        else if (!inQuote && commentDepth == 0 && c == '<') inAngle = true;
        else if (!inQuote && commentDepth == 0 && c == '>') inAngle = false;
        if (plain && c == ':') {
            piece.clear();  // a group's display name
            continue;
        }
        if (plain && (c == ',' || c == ';')) {
            addPiece();
            continue;
        }
        piece += c;
    }
    addPiece();
    EndUpdate();
}

}  // namespace nv

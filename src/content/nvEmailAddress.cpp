/*
 * Splits address header text into mailboxes and each mailbox into a name and an address, and puts
 * them together again. TnvEmailAddressList::SetText cuts the value at separators and gives each
 * piece to SetFullAddress, which calls ExtractEmail first and then ExtractName to take what is
 * left. Both scanners go through the text once, with flags for quotes, comments and angle
 * brackets. Text and FullAddress go the other way.
 */
#include "content/nvEmailAddress.h"

#include <cstring>

#include "http/nvUtils.h"
#include "platform/Format.h"

namespace nv {

namespace {

constexpr std::size_t kNoRun = std::string::npos;

// The first occurrence of `what` in `text`, ignoring ASCII case, removed.
std::string RemoveFirstText(const std::string& text, const std::string& what) {
    if (what.empty()) return text;
    // The position found in the upper-cased copies is used on the original text, which relies on
    // UpperCase keeping the length.
    const auto found = UpperCase(text).find(UpperCase(what));
    if (found == std::string::npos) return text;
    return text.substr(0, found) + text.substr(found + what.size());
}

}  // namespace

bool IsEmailChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero of its string, so a zero character has to be ruled
    // out first.
    return c != '\0' && std::strchr("!#$%&'*+-/=?_`{}|~^.@\"", c) != nullptr;
}

std::string ExtractEmail(const std::string& text) {
    bool inQuote = false, inComment = false, inAngle = false, atSeen = false;
    std::size_t runStart = kNoRun;
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool escaped = i > 0 && text[i - 1] == '\\';
        // An "@" counts only between two address characters, so a lone "@" in running text or one
        // inside a quoted name does not turn a run into an address.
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
            result = runStart == kNoRun ? text : text.substr(runStart, i - runStart);
            runStart = kNoRun;
            inAngle = false;
        }
        if (c == '(' && !escaped && !inQuote) inComment = true;
        else if (c == ')' && !escaped && inComment) inComment = false;
        // Inside quotes even blanks belong to the run, so "\"a b\"@x.org" stays one address.
        if (inQuote || inAngle || IsEmailChar(c)) {
            if (runStart == kNoRun) runStart = i;
        } else {
            if (atSeen && runStart != kNoRun) result = text.substr(runStart, i - runStart);
            runStart = kNoRun;
            atSeen = false;
        }
    }
    if ((atSeen || inAngle) && runStart != kNoRun && result.empty()) result = text.substr(runStart);
    return result;
}

std::string ExtractName(const std::string& text, const std::string& email) {
    const std::string bracketed = "<" + email + ">";
    // The brackets go together with the address when they are there; removing the address alone
    // would leave "<>" in the name.
    const bool hasBracketed = UpperCase(text).find(UpperCase(bracketed)) != std::string::npos;
    std::string name = RemoveFirstText(text, hasBracketed ? bracketed : email);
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
    // The fields are copied directly so that Changed is called once for both; the setters could
    // call it twice.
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
    // The address must be found first, since ExtractName removes it from the text to get the name.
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
        // A piece without an address adds no item, but it is emptied all the same so that it
        // cannot run into the next one.
        if (!ExtractEmail(piece).empty()) Add()->SetFullAddress(Trim(piece));
        piece.clear();
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A backslash and the character after it are copied together, so an escaped quote does not
        // switch inQuote and an escaped comma does not split.
        if (c == '\\' && i + 1 < value.size()) {
            piece += c;
            piece += value[++i];
            continue;
        }
        // Separators count only in plain text: "\"Doe, Jo\" <j@x>, b@y" is cut at the second comma
        // alone and gives two mailboxes.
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
    // The last mailbox has no separator after it. After a closing ";" the piece is empty and adds
    // nothing.
    addPiece();
    EndUpdate();
}

}  // namespace nv

#pragma once

#include <string>

#include "norvane/platform/Collection.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// One mailbox: a display name (may be empty) and an address.
class NV_EXPORT TnvEmailAddressItem : public TCollectionItem {
public:
    // Without a collection the item stands alone.
    explicit TnvEmailAddressItem(TCollection* collection = nullptr);

    // Copies Name and Email of another item; other sources are refused.
    void Assign(const TPersistent* source) override;
    virtual void Clear();

    const std::string& Name() const { return name_; }
    void SetName(const std::string& value);
    const std::string& Email() const { return email_; }
    void SetEmail(const std::string& value);
    // "Name <address>" with the name quoted where it needs it, or the bare address when there is
    // no name or the name is the address. Setting it parses a header's address text into both.
    std::string FullAddress() const;
    void SetFullAddress(const std::string& value);

private:
    std::string name_;
    std::string email_;
};

// The mailboxes of one header field.
class NV_EXPORT TnvEmailAddressList : public TCollectionOf<TnvEmailAddressItem> {
public:
    using TCollectionOf::TCollectionOf;

    // The full addresses joined by ", ".
    std::string Text() const;
    // Replaces the items with the mailboxes of a header value: addresses separated by commas
    // outside quotes, comments and angle brackets; a group ("Team: a@x, b@y;") gives its members.
    // Pieces without an address are left out.
    void SetText(const std::string& value);
};

// One of the 84 characters an address is made of (letters, digits and !#$%&'*+-/=?_`{}|~^.@").
NV_EXPORT bool IsEmailChar(char c);
// The address in angle brackets, else the last run of address characters with an "@" between
// two of them, outside quotes and comments; empty when there is none.
NV_EXPORT std::string ExtractEmail(const std::string& text);
// What remains of the text without the address (bracketed or bare), unquoted and trimmed, with
// enclosing single quotes or parentheses removed.
NV_EXPORT std::string ExtractName(const std::string& text, const std::string& email);

}  // namespace nv

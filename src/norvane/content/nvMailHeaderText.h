#pragma once

#include <string>

#include "norvane/http/nvEncoder.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The texts of mail header fields: encoded words (RFC 2047), the names of transfer encodings,
// header parameters and the bytes of a text in a character set.

// Encoded words (RFC 2047) for a header text, folded onto CR LF separated lines of about
// maxLength characters; plain text stays plain when the encoding allows it.
NV_EXPORT std::string EncodeHeaderText(const std::string& text, const std::string& charSet, TnvEncodeMethod encoding,
                             int maxLength);
// One encoded word ("=?charset?B?...?="), or the text itself when the chosen encoding has no
// letter. cmNone lets the data choose.
NV_EXPORT std::string EncodeWord(const std::string& text, const std::string& charSet, TnvEncodeMethod encoding);
// The native text of a header value with encoded words; text without them is converted from
// `charSet`.
NV_EXPORT std::string DecodeHeaderText(const std::string& text, const std::string& charSet);
// The transfer encoding's name in Content-Transfer-Encoding ("" for uuencode) and back.
NV_EXPORT std::string EncodingName(TnvEncodeMethod method);
NV_EXPORT TnvEncodeMethod EncodingOfName(const std::string& name);

// The text as bytes of the character set, and bytes of it as text; an unknown character set
// copies them unchanged.
NV_EXPORT std::string ToCharSet(const std::string& text, const std::string& charSet);
NV_EXPORT std::string FromCharSet(const std::string& bytes, const std::string& charSet);

// A parameter of a header value, as GetHeaderParameter reads it, but only where a parameter
// starts: not a name inside another's ("name=" in "filename=") or inside a quoted value.
NV_EXPORT std::string GetParameter(const std::string& text, const std::string& name);
// A parameter in the extended form of long or non-ASCII values: name*=charset'lang'%XX.. or its
// numbered continuations name*0*=, name*1=, ...; empty when absent.
NV_EXPORT std::string GetExtendedParameter(const std::string& text, const std::string& name);

}  // namespace nv

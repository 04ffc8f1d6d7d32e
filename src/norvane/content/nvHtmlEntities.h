#pragma once

#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// An attribute value as the browser reads it: the character references "&amp;", "&lt;", "&gt;",
// "&quot;", "&apos;", "&nbsp;", "&#NN;" and "&#xHH;" become their characters (UTF-8), and any
// other "&" stays as it is. A reference to no character (0, a surrogate, beyond U+10FFFF) stays
// as written.
NV_EXPORT std::string DecodeHtmlEntities(const std::string& text);

}  // namespace nv

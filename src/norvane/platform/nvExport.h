#pragma once

// NV_EXPORT marks what the libraries export. They are built with hidden visibility, so that a
// shared library shows its users these names only.
#define NV_EXPORT [[gnu::visibility("default")]]

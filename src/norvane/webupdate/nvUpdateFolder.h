#pragma once

#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// The files of the update folder belong to the engine. Their names come from the update list (an
// entry's localfile, or the last segment of its address's path), never from the server that sends
// them; each is downloaded into a partial file beside its final name, made new by the engine, and
// moved into place only once complete and checked, so that nothing already at either name (a
// link, a file of someone else's) is ever written through.

// What the name of a partial file ends with; no file of the folder has it otherwise.
inline constexpr const char* PartialFileSuffix = ".nvpart";

// The plain file name given by preferred (a localfile attribute) or, when that is empty, by the
// last segment of url's path (without its query); empty when that names no plain file: nothing,
// dots alone, a hidden name (a leading "."), or one ending in the partial suffix.
NV_EXPORT std::string UpdateFileName(const std::string& preferred, const std::string& url);

// The partial file of the file at path.
inline std::string PartialFileOf(const std::string& path) { return path + PartialFileSuffix; }

// The file beside path that a delta download of it keeps a patch or a chunk index in (kind names
// which): a hidden name, which no update file is given.
NV_EXPORT std::string DeltaFileOf(const std::string& path, const std::string& kind);

// Makes the partial file at path ready for a download. With resume, a file already there is kept
// when it is a plain file with one name (no symbolic link, no hard link to another file), and
// kept says so; anything else at path is removed and a new empty file created exclusively.
// False, with the reason in error, when that cannot be done.
NV_EXPORT bool PrepareDownloadFile(const std::string& path, bool resume, bool& kept, std::string& error);

// Renames the complete partial file over path: a link or file at path is replaced, never followed.
NV_EXPORT bool MoveIntoPlace(const std::string& partial, const std::string& path, std::string& error);

}  // namespace nv

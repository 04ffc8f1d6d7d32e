#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norvane/platform/DateTime.h"
#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TStream;

// A set of byte values.
using TCharSet = std::bitset<256>;
NV_EXPORT TCharSet MakeCharSet(std::string_view characters);
inline bool InSet(char c, const TCharSet& set) { return set[static_cast<unsigned char>(c)]; }

NV_EXPORT extern const char* const MonthNames[12];  // "Jan" .. "Dec"

// Where a text or number crosses into a platform call. They change nothing.
inline std::string ToPlatformText(const std::string& text) { return text; }
inline std::string ToPlatformText(const char* text) { return text ? text : ""; }
inline int ToPlatformInt(int value) { return value; }

// Header parameters. `name` is given in lower case with its "=" ("charset="); an empty name takes
// the value before the first parameter. The raw value ends at the first comma or semicolon
// outside quotes; GetHeaderParameter also trims it and removes one pair of enclosing quotes.
NV_EXPORT std::string FindHeaderParameter(const std::string& text, const std::string& name);
NV_EXPORT std::string GetHeaderParameter(const std::string& text, const std::string& name);

// Splits text at CR LF, CR and LF into the list; with `append` the first piece continues the
// list's last line. Returns 0 when the text leaves no unfinished line (empty, or ending in LF),
// else the text's length.
NV_EXPORT int AddTextLines(TStringList& list, const std::string& text, bool append);
// Reads the stream from its position in chunks (chunkSize > 0) into lines, NUL bytes read as
// blanks; with limit > 0 no more than that many bytes. Returns whether the last line is unfinished.
NV_EXPORT bool LoadTextLines(TStringList& list, TStream& stream, bool append, std::int64_t limit,
                   std::int64_t chunkSize);

// The value with every line break (CR LF, CR or LF) as CR LF and a tab, so that it continues
// its header line instead of starting another; a line break at the end is dropped.
NV_EXPORT std::string FoldHeaderValue(const std::string& value);
// "Name: value" header lines, continuation lines starting with a tab.
NV_EXPORT void AddHeaderField(TStringList& list, const std::string& name, const std::string& value);
NV_EXPORT void AddHeaderListField(TStringList& list, const TStringList& values, const std::string& name,
                        const std::string& separator);
// Indexes the header lines from `start` to the first empty line (whose number it returns, or the
// line count): each lower-cased field name with its line number.
NV_EXPORT int BuildFieldIndex(int start, const TStringList& lines, TStringList& index);
// The same within lines[start..stop): a header that has no empty line ends at `stop`.
NV_EXPORT int BuildFieldIndex(int start, const TStringList& lines, TStringList& index, int stop);
NV_EXPORT std::string GetHeaderFieldValue(const TStringList& lines, const TStringList& index,
                                const std::string& name);
// The value of one index entry: a field given twice has two entries, each with its own value.
// Empty for an entry that is not in the index.
NV_EXPORT std::string GetHeaderFieldValueAt(const TStringList& lines, const TStringList& index, int entry);
// The line number stored with an index entry.
NV_EXPORT int FieldIndexLine(const TStringList& index, int entry);

NV_EXPORT int IndexOfText(const TStringList& list, const std::string& text);
NV_EXPORT int IndexOfTextInArray(const std::string& text, const std::vector<std::string>& array);

NV_EXPORT int CountCharsInSet(const std::string& text, const TCharSet& set);
NV_EXPORT std::string QuoteText(const std::string& text);
NV_EXPORT std::string UnquoteText(const std::string& text);
// endChar 0: the quote character itself.
NV_EXPORT std::string StripQuotes(const std::string& text, char quote, char endChar = 0);

// 1-based positions; 0 means not found.
NV_EXPORT int PosFrom(const std::string& substring, const std::string& text, int start);
NV_EXPORT int LastPosText(const std::string& substring, const std::string& text, int lastStart = -1);
NV_EXPORT int CountWords(const std::string& text, const TCharSet& delimiters);
NV_EXPORT int FindWordStart(int n, const std::string& text, const TCharSet& delimiters);
NV_EXPORT std::string GetWord(int n, const std::string& text, const TCharSet& delimiters);

// The first `count` bytes of the stream (0 or more than its size: all) as text; bytes other than
// tab, LF, CR and 32..255 become `replacement`. The stream's position is kept.
NV_EXPORT std::string GetStreamPreview(TStream& stream, std::int64_t count, char replacement);

// Paths ("/" separates components).
NV_EXPORT std::string AddTrailingBackslash(const std::string& path);
NV_EXPORT std::string CombinePath(const std::string& filePath, const std::string& folder);
NV_EXPORT bool ForceFolders(const std::string& folder);
NV_EXPORT bool ForceFileFolders(const std::string& filePath);
NV_EXPORT std::string GetUniqueFileName(const std::string& filePath);
NV_EXPORT std::string GetRelativePath(const std::string& filePath, const std::string& target);
NV_EXPORT std::string MakeValidFileName(const std::string& text, const std::string& replacement);

// Times.
NV_EXPORT void SetFileTimes(const std::string& filePath, TDateTime localTime);
NV_EXPORT TDateTime FileTimeToLocalDateTime(TFileTime utcFileTime);
NV_EXPORT int ExpandTwoDigitYear(int year);
NV_EXPORT int GetLastErrorCode();

}  // namespace nv

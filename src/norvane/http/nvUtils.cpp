#include "norvane/http/nvUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/LastError.h"
#include "norvane/platform/Stream.h"

namespace nv {

namespace {
constexpr std::size_t kMaxHeaderValue = 1000;
const TCharSet kQuoteSet = MakeCharSet("\"()\\");
const TCharSet kFileNameSet = MakeCharSet(std::string_view("\0\"*/:<>?\\|", 10));

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
bool IsFoldStart(const std::string& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}
}  // namespace

const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

TCharSet MakeCharSet(std::string_view characters) {
    TCharSet set;
    for (char c : characters) set.set(static_cast<unsigned char>(c));
    return set;
}

std::string FindHeaderParameter(const std::string& text, const std::string& name) {
    std::size_t start = 0;
    if (!name.empty() || text.empty()) {
        const auto found = LowerCase(text).find(name);
        if (found == std::string::npos) return std::string();
        start = found + name.size();
    }
    const std::string candidate = text.substr(start, kMaxHeaderValue);
    char quote = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        const char c = candidate[i];
        if (c == '"' || c == '\'') {
            if (quote == 0) quote = c;
            if (c == quote) {
                quoted = !quoted;
                continue;
            }
        }
        if (!quoted && (c == ',' || c == ';')) return candidate.substr(0, i);
    }
    return candidate;
}

std::string GetHeaderParameter(const std::string& text, const std::string& name) {
    std::string value = Trim(FindHeaderParameter(text, name));
    auto isQuote = [](char c) { return c == '"' || c == '\''; };
    if (!value.empty() && isQuote(value.front()) && isQuote(value.back()))
        value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
    return value;
}

int AddTextLines(TStringList& list, const std::string& text, bool append) {
    if (text.empty()) return 0;
    list.BeginUpdate();
    std::size_t start = 0;
    bool first = true;
    auto addPiece = [&](const std::string& piece) {
        if (first && append && list.Count() > 0)
            list.SetString(list.Count() - 1, list[list.Count() - 1] + piece);
        else
            list.Add(piece);
        first = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsLineBreak(text[i])) continue;
        addPiece(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) addPiece(text.substr(start));
    list.EndUpdate();
    return text.back() == '\n' ? 0 : static_cast<int>(text.size());
}

bool LoadTextLines(TStringList& list, TStream& stream, bool append, std::int64_t limit,
                   std::int64_t chunkSize) {
    std::int64_t chunk = stream.Size() - stream.Position();
    if (chunkSize > 0 && chunkSize < chunk) chunk = chunkSize;
    if (chunk <= 0) return false;
    std::string buffer(static_cast<std::size_t>(chunk), '\0');
    std::int64_t total = 0;
    int unfinished = 0;
    bool continueLine = append;
    bool endedWithCr = false;
    for (;;) {
        std::int64_t want = chunk;
        if (limit > 0) want = std::min(want, limit - total);
        if (want <= 0) break;
        const std::int64_t got = stream.Read(buffer.data(), want);
        if (got <= 0) break;
        total += got;
        std::string piece = buffer.substr(0, static_cast<std::size_t>(got));
        std::replace(piece.begin(), piece.end(), '\0', ' ');
        // A CR that ended the previous chunk was a complete line break unless this chunk starts
        // with the LF of the same CR LF pair.
        if (endedWithCr && piece[0] != '\n') continueLine = false;
        unfinished = AddTextLines(list, piece, continueLine);
        continueLine = unfinished != 0;
        endedWithCr = piece.back() == '\r';
    }
    return unfinished != 0;
}

std::string FoldHeaderValue(const std::string& value) {
    std::string folded;
    // A lone CR or LF is a line break too: left unfolded, it would start a header line of its own.
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' || value[i] == '\n') {
            folded += "\r\n\t";
            if (value.compare(i, 2, "\r\n") == 0) ++i;
        } else {
            folded += value[i];
        }
    }
    // Nor may the value end the header: a line break at its end is dropped.
    if (folded.ends_with("\r\n\t")) folded.resize(folded.size() - 3);
    return folded;
}

void AddHeaderField(TStringList& list, const std::string& name, const std::string& value) {
    if (value.empty()) return;
    AddTextLines(list, name + ": " + FoldHeaderValue(value), false);
}

void AddHeaderListField(TStringList& list, const TStringList& values, const std::string& name,
                        const std::string& separator) {
    if (values.Empty()) return;
    AddHeaderField(list, name, values[0]);
    for (int i = 1; i < values.Count(); ++i) {
        if (list.Count() > 0) list.SetString(list.Count() - 1, list[list.Count() - 1] + separator);
        TStringList lines;
        lines.SetText(values[i]);
        for (int j = 0; j < lines.Count(); ++j) list.Add("\t" + lines[j]);
    }
}

int BuildFieldIndex(int start, const TStringList& lines, TStringList& index) {
    return BuildFieldIndex(start, lines, index, lines.Count());
}

int BuildFieldIndex(int start, const TStringList& lines, TStringList& index, int stop) {
    stop = std::min(stop, lines.Count());  // never beyond the lines
    for (int i = std::max(start, 0); i < stop; ++i) {
        const std::string& line = lines[i];
        if (line.empty()) return i;
        if (IsFoldStart(line)) continue;
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            index.AddObject(LowerCase(line.substr(0, colon)),
                            reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
    }
    return stop;
}

int FieldIndexLine(const TStringList& index, int entry) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(index.Objects(entry)));
}

std::string GetHeaderFieldValue(const TStringList& lines, const TStringList& index,
                                const std::string& name) {
    return GetHeaderFieldValueAt(lines, index, index.IndexOf(LowerCase(name)));
}

std::string GetHeaderFieldValueAt(const TStringList& lines, const TStringList& index, int entry) {
    if (entry < 0 || entry >= index.Count()) return std::string();
    int line = FieldIndexLine(index, entry);
    if (line < 0 || line >= lines.Count()) return std::string();
    const std::string& first = lines[line];
    const std::size_t valueStart = std::min(first.size(), index[entry].size() + 1);
    std::string value = TrimLeft(first.substr(valueStart, kMaxHeaderValue));
    for (++line; line < lines.Count() && IsFoldStart(lines[line]); ++line) value += Trim(lines[line]);
    return value;
}

int IndexOfText(const TStringList& list, const std::string& text) {
    for (int i = 0; i < list.Count(); ++i)
        if (SameText(list[i], text)) return i;
    return -1;
}

int IndexOfTextInArray(const std::string& text, const std::vector<std::string>& array) {
    for (std::size_t i = 0; i < array.size(); ++i)
        if (SameText(array[i], text)) return static_cast<int>(i);
    return -1;
}

int CountCharsInSet(const std::string& text, const TCharSet& set) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [&](char c) { return InSet(c, set); }));
}

std::string QuoteText(const std::string& text) {
    std::string result;
    if (CountCharsInSet(text, kQuoteSet) > 0) {
        result.push_back('"');
        for (char c : text) {
            if (InSet(c, kQuoteSet)) result.push_back('\\');
            result.push_back(c);
        }
        result.push_back('"');
    } else {
        result = text;
    }
    if (result.find(' ') != std::string::npos && result.front() != '"' && result.back() != '"') {
        result.insert(result.begin(), '"');
        result.push_back('"');
    }
    return result;
}

std::string UnquoteText(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (++i < text.size()) result += text[i];
        } else if (text[i] == '"') {
            result += ' ';
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string StripQuotes(const std::string& text, char quote, char endChar) {
    if (endChar == 0) endChar = quote;
    if (text.size() > 1 && text.front() == quote && text.back() == endChar)
        return text.substr(1, text.size() - 2);
    return text;
}

int PosFrom(const std::string& substring, const std::string& text, int start) {
    if (start < 1 || start > static_cast<int>(text.size())) return 0;
    const auto found = text.find(substring, static_cast<std::size_t>(start - 1));
    return found == std::string::npos ? 0 : static_cast<int>(found) + 1;
}

int LastPosText(const std::string& substring, const std::string& text, int lastStart) {
    if (substring.empty() || substring.size() > text.size()) return 0;
    const int maxStart = static_cast<int>(text.size() - substring.size()) + 1;
    if (lastStart < 0) lastStart = static_cast<int>(text.size());
    for (int position = std::min(lastStart, maxStart); position >= 1; --position)
        if (SameText(text.substr(static_cast<std::size_t>(position - 1), substring.size()), substring))
            return position;
    return 0;
}

int CountWords(const std::string& text, const TCharSet& delimiters) {
    int count = 0;
    bool inWord = false;
    for (char c : text) {
        const bool delimiter = InSet(c, delimiters);
        if (!delimiter && !inWord) ++count;
        inWord = !delimiter;
    }
    return count;
}

int FindWordStart(int n, const std::string& text, const TCharSet& delimiters) {
    int count = 0;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool delimiter = InSet(text[i], delimiters);
        if (!delimiter && !inWord && ++count == n) return static_cast<int>(i) + 1;
        inWord = !delimiter;
    }
    return 0;
}

std::string GetWord(int n, const std::string& text, const TCharSet& delimiters) {
    const int start = FindWordStart(n, text, delimiters);
    if (start == 0) return std::string();
    std::size_t end = static_cast<std::size_t>(start - 1);
    while (end < text.size() && !InSet(text[end], delimiters)) ++end;
    return text.substr(static_cast<std::size_t>(start - 1), end - static_cast<std::size_t>(start - 1));
}

std::string GetStreamPreview(TStream& stream, std::int64_t count, char replacement) {
    const std::int64_t saved = stream.Position();
    const std::int64_t size = stream.Size();
    if (count <= 0 || count > size) count = size;
    std::string text(static_cast<std::size_t>(count), '\0');
    stream.SetPosition(0);
    text.resize(static_cast<std::size_t>(stream.Read(text.data(), count)));
    stream.SetPosition(saved);
    for (char& c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (!(b == 9 || b == 10 || b == 13 || b >= 32)) c = replacement;
    }
    return text;
}

std::string AddTrailingBackslash(const std::string& path) {
    if (!path.empty() && path.back() != PathDelimiter) return path + PathDelimiter;
    return path;
}

std::string CombinePath(const std::string& filePath, const std::string& folder) {
    return AddTrailingBackslash(folder) + ExtractFileName(filePath);
}

bool ForceFolders(const std::string& folder) {
    if (folder.empty()) return true;
    std::string name = folder;
    while (name.size() > 1 && name.back() == PathDelimiter) name.pop_back();
    if (name == "/" || name == "." || name == ".." || DirectoryExists(name)) return true;
    const std::string parent = ExtractFileDir(name);
    if (!parent.empty() && parent != name && !ForceFolders(parent)) return false;
    return CreateDir(name) || DirectoryExists(name);
}

bool ForceFileFolders(const std::string& filePath) { return ForceFolders(ExtractFileDir(filePath)); }

std::string GetUniqueFileName(const std::string& filePath) {
    // The counter goes before the extension of the file name; a dot in a folder name is no
    // extension.
    const std::string folder = ExtractFilePath(filePath);
    std::string name = ExtractFileName(filePath);
    int insertAt = LastPosText(".", name);
    if (insertAt == 0) {
        name += '.';
        insertAt = static_cast<int>(name.size());
    }
    const std::string head = name.substr(0, static_cast<std::size_t>(insertAt - 1));
    const std::string tail = name.substr(static_cast<std::size_t>(insertAt - 1));
    // Without an extension the name carries a trailing dot until the end, as a name that the
    // file system cannot hold: it is never taken as existing in that form.
    auto finalName = [](std::string candidate) {
        if (!candidate.empty() && candidate.back() == '.') candidate.pop_back();
        return candidate;
    };
    // Anything of that name takes it, a dangling symbolic link too: a file moved there would
    // replace it.
    auto taken = [&](const std::string& candidate) {
        return EntryExists(folder + finalName(candidate));
    };
    std::string candidate = name;
    for (int counter = 1; taken(candidate); ++counter) candidate = head + std::to_string(counter) + tail;
    return folder + finalName(candidate);
}

namespace {
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find(PathDelimiter, start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}
}  // namespace

std::string GetRelativePath(const std::string& filePath, const std::string& target) {
    const auto from = SplitPath(ExtractFilePath(filePath));
    const auto to = SplitPath(target);
    std::size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
    std::string result;
    for (std::size_t i = common; i < from.size(); ++i) result += std::string("..") + PathDelimiter;
    for (std::size_t i = common; i < to.size(); ++i) {
        if (i > common) result += PathDelimiter;
        result += to[i];
    }
    return result;
}

std::string MakeValidFileName(const std::string& text, const std::string& replacement) {
    std::string result;
    for (char c : text) {
        if (InSet(c, kFileNameSet))
            result += replacement;
        else
            result += c;
    }
    if (!result.empty() && (result.back() == ' ' || result.back() == '.')) result.pop_back();
    return result.empty() ? "_" : result;
}

void SetFileTimes(const std::string& filePath, TDateTime localTime) {
    TDateTime utc = 0;
    const bool converted = LocalToUtc(localTime, utc);
    const std::int64_t ms = DateTimeToUnixMilliseconds(utc);
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    timespec stamp{};
    stamp.tv_sec = static_cast<time_t>(seconds);
    stamp.tv_nsec = static_cast<long>((ms - seconds * 1000) * 1000000);
    const timespec times[2] = {stamp, stamp};
    // A file that is there is stamped by its name, without opening it; otherwise it is made.
    if (converted && ::utimensat(AT_FDCWD, filePath.c_str(), times, 0) == 0) return;
    const int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (converted) ::futimens(fd, times);
    ::close(fd);
}

TDateTime FileTimeToLocalDateTime(TFileTime utcFileTime) {
    TDateTime local = 0;
    if (!UtcToLocal(FileTimeToUtcDateTime(utcFileTime), local)) return 0;
    return local;
}

int ExpandTwoDigitYear(int year) {
    if (year >= 100) return year;
    const int century = CurrentYear() / 100 * 100;
    return year > 50 ? century - 100 + year : century + year;
}

int GetLastErrorCode() { return GetLastError(); }

}  // namespace nv

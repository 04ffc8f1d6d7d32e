#include "norvane/transfer/nvFtpUtils.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"
#include "norvane/transfer/nvWinInetUrl.h"

namespace nv {

void TnvFtpProxySettings::Clear() {
    ClearEntry();
    proxyType_ = DefaultProxyType;
}

void TnvFtpProxySettings::Assign(const TPersistent* source) {
    const auto* settings = dynamic_cast<const TnvFtpProxySettings*>(source);
    if (settings == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    AssignEntry(*settings);
    proxyType_ = settings->proxyType_;
}

void TnvFtpProxySettings::SetProxyType(TnvFtpProxyType value) {
    if (value <= ptAccount && value != proxyType_) proxyType_ = value;
}

namespace {

const TCharSet kBlanks = MakeCharSet(" \t");

bool IsDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Digits only: a listing column is a number or is not. A number past the 64-bit range is none.
bool TryNumber(const std::string& text, std::int64_t& value) {
    if (!IsDigits(text)) return false;
    value = 0;
    for (char c : text)
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) return false;
    return true;
}

// 0 for a non-number; a number too large for an int stays too large (INT_MAX), so that the date
// or time it is part of is invalid instead of another one.
int NumberOr0(const std::string& text) {
    if (!IsDigits(text)) return 0;
    std::int64_t value = 0;
    constexpr int kTooLarge = std::numeric_limits<int>::max();
    return TryNumber(text, value) && value < kTooLarge ? static_cast<int>(value) : kTooLarge;
}

// The parts of a date or time text, split at its first character that is not a digit.
std::vector<std::string> SplitAtSeparator(const std::string& text) {
    std::vector<std::string> parts;
    const auto separator = text.find_first_not_of("0123456789");
    if (separator == std::string::npos) {
        parts.push_back(text);
        return parts;
    }
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(text[separator], start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

TDateTime EncodeDateOr0(int year, int month, int day) {
    TDateTime date = 0;
    return TryEncodeDate(year, month, day, date) ? date : 0;
}

bool TryEncodeTime(std::int64_t hour, std::int64_t minute, std::int64_t second, TDateTime& time) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
    time = EncodeTime(static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second), 0);
    return true;
}

// The rest of the line from word n, trimmed.
std::string RestFromWord(int n, const std::string& line) {
    const int start = FindWordStart(n, line, kBlanks);
    return start == 0 ? std::string() : Trim(line.substr(static_cast<std::size_t>(start - 1)));
}

int MonthOfName(const std::string& text) {
    for (int i = 0; i < 12; ++i)
        if (SameText(text, MonthNames[i])) return i + 1;
    return 0;
}

TnvFtpPermissions ParsePermissionGroup(const std::string& text) {
    const std::string group = LowerCase(text);
    TnvFtpPermissions permissions = 0;
    if (group.size() > 0 && group[0] == 'r') permissions |= fpRead;
    if (group.size() > 1 && group[1] == 'w') permissions |= fpWrite;
    if (group.size() > 2 && group[2] == 'x') permissions |= fpExecute;
    return permissions;
}

std::string PermissionGroupText(TnvFtpPermissions permissions) {
    std::string text = "---";
    if (permissions & fpRead) text[0] = 'r';
    if (permissions & fpWrite) text[1] = 'w';
    if (permissions & fpExecute) text[2] = 'x';
    return text;
}

// The same day `months` months away, the day clamped to that month's length.
TDateTime AddMonths(TDateTime value, int months) {
    int year = 0, month = 0, day = 0;
    DecodeDate(value, year, month, day);
    int index = year * 12 + (month - 1) + months;
    year = index / 12;
    month = index % 12 + 1;
    TDateTime result = 0;
    while (day > 28 && !TryEncodeDate(year, month, day, result)) --day;
    if (result == 0) TryEncodeDate(year, month, day, result);
    return result + (value - static_cast<double>(static_cast<std::int64_t>(value)));
}

// One attempt of the Unix column search with the size in word n; false when the columns do not
// fit there.
bool ParseUnixColumns(const std::string& line, int n, bool isLink, TnvFtpFileInfo& info) {
    std::int64_t size = 0;
    if (!TryNumber(GetWord(n, line, kBlanks), size)) return false;
    const std::string monthText = GetWord(n + 1, line, kBlanks);
    int month = MonthOfName(monthText);
    if (month == 0) {
        std::int64_t number = 0;
        if (!TryNumber(monthText, number) || number > 12) return false;
        month = static_cast<int>(number);
    }
    // A day that is no number counts 1; one that is a number must be a day of a month.
    const std::string dayText = GetWord(n + 2, line, kBlanks);
    std::int64_t day = 1;
    if (IsDigits(dayText) && (!TryNumber(dayText, day) || day > 31)) return false;
    const std::string yearOrTime = GetWord(n + 3, line, kBlanks);
    int year = CurrentYear();
    TDateTime time = 0;
    const auto colon = yearOrTime.find(':');
    if (colon == std::string::npos) {
        // A year that is no number is the current one; one that is a number must be a year.
        std::int64_t number = 0;
        if (IsDigits(yearOrTime) && (!TryNumber(yearOrTime, number) || number > 9999)) return false;
        if (IsDigits(yearOrTime)) year = static_cast<int>(number);
    } else {
        std::int64_t hour = 0, minute = 0;
        if (!TryNumber(yearOrTime.substr(0, colon), hour) || !TryNumber(yearOrTime.substr(colon + 1), minute) ||
            !TryEncodeTime(hour, minute, 0, time))
            return false;
        // A time is shown for recent entries only: a month and day after today's are last year's.
        int todayYear = 0, todayMonth = 0, todayDay = 0;
        DecodeDate(Date(), todayYear, todayMonth, todayDay);
        if (month > todayMonth || (month == todayMonth && day > todayDay)) --year;
    }
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, static_cast<int>(day), date)) return false;
    info.Size = size;
    info.ModifiedDate = date + time;
    if (FindWordStart(n + 4, line, kBlanks) == 0) return true;
    std::string name = RestFromWord(n + 4, line);
    if (isLink) {
        const auto arrow = name.find("->");
        if (arrow != std::string::npos) name = TrimRight(name.substr(0, arrow));
    }
    info.FileName = name;
    return true;
}

// From the first character of word n on, untrimmed, at most 10000 characters.
std::string As400Name(int n, const std::string& line) {
    const int start = FindWordStart(n, line, kBlanks);
    return line.substr(static_cast<std::size_t>(start - 1), 10000);
}

bool IsAs400Directory(const std::string& word) { return word == "*FILE" || word == "DIR"; }

}  // namespace

void TnvFtpFileInfo::Assign(const TnvFtpFileInfo* source) {
    static const TnvFtpFileInfo initial;
    const TnvFtpFileInfo& from = source != nullptr ? *source : initial;
    IsReadOnly = from.IsReadOnly;
    IsDirectory = from.IsDirectory;
    Size = from.Size;
    FileName = from.FileName;
    ModifiedDate = from.ModifiedDate;
    IsLink = from.IsLink;
    OwnerPermissions = from.OwnerPermissions;
    OtherPermissions = from.OtherPermissions;
    GroupPermissions = from.GroupPermissions;
}

TDateTime ParseFtpTime(const std::string& text) {
    std::string upper = UpperCase(text);
    const auto pm = upper.find("PM");
    const auto am = upper.find("AM");
    const auto cut = std::min(pm, am);
    if (cut != std::string::npos) upper.erase(cut);
    const std::vector<std::string> words = SplitAtSeparator(Trim(upper));
    int hour = NumberOr0(words[0]);
    const int minute = words.size() > 1 ? NumberOr0(words[1]) : 0;
    const int second = words.size() > 2 ? NumberOr0(words[2]) : 0;
    if (pm != std::string::npos && hour < 12) hour += 12;
    if (am != std::string::npos && hour == 12) hour = 0;
    TDateTime time = 0;
    return TryEncodeTime(hour, minute, second, time) ? time : 0;
}

TDateTime ParseMsDosDate(const std::string& date, const std::string& time) {
    const std::vector<std::string> parts = SplitAtSeparator(date);
    if (parts.size() <= 2) return 0;
    const int month = NumberOr0(parts[0]);
    const int day = NumberOr0(parts[1]);
    int year = NumberOr0(parts[2]);
    if (month > 0 && day > 0) year = ExpandTwoDigitYear(year);
    TDateTime result = EncodeDateOr0(year, month, day);
    if (result > 0) result += ParseFtpTime(time);
    return result;
}

TDateTime ParseAs400Date(const std::string& date) {
    const std::vector<std::string> parts = SplitAtSeparator(date);
    int day = NumberOr0(parts[0]);
    int month = parts.size() > 1 ? NumberOr0(parts[1]) : 0;
    int year = parts.size() > 2 ? NumberOr0(parts[2]) : 0;
    if (month > 12) std::swap(day, month);
    if (day >= 32) std::swap(day, year);
    // Expanded only once the year is in its place: expanding the last part of a year-first date
    // first would turn its day into a year.
    return EncodeDateOr0(ExpandTwoDigitYear(year), month, day);
}

bool TnvMsDosFileInfoParser::CheckFormat(const std::string& line) {
    return CountWords(line, kBlanks) >= 4 && ParseMsDosDate(GetWord(1, line, kBlanks), GetWord(2, line, kBlanks)) > 0;
}

void TnvMsDosFileInfoParser::ParseFileInfo(TnvFtpFileInfo& info, const std::string& line) {
    if (CountWords(line, kBlanks) <= 3) return;
    info.ModifiedDate = ParseMsDosDate(GetWord(1, line, kBlanks), GetWord(2, line, kBlanks));
    const std::string sizeOrDir = GetWord(3, line, kBlanks);
    if (SameText(sizeOrDir, "<DIR>")) {
        info.IsDirectory = true;
    } else {
        std::int64_t size = 0;
        info.Size = TryNumber(sizeOrDir, size) ? size : 0;
    }
    info.FileName = RestFromWord(4, line);
}

std::string TnvMsDosFileInfoParser::BuildFileInfo(const TnvFtpFileInfo& info) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeDate(info.ModifiedDate, year, month, day);
    DecodeTime(info.ModifiedDate, hour, minute, second, millisecond);
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    std::string line = Format("%02d-%02d-%02d  %02d:%02d%s", month, day, year % 100, hour12, minute,
                              hour < 12 ? "AM" : "PM");
    line += info.IsDirectory ? std::string("       <DIR>         ")
                             : Format("%21lld", static_cast<long long>(info.Size));
    return line + " " + info.FileName;
}

bool TnvUnixFileInfoParser::CheckFormat(const std::string& line) {
    if (line.empty()) return false;
    const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    if (type != '-' && type != 'C' && type != 'D' && type != 'L') return false;
    TnvFtpFileInfo info;
    ParseFileInfo(info, line);
    return !info.FileName.empty() && info.ModifiedDate > 0;
}

void TnvUnixFileInfoParser::ParseFileInfo(TnvFtpFileInfo& info, const std::string& line) {
    if (CountWords(line, kBlanks) <= 5) return;
    const std::string permissions = UpperCase(Trim(GetWord(1, line, kBlanks)));
    info.IsDirectory = permissions.starts_with('D');
    info.IsLink = permissions.starts_with('L');
    info.IsReadOnly = permissions.find('W') == std::string::npos;
    if (permissions.size() > 8) {
        info.OwnerPermissions = ParsePermissionGroup(permissions.substr(1, 3));
        info.GroupPermissions = ParsePermissionGroup(permissions.substr(4, 3));
        info.OtherPermissions = ParsePermissionGroup(permissions.substr(7, 3));
    }
    // A device file shows "major, minor" where others show the size: its columns start one
    // word later.
    const int first = GetWord(5, line, kBlanks).ends_with(',') ? 6 : 5;
    for (int n = first; n > 1; --n)
        if (ParseUnixColumns(line, n, info.IsLink, info)) return;
}

std::string TnvUnixFileInfoParser::BuildFileInfo(const TnvFtpFileInfo& info) {
    std::string owner = "rwx", group = "rwx", other = "rwx";
    if (info.OwnerPermissions != 0 || info.GroupPermissions != 0 || info.OtherPermissions != 0) {
        owner = PermissionGroupText(info.OwnerPermissions);
        group = PermissionGroupText(info.GroupPermissions);
        other = PermissionGroupText(info.OtherPermissions);
    } else if (info.IsReadOnly) {
        owner = group = other = "r-x";
    }
    const std::int64_t size = info.IsDirectory ? 512 : info.Size;
    std::string line = info.IsDirectory ? "d" : "-";
    line += Format("%3s%3s%3s   1 %8s %8s     %8lld", owner.c_str(), group.c_str(), other.c_str(), "owner   ",
                   "group   ", static_cast<long long>(size));
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeDate(info.ModifiedDate, year, month, day);
    DecodeTime(info.ModifiedDate, hour, minute, second, millisecond);
    std::string date = Format("%s %02d", MonthNames[month - 1], day);
    // Listings show the time of recent entries (future ones included) and the year of older ones.
    if (info.ModifiedDate >= AddMonths(Now(), -6))
        date += Format(" %02d:%02d", hour, minute);
    else
        date += Format(" %d", year);
    return line + " " + date + " " + info.FileName;
}

bool TnvAs400FileInfoParser::CheckFormat(const std::string& line) {
    const int words = CountWords(line, kBlanks);
    std::string word;
    if (words >= 6)
        word = Trim(GetWord(5, line, kBlanks));
    else if (words >= 3)
        word = Trim(GetWord(2, line, kBlanks));
    else
        return false;
    return word.starts_with('*') || word == "DIR";
}

void TnvAs400FileInfoParser::ParseFileInfo(TnvFtpFileInfo& info, const std::string& line) {
    const int words = CountWords(line, kBlanks);
    if (words > 5) {
        std::int64_t size = 0;
        info.Size = TryNumber(GetWord(2, line, kBlanks), size) ? size : 0;
        info.ModifiedDate = ParseAs400Date(GetWord(3, line, kBlanks)) + ParseFtpTime(GetWord(4, line, kBlanks));
        info.IsDirectory = IsAs400Directory(GetWord(5, line, kBlanks));
        info.FileName = As400Name(6, line);
    } else if (words >= 3) {
        info.IsDirectory = IsAs400Directory(GetWord(2, line, kBlanks));
        info.FileName = As400Name(3, line);
    }
}

std::string TnvAs400FileInfoParser::BuildFileInfo(const TnvFtpFileInfo&) {
    throw EAssertionFailed("Not implemented");
}

std::vector<std::unique_ptr<TnvFtpFileInfoParser>>& FtpFileInfoParsers() {
    static std::vector<std::unique_ptr<TnvFtpFileInfoParser>> parsers = [] {
        std::vector<std::unique_ptr<TnvFtpFileInfoParser>> list;
        list.push_back(std::make_unique<TnvMsDosFileInfoParser>());
        list.push_back(std::make_unique<TnvUnixFileInfoParser>());
        list.push_back(std::make_unique<TnvAs400FileInfoParser>());
        return list;
    }();
    return parsers;
}

void RegisterFtpFileInfoParser(std::unique_ptr<TnvFtpFileInfoParser> parser) {
    if (parser) FtpFileInfoParsers().push_back(std::move(parser));
}

TnvFtpFileInfoParser* FindFtpFileInfoParser(const std::string& line) {
    for (const auto& parser : FtpFileInfoParsers())
        if (parser->CheckFormat(line)) return parser.get();
    return nullptr;
}

}  // namespace nv

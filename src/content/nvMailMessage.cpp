/*
 * Writes mail messages as lines of text and reads such lines back into a tree of bodies. A message
 * owns its bodies, and a multipart body wraps an inner message linked to the outer one by parent_,
 * through which events and change notifications climb to the outermost message. Writing chooses
 * the boundary first, then adds the header and each body; reading indexes a header, picks a body
 * class from it, and gives the body its header before its data. The body list also has a binary
 * form, whose bodies are created by class name from a registry shared under a lock.
 */
#include "content/nvMailMessage.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>

#include "http/nvTranslator.h"
#include "http/nvUtils.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/FileUtils.h"
#include "platform/Format.h"
#include "platform/Hex.h"
#include "platform/Stream.h"

namespace nv {

namespace {

// Indexed by TnvEncodeMethod from cmNone to cm8Bit, so the order must follow that enumeration.
const char* const kEncodingNames[] = {"7bit", "quoted-printable", "base64", "", "8bit"};
const char* const kPriorityTexts[] = {"Low", "", "High"};
// Indexed by TnvMessagePriority like the texts above, but running the other way: the lowest
// priority has the highest number. ParseMessage reads 1 and 2 as high, 4 and 5 as low.
const char* const kXPriorities[] = {"5", "3", "1"};
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// One generator for each thread, so no lock is needed. The limit must be at least 1, since the
// result lies between 0 and limit - 1.
int RandomBelow(int limit) {
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, limit - 1)(generator);
}

std::string ToCharSet(const std::string& text, const std::string& charSet) {
    // Two passes: GetByteCount sizes the buffer, and the string is then cut to the number of bytes
    // GetBytes returned.
    std::string bytes(static_cast<std::size_t>(TnvTranslator::GetByteCount(text, charSet)), '\0');
    bytes.resize(static_cast<std::size_t>(
        TnvTranslator::GetBytes(text, bytes.data(), charSet, static_cast<int>(bytes.size()))));
    return bytes;
}

std::string FromCharSet(const std::string& bytes, const std::string& charSet) {
    std::string text;
    TnvTranslator::GetString(bytes.data(), 0, text, charSet, static_cast<int>(bytes.size()));
    return text;
}

std::string StreamText(TStream& stream) {
    // Reads from the current position, not from the start, so a caller that wants the whole stream
    // must rewind it first. A position past the end gives an empty text, and a short read shortens
    // the result.
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(stream.Size() - stream.Position(), 0)), '\0');
    bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()))));
    return bytes;
}

// The encoding of a file name parameter. A name that a quoted parameter cannot hold as it is (a
// double quote or a back-slash would end or escape it, a line break would end the header line)
// goes as encoded words, which carry any byte; others keep the header encoding.
TnvEncodeMethod NameEncoding(const std::string& name, TnvEncodeMethod headerEncoding) {
    if (headerEncoding == cmQuotedPrintable || headerEncoding == cmBase64) return headerEncoding;
    // For example, a name holding a double quote goes out as quoted-printable when the header
    // encoding is cmNone, while report.txt keeps cmNone.
    const bool quotable = std::none_of(name.begin(), name.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    return quotable ? headerEncoding : cmQuotedPrintable;
}

// A parameter of a header value, as GetHeaderParameter reads it, but only where a parameter
// starts: not a name inside another's ("name=" in "filename=") or inside a quoted value.
std::string GetParameter(const std::string& text, const std::string& name) {
    // Only the text is lowered, so the name must be given in lower case, with its equals sign.
    const std::string lower = LowerCase(text);
    bool quoted = false;
    bool parameterStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In attachment; filename="a;name=b"; name=c a search for name= passes over filename,
        // because the flag is cleared at its first letter, and over the quoted part, because a
        // semicolon there starts nothing. It stops at the last parameter.
        if (!quoted && parameterStart && lower.compare(i, name.size(), name) == 0)
            return GetHeaderParameter(text.substr(i), name);
        const char c = text[i];
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ';' || c == ','))
            parameterStart = true;
        else if (c != ' ' && c != '\t')
            parameterStart = false;
    }
    return std::string();
}

// The file name that a Content-Description gives: ".dat" is added unless it ends with a full
// stop and three characters, and it is made a valid name.
std::string DescriptionFileName(const std::string& description) {
    if (description.empty()) return description;
    std::string name = description;
    // "notes" becomes "notes.dat" and "a.txt" stays, but "photo.jpeg" has no full stop four
    // characters from its end and becomes "photo.jpeg.dat".
    if (name.size() < 4 || name[name.size() - 4] != '.') name += ".dat";
    return MakeValidFileName(name, "_");
}

// The name after the last "/" or "\": a name from a message never carries a path.
std::string BareFileName(const std::string& name) {
    const auto slash = name.find_last_of("/\\");
    std::string bare = slash == std::string::npos ? name : name.substr(slash + 1);
    // The two folder names count as no name at all, so that ParseHeader goes on to its next
    // source.
    return bare == "." || bare == ".." ? std::string() : bare;
}

// Splits native text into `count` pieces of equal character count, the last one taking the rest.
std::vector<std::string> SplitText(const std::string& text, int count) {
    std::vector<std::size_t> starts;  // byte offset of every character
    // In UTF-8 the bytes of the form 10xxxxxx continue a character; every other byte starts one.
    // Cutting only at these offsets keeps a character whole.
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    // Ten characters in 3 pieces give 10 / 3 = 3 for each, and the last piece takes the remaining
    // 4. With more pieces asked for than there are characters, each piece holds one character and
    // fewer pieces come back.
    const std::size_t perPiece = std::max<std::size_t>(starts.size() / static_cast<std::size_t>(std::max(count, 1)), 1);
    std::vector<std::string> pieces;
    for (std::size_t first = 0; first < starts.size(); first += perPiece) {
        const bool last = static_cast<int>(pieces.size()) == count - 1 || first + perPiece >= starts.size();
        const std::size_t end = last ? text.size() : starts[first + perPiece];
        pieces.push_back(text.substr(starts[first], end - starts[first]));
        if (last) break;
    }
    return pieces;
}

// The word and the encoding it was made with (chosen from the data for cmNone).
std::string EncodeWordWith(const std::string& text, const std::string& charSet, TnvEncodeMethod& encoding) {
    const std::string bytes = ToCharSet(text, charSet);
    // The choice is written back through the reference, so EncodeHeaderText learns which encoding
    // was taken and can use it for all the pieces.
    if (encoding == cmNone) {
        TMemoryStream data(bytes);
        encoding = TnvEncoder().GetPreferredEncoding(data);
    }
    std::string encoded = TnvEncoder::EncodeText(bytes, encoding);
    if (encoding == cmQuotedPrintable) {
        // In a word "_" stands for a space and "?=" ends it: both must be encoded themselves.
        std::string word;
        for (char c : encoded) {
            // A word in a name list must not show the list's own separators either, nor a
            // line break (a hard one of the encoded text) that would end its header line.
            if (c == ' ') {
                // The text "a b_c" thus becomes "a_b=5Fc". Equals signs pass through unchanged,
                // since here they already introduce encoded bytes.
                word += '_';
            } else if (c == '\r' || c == '\n' || std::strchr("_?\t,;:\"()<>@[]\\", c) != nullptr) {
                word += '=';
                AppendHexByte(word, static_cast<std::uint8_t>(c), THexCase::Upper);
            } else {
                word += c;
            }
        }
        encoded = word;
    }
    if (encoding == cmQuotedPrintable) return Format("=?%s?Q?%s?=", charSet.c_str(), encoded.c_str());
    if (encoding == cmBase64) return Format("=?%s?B?%s?=", charSet.c_str(), encoded.c_str());
    return encoded;
}

// The bytes of one encoded word's text, or false when it does not decode.
bool DecodeWordBytes(char letter, const std::string& text, std::string& bytes) {
    TnvEncoder encoder;
    TMemoryStream decoded;
    std::string source = text;
    if (letter == 'Q') {
        // This must come before the decoding: a real underscore arrives as =5F and is only
        // produced afterwards, so it is not mistaken for a space.
        std::replace(source.begin(), source.end(), '_', ' ');
        encoder.SetEncodeMethod(cmQuotedPrintable);
    } else if (letter == 'B') {
        encoder.SetEncodeMethod(cmBase64);
    } else {
        // A word with another encoding letter is not refused; its text is taken as the bytes.
        bytes = text;
        return true;
    }
    try {
        encoder.DecodeString(source, decoded);
    } catch (const EnvEncoderError&) {
        return false;
    }
    bytes = decoded.DataString();
    return true;
}

std::string ZoneText(TDateTime local) {
    TDateTime utc = local;
    if (!LocalToUtc(local, utc)) utc = local;
    // The difference is in days, hence the factor of 1440 minutes; rounding removes the
    // floating-point error. An hour ahead gives 60 and "+0100", ninety minutes behind gives -90
    // and "-0130". When the conversion to UTC fails, the zone is "+0000".
    const int minutes = static_cast<int>(std::lround((local - utc) * 1440));
    return Format("%c%02d%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60, std::abs(minutes) % 60);
}

std::string DateText(TDateTime local) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeDate(local, year, month, day);
    DecodeTime(local, hour, minute, second, millisecond);
    const auto days = static_cast<std::int64_t>(std::floor(local));
    // Day 0 gives (0 + 6) % 7 = 6, Saturday, and day 45000 gives 45006 % 7 = 3, Wednesday. The
    // second modulo brings days before the epoch, whose first remainder can be negative, back into
    // 0 to 6.
    const int weekDay = static_cast<int>(((days + 6) % 7 + 7) % 7);  // 30 December 1899 was a Saturday
    return Format("%s, %d %s %04d %02d:%02d:%02d %s", kDayNames[weekDay], day, MonthNames[month - 1], year, hour,
                  minute, second, ZoneText(local).c_str());
}

// "Tue, 15 Dec 2026 14:54:56 +0100" as local time; 0 when it cannot be read.
TDateTime ParseDateText(const std::string& text) {
    std::string value = Trim(text);
    const auto comma = value.find(',');
    // The weekday is dropped unread, so the words that follow are day, month, year, time and zone
    // whether it was there or not.
    if (comma != std::string::npos) value = Trim(value.substr(comma + 1));
    const TCharSet blanks = MakeCharSet(" \t");
    const int day = StrToIntDef(GetWord(1, value, blanks), 0);
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (SameText(GetWord(2, value, blanks), MonthNames[i])) month = i + 1;
    const int year = ExpandTwoDigitYear(StrToIntDef(GetWord(3, value, blanks), 0));
    const std::string time = GetWord(4, value, blanks);
    const std::string zone = GetWord(5, value, blanks);
    TDateTime date = 0;
    // An unknown month name has left month at 0 and an unreadable day is 0, so both are turned
    // down here.
    if (!TryEncodeDate(year, month, day, date)) return 0;
    int hour = 0, minute = 0, second = 0;
    // Two numbers are enough, since the seconds may be left out. A leap second, 60, is accepted
    // and stored as 59 below.
    if (std::sscanf(time.c_str(), "%d:%d:%d", &hour, &minute, &second) < 2 || hour > 23 || minute > 59 || second > 60)
        return 0;
    date += EncodeTime(hour, minute, std::min(second, 59), 0);
    int offset = 0;
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        const int number = StrToIntDef(zone.substr(1), 0);
        // The digits are hours and minutes, not a plain number: "+0130" reads as 130, which gives
        // 1 * 60 + 30 = 90 minutes. A zone that is not a sign and four characters leaves the
        // offset at 0 and counts as UTC.
        offset = (number / 100 * 60 + number % 100) * (zone[0] == '-' ? -1 : 1);
    }
    TDateTime local = date;
    // Subtracting the offset gives UTC: 14:54 at +0100 is 13:54. If UTC cannot be converted to
    // local time, the time is kept as the message wrote it.
    return UtcToLocal(date - offset / 1440.0, local) ? local : date;
}

// A parameter in the extended form of long or non-ASCII values: name*=charset'lang'%XX.. or its
// numbered continuations name*0*=, name*1=, ...; empty when absent.
std::string GetExtendedParameter(const std::string& text, const std::string& name) {
    std::string bytes, charSet;
    bool found = false;
    // Adds one piece to the value. Only the first piece can carry the character set and language,
    // and only when it is in the encoded form; without both quotes it is taken as data.
    auto take = [&](std::string value, bool encoded, bool first) {
        if (first && encoded) {
            const auto quote1 = value.find('\'');
            const auto quote2 = quote1 == std::string::npos ? std::string::npos : value.find('\'', quote1 + 1);
            if (quote2 != std::string::npos) {
                charSet = value.substr(0, quote1);
                value = value.substr(quote2 + 1);
            }
        }
        bytes += encoded ? PercentDecode(value) : value;
        found = true;
    };
    const std::string whole = GetParameter(text, name + "*=");
    if (!whole.empty()) {
        take(whole, true, true);
    } else {
        // The pieces must be numbered from 0 without a gap, and the first one that is missing or
        // empty ends the value. Each piece may be encoded or plain on its own: name*0*=utf-8''a%20
        // followed by name*1=b.txt gives "a b.txt".
        for (int part = 0;; ++part) {
            const std::string prefix = Format("%s*%d", name.c_str(), part);
            std::string piece = GetParameter(text, prefix + "*=");
            const bool encoded = !piece.empty();
            if (!encoded) piece = GetParameter(text, prefix + "=");
            if (piece.empty()) break;
            take(piece, encoded, part == 0);
        }
    }
    // The bytes are converted only when they are complete, because a character of several bytes
    // may be divided between two pieces.
    return found ? FromCharSet(bytes, charSet) : std::string();
}

// ---- the persisted form: a number is 32 bits, a text its length and its bytes, a list of lines
// its count and its texts

const char* const kItemListName = "Items";
// Lists nested deeper than this are damage: each level is a call deeper on the stack, and a
// short stream could nest deep enough to overflow it.
const int kMaxNestedLists = 100;

[[noreturn]] void Damaged() { throw EReadError("Message body data is damaged"); }

void WriteLines(TStream& stream, const TStringList& lines) {
    WriteInt32(stream, lines.Count());
    for (int i = 0; i < lines.Count(); ++i) WriteSizedText(stream, lines[i]);
}

TStringList ReadLines(TStream& stream) {
    TStringList lines;
    // A text takes at least its 32-bit length, so that is the smallest size an entry can have.
    for (std::int32_t i = ReadCount(stream, sizeof(std::int32_t)); i > 0; --i) lines.Add(ReadSizedText(stream));
    return lines;
}

TnvEncodeMethod ReadEncoding(TStream& stream) {
    const std::int32_t value = ReadInt32(stream);
    // The number must be checked before the cast, as later code indexes a table with the encoding.
    if (value < cmNone || value > cm8Bit) Damaged();
    return static_cast<TnvEncodeMethod>(value);
}

// Makes one registry entry: the class name and a function that creates the body for a given list.
template <class Body>
std::pair<const std::string, TnvMessageBodyFactory> BodyClass(const char* name) {
    return {name, [](TnvMessageBodies* bodies) -> std::unique_ptr<TnvMessageBody> {
                return std::make_unique<Body>(bodies);
            }};
}

// Being local to the function, the map is built at its first use, so a registration made during
// the static initialization of another file already finds it.
std::map<std::string, TnvMessageBodyFactory>& BodyClasses() {
    static std::map<std::string, TnvMessageBodyFactory> classes = {
        BodyClass<TnvTextBody>("TnvTextBody"),
        BodyClass<TnvAttachmentBody>("TnvAttachmentBody"),
        BodyClass<TnvImageBody>("TnvImageBody"),
        BodyClass<TnvMultipartBody>("TnvMultipartBody"),
    };
    return classes;
}

std::mutex& BodyClassesLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

void RegisterMessageBodyClass(const std::string& className, TnvMessageBodyFactory factory) {
    std::lock_guard<std::mutex> guard(BodyClassesLock());
    // A name registered before gets the new factory, the built-in classes included.
    BodyClasses()[className] = std::move(factory);
}

std::unique_ptr<TnvMessageBody> CreateMessageBody(const std::string& className, TnvMessageBodies* bodies) {
    TnvMessageBodyFactory factory;
    {
        std::lock_guard<std::mutex> guard(BodyClassesLock());
        const auto found = BodyClasses().find(className);
        if (found == BodyClasses().end())
            throw EReadError(Format("Message body class %s not found", className.c_str()));
        // The factory is copied and called after the lock is released, so a factory that itself
        // creates or registers a body class does not lock the mutex a second time.
        factory = found->second;
    }
    return factory(bodies);
}

std::string EncodingName(TnvEncodeMethod method) {
    return method >= cmNone && method <= cm8Bit ? kEncodingNames[method] : "";
}

TnvEncodeMethod EncodingOfName(const std::string& name) {
    const std::string value = LowerCase(Trim(name));
    // The names are compared without case or outer blanks. "binary" is treated as 8bit, and what
    // is not listed, 7bit and an empty field among it, becomes cmNone.
    if (value == "quoted-printable") return cmQuotedPrintable;
    if (value == "base64") return cmBase64;
    if (value == "8bit" || value == "binary") return cm8Bit;
    if (value == "x-uuencode" || value == "uuencode" || value == "x-uue") return cmUUEncode;
    return cmNone;
}

std::string GenerateMessageBoundary() {
    const std::uint32_t ticks = GetTickCount();
    const auto first = static_cast<std::int32_t>(ticks);
    const auto second = static_cast<std::int32_t>(GetTickCount()) / 2;
    // The characters "=_" cannot occur in quoted-printable or base64 output, so data in those
    // encodings cannot contain a boundary line. The random number tells apart boundaries made
    // within the same tick.
    return Format("Mark=_%d%d%d", first, second, RandomBelow(1000));
}

std::string EncodeWord(const std::string& text, const std::string& charSet, TnvEncodeMethod encoding) {
    return EncodeWordWith(text, charSet, encoding);
}

// Encodes a header value and, when it is too long, divides it into several encoded words on lines
// of their own. The whole text is encoded once to measure it; the number of pieces follows from
// that length. The pieces have equal numbers of characters, not of encoded bytes, so maxLength is
// a target rather than a strict limit.
std::string EncodeHeaderText(const std::string& text, const std::string& charSet, TnvEncodeMethod encoding,
                             int maxLength) {
    // Encoded words know only the letters Q and B, so there is no word form for uuencode.
    if (text.empty() || encoding == cmUUEncode) return text;
    maxLength = std::max(maxLength, 1);
    TnvEncodeMethod chosen = encoding;
    const std::string whole = EncodeWordWith(text, charSet, chosen);
    auto piecesFor = [&](std::size_t encodedLength) {
        // Rounds up: 150 encoded characters at a length of 67 need (150 + 66) / 67 = 3 pieces.
        return SplitText(text, static_cast<int>((encodedLength + static_cast<std::size_t>(maxLength) - 1) /
                                                static_cast<std::size_t>(maxLength)));
    };
    std::vector<std::string> pieces = piecesFor(whole.size());
    // Plain text cannot be cut at any character, as the line breaks would become part of it. As
    // encoded words the pieces join again without a gap, and the longer encoded form needs a new
    // count.
    if (chosen == cmNone && pieces.size() > 1) {
        chosen = cmQuotedPrintable;
        pieces = piecesFor(EncodeWordWith(text, charSet, chosen).size());
    }
    std::string result;
    for (const std::string& piece : pieces) {
        if (!result.empty()) result += "\r\n";
        TnvEncodeMethod method = chosen;
        result += EncodeWordWith(piece, charSet, method);
    }
    result = Trim(result);
    // A text of blanks alone trims to nothing and is returned as it was given.
    return result.empty() ? text : result;
}

// Replaces each encoded word, =?charset?letter?text?=, by its text and copies what stands between
// them. Bytes of neighbouring words in one character set are collected and converted together,
// because a character may be divided between two words. "=?utf-8?Q?a?= =?utf-8?Q?b?=" gives "ab",
// the blank between the words being dropped.
std::string DecodeHeaderText(const std::string& text, const std::string& charSet) {
    std::string result;
    std::string runBytes, runCharSet;  // adjacent words of one character set, decoded together
    std::string gap;                   // blanks after the last word, dropped if another follows
    bool anyWord = false;
    auto flushRun = [&] {
        if (!runBytes.empty()) result += FromCharSet(runBytes, runCharSet);
        runBytes.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto start = text.find("=?", i);
        if (start == std::string::npos) break;
        const auto q1 = text.find('?', start + 2);
        const auto q2 = q1 == std::string::npos ? q1 : text.find('?', q1 + 1);
        // The search starts after the third question mark: in "=?utf-8?Q?=41?=" that mark and the
        // equals sign behind it would otherwise be taken for the end of the word.
        const auto end = q2 == std::string::npos ? q2 : text.find("?=", q2 + 1);
        std::string bytes;
        // Exactly one letter has to stand between the second and third question marks.
        const bool wellFormed = end != std::string::npos && q2 == q1 + 2;
        if (!wellFormed || !DecodeWordBytes(static_cast<char>(std::toupper(static_cast<unsigned char>(text[q1 + 1]))),
                                            text.substr(q2 + 1, end - q2 - 1), bytes)) {
            // Not a word: "=?" stays and the scan goes on after it.
            const std::string between = text.substr(i, start + 2 - i);
            flushRun();
            result += between;
            i = start + 2;
            continue;
        }
        std::string wordCharSet = text.substr(start + 2, q1 - start - 2);
        wordCharSet = wordCharSet.substr(0, wordCharSet.find('*'));  // a language suffix
        const std::string between = text.substr(i, start - i);
        // Blanks between two words are folding, not text.
        const bool onlyBlanks = anyWord && Trim(between).empty();
        // Text in between or a change of character set ends the run, so the collected bytes must
        // be converted before anything else is added to the result.
        if (!onlyBlanks || !SameText(wordCharSet, runCharSet)) flushRun();
        if (!onlyBlanks) result += between;
        runCharSet = wordCharSet;
        runBytes += bytes;
        anyWord = true;
        i = end + 2;
    }
    flushRun();
    // Without a single encoded word the text is taken as raw bytes in the given character set, not
    // as native text.
    if (!anyWord) return FromCharSet(text, charSet);
    return result + text.substr(std::min(i, text.size()));
}

namespace {

// Every field of a header whose name is not in `known`, as "Name: value"; a field given twice
// is added twice, each time with its own value.
void AddUnknownFields(const TStringList& lines, const TStringList& index, const TStringList& known,
                      TStringList& target) {
    for (int entry = 0; entry < index.Count(); ++entry) {
        const std::string& line = lines[FieldIndexLine(index, entry)];
        const std::string name = Trim(line.substr(0, line.find(':')));
        if (IndexOfText(known, name) < 0) target.Add(name + ": " + GetHeaderFieldValueAt(lines, index, entry));
    }
}

}  // namespace

// --- TnvMessageBody ---

TnvMessageBody::TnvMessageBody(TnvMessageBodies* bodies) : bodies_(bodies) {
    // A new body starts with the encoding of its message; the derived constructors may replace it.
    encoding_ = bodies->Message().Encoding();
    knownFieldNames_ = {"Content-Type", "Content-Transfer-Encoding", "Content-Disposition"};
    // The callback holds this object's address, so a body must stay where it was created. The list
    // keeps its bodies through pointers, and Clone makes a new object.
    encoder_.OnProgress = [this](TnvEncoder&, std::int64_t proceed, std::int64_t total) {
        Message().DoEncodingProgress(*this, proceed, total);
    };
}

TnvMessageBody::~TnvMessageBody() = default;

TnvMailMessage& TnvMessageBody::Message() const { return bodies_->Message(); }

void TnvMessageBody::Changed() { Message().Changed(); }

void TnvMessageBody::RegisterKnownFields() {}

void TnvMessageBody::Assign(const TPersistent* source) {
    const auto* body = dynamic_cast<const TnvMessageBody*>(source);
    if (body == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    // The members are written directly so that one notification covers them together. The owning
    // list, the encoder and the known field names stay those of this body, and what derived
    // classes add is copied by their Clone methods.
    contentType_ = body->contentType_;
    encoding_ = body->encoding_;
    contentDisposition_ = body->contentDisposition_;
    extraFields_ = body->extraFields_;
    rawHeader_ = body->rawHeader_;
    encodedSize_ = body->encodedSize_;
    encodedLines_ = body->encodedLines_;
    encodedStart_ = body->encodedStart_;
    encodedEnd_ = body->encodedEnd_;
    Changed();
}

void TnvMessageBody::SetContentType(const std::string& value) {
    if (value == contentType_) return;
    contentType_ = value;
    Changed();
}

void TnvMessageBody::SetEncoding(TnvEncodeMethod value) {
    // A value out of range is ignored without an error, as in the message's own setters.
    if (value < cmNone || value > cm8Bit || value == encoding_) return;
    encoding_ = value;
    Changed();
}

void TnvMessageBody::SetContentDisposition(const std::string& value) {
    if (value == contentDisposition_) return;
    contentDisposition_ = value;
    Changed();
}

// A message with a single body announces one encoding, in its own header, so the body must be
// encoded and decoded with that one. Only in a multipart message does the part's own setting
// count.
TnvEncodeMethod TnvMessageBody::EffectiveEncoding() const {
    return Message().IsMultipart() ? encoding_ : Message().Encoding();
}

// Writes only what the body classes have in common; the derived classes add their Content-Type
// line first.
void TnvMessageBody::WriteHeader(TStringList& lines) {
    AddHeaderField(lines, "Content-Transfer-Encoding", EncodingName(EffectiveEncoding()));
    lines.AddStrings(extraFields_);
}

void TnvMessageBody::ParseHeader(const TStringList& lines, const TStringList& index) {
    // An empty parameter name asks for the first item of the value, the type without its
    // parameters.
    contentType_ = GetHeaderParameter(GetHeaderFieldValue(lines, index, "Content-Type"), "");
    contentDisposition_ = GetHeaderParameter(GetHeaderFieldValue(lines, index, "Content-Disposition"), "");
    encoding_ = EncodingOfName(GetHeaderFieldValue(lines, index, "Content-Transfer-Encoding"));
}

void TnvMessageBody::Encode(TStringList& lines) {
    std::unique_ptr<TStream> data = GetData();
    // A body without data adds no lines, and its header stands alone.
    if (!data) return;
    encoder_.SetCharsPerLine(Message().CharsPerLine());
    const TnvEncodeMethod method = EffectiveEncoding();
    encoder_.SetEncodeMethod(method);
    TMemoryStream encoded;
    encoder_.Encode(*data, encoded);
    // Data that does not end with a line break ends with a soft one: the line break before the
    // next boundary is not part of it.
    if (method == cmQuotedPrintable && encoded.Size() > 0 && encoded.DataString().back() != '\n')
        encoded.WriteString("=\r\n");
    encoded.SetPosition(0);
    LoadTextLines(lines, encoded, false, 0, 65536);
}

// Takes the lines of one part, joined with CRLF, and decodes them into the stream the derived
// class provides, then lets DataAdded make use of it. startLine and lineCount describe where the
// lines stood in the message.
void TnvMessageBody::ReceiveData(const std::string& encoded, int startLine, int lineCount) {
    std::unique_ptr<TStream> destination = CreateDataStream();
    encodedStart_ = startLine;
    encodedEnd_ = startLine + lineCount - 1;
    if (HasEncodedSize() && !encoded.empty()) {
        encodedSize_ = static_cast<std::int64_t>(encoded.size());
        encodedLines_ = lineCount;
    }
    // With no stream to write to, the range and size recorded above remain, but the data is
    // dropped and DataAdded does not run.
    if (!destination) return;
    std::string data = encoded;
    // The last line break belongs to the boundary that follows, not to the data.
    if (data.size() >= 2 && data.compare(data.size() - 2, 2, "\r\n") == 0) data.resize(data.size() - 2);
    // The stream may already hold something before this position, so a failed decoding goes back
    // to here and not to 0.
    const std::int64_t start = destination->Position();
    encoder_.SetEncodeMethod(EffectiveEncoding());
    try {
        TMemoryStream source(data);
        encoder_.Decode(source, *destination);
    } catch (const EnvEncoderError&) {
        // Kept as it came rather than lost.
        destination->SetPosition(start);
        destination->SetSize(start);
        destination->WriteString(data);
    }
    DataAdded(*destination);
}

void TnvMessageBody::Clear() {
    contentType_.clear();
    encoding_ = Message().Encoding();
    contentDisposition_.clear();
    extraFields_.Clear();
    rawHeader_.Clear();
    encodedSize_ = 0;
    encodedLines_ = encodedStart_ = encodedEnd_ = 0;
    Changed();
}

// The order of these values is the stored format: ReadData must read them in the same order, and
// derived classes add theirs after them. The raw header and the encoded range are not stored.
void TnvMessageBody::WriteData(TStream& stream) const {
    WriteSizedText(stream, contentType_);
    WriteInt32(stream, encoding_);
    WriteSizedText(stream, contentDisposition_);
    WriteLines(stream, extraFields_);
}

void TnvMessageBody::ReadData(TStream& stream) {
    SetContentType(ReadSizedText(stream));
    SetEncoding(ReadEncoding(stream));
    SetContentDisposition(ReadSizedText(stream));
    extraFields_ = ReadLines(stream);
    Changed();
}

// --- TnvTextBody ---

TnvTextBody::TnvTextBody(TnvMessageBodies* bodies) : TnvMessageBody(bodies) {
    SetContentType("text/plain");
    charSet_ = bodies->Message().CharSet();
    lines_.OnChange = [this](TStringList&) { Changed(); };
}

// The new body belongs to the caller; TnvMessageBodies::Assign puts it into its list. Assign
// copies only the part that the base class knows, so the text and its character set follow here.
TnvMessageBody* TnvTextBody::Clone(TnvMessageBodies* bodies) const {
    auto* copy = new TnvTextBody(bodies);
    copy->Assign(this);
    copy->lines_ = lines_;
    copy->charSet_ = charSet_;
    return copy;
}

void TnvTextBody::SetCharSet(const std::string& value) {
    if (value == charSet_) return;
    charSet_ = value;
    Changed();
}

void TnvTextBody::WriteHeader(TStringList& lines) {
    TStringList type{ContentType()};
    if (!ContentType().empty() && !charSet_.empty()) type.Add("charset=\"" + charSet_ + "\"");
    AddHeaderListField(lines, type, "Content-Type", ";");
    TnvMessageBody::WriteHeader(lines);
}

void TnvTextBody::ParseHeader(const TStringList& lines, const TStringList& index) {
    TnvMessageBody::ParseHeader(lines, index);
    const std::string charSet = GetHeaderParameter(GetHeaderFieldValue(lines, index, "Content-Type"), "charset=");
    // Without a charset parameter the body keeps the character set it took from the message when
    // it was created.
    if (!charSet.empty()) charSet_ = charSet;
}

std::unique_ptr<TStream> TnvTextBody::GetData() {
    std::string text = lines_.Text();
    // The two characters of the closing line break are removed, provided at least one other
    // character is left.
    if (text.size() >= 3) text.resize(text.size() - 2);
    return std::make_unique<TMemoryStream>(ToCharSet(text, charSet_.empty() ? Message().CharSet() : charSet_));
}

std::unique_ptr<TStream> TnvTextBody::CreateDataStream() { return std::make_unique<TMemoryStream>(); }

void TnvTextBody::DataAdded(TStream& data) {
    data.SetPosition(0);
    const std::string bytes = StreamText(data);
    AddTextLines(lines_, FromCharSet(bytes, charSet_.empty() ? Message().CharSet() : charSet_), false);
    // Reading the text has moved the stream to its end, and the handler is given it from the
    // start.
    data.SetPosition(0);
    Message().DoDataAdded(*this, data);
}

void TnvTextBody::Clear() {
    TnvMessageBody::Clear();
    SetContentType("text/plain");
    charSet_ = Message().CharSet();
    lines_.Clear();
}

void TnvTextBody::WriteData(TStream& stream) const {
    TnvMessageBody::WriteData(stream);
    WriteSizedText(stream, charSet_);
    WriteLines(stream, lines_);
}

void TnvTextBody::ReadData(TStream& stream) {
    TnvMessageBody::ReadData(stream);
    SetCharSet(ReadSizedText(stream));
    lines_ = ReadLines(stream);
}

// --- TnvAttachmentBody ---

TnvAttachmentBody::TnvAttachmentBody(TnvMessageBodies* bodies) : TnvMessageBody(bodies) {
    SetContentType("application/octet-stream");
    RegisterKnownFields();
}

void TnvAttachmentBody::RegisterKnownFields() {
    knownFieldNames_.Add("Content-Description");
    knownFieldNames_.Add("Content-ID");
}

TnvMessageBody* TnvAttachmentBody::Clone(TnvMessageBodies* bodies) const {
    auto* copy = new TnvAttachmentBody(bodies);
    copy->Assign(this);
    copy->fileName_ = fileName_;
    copy->contentId_ = contentId_;
    return copy;
}

void TnvAttachmentBody::SetFileName(const std::string& value) {
    if (value == fileName_) return;
    fileName_ = value;
    // While a message is parsed, the encoding comes from its header. Otherwise it is chosen from
    // the data, if the handler or the disk has any under the new name.
    if (!Message().IsParsing()) {
        if (std::unique_ptr<TStream> data = LoadData(true)) SetEncoding(TnvEncoder().GetPreferredEncoding(*data));
    }
    Changed();
}

void TnvAttachmentBody::SetContentId(const std::string& value) {
    if (value == contentId_) return;
    contentId_ = value;
    Changed();
}

// The handler of OnLoadAttachment is asked first, and when it reports the attachment as handled
// its answer stands, even a null stream. Only then is the file opened.
std::unique_ptr<TStream> TnvAttachmentBody::LoadData(bool probing) {
    std::unique_ptr<TStream> data;
    bool handled = false;
    Message().DoLoadAttachment(*this, fileName_, data, handled);
    if (handled) return data;
    // While probing, a file that does not exist is just no data; when the message is written, the
    // open is attempted all the same.
    if (fileName_.empty() || (probing && !FileExists(fileName_))) return nullptr;
    return std::make_unique<TFileStream>(fileName_, fmOpenRead | fmShareDenyWrite);
}

std::unique_ptr<TStream> TnvAttachmentBody::GetData() { return LoadData(false); }

TnvEncodeMethod TnvAttachmentBody::EffectiveEncoding() const {
    // In a uuencoded message the attachments have no headers to name another encoding.
    return Message().MessageFormat() == mfUUencode ? cmUUEncode : TnvMessageBody::EffectiveEncoding();
}

void TnvAttachmentBody::WriteHeader(TStringList& lines) {
    const TnvMailMessage& message = Message();
    // The folder of the file is left out of the message.
    const std::string name = ExtractFileName(fileName_);
    // The header encoding falls back to the message's encoding. At the default width of 76 the
    // name is then divided for 76 - 8 = 68 characters in Content-Type and 76 - 12 = 64 in
    // Content-Disposition.
    const TnvEncodeMethod headerEncoding = NameEncoding(
        name, message.HeaderEncoding() != cmNone ? message.HeaderEncoding() : message.Encoding());
    TStringList type{ContentType()};
    if (!fileName_.empty())
        type.Add("name=\"" + EncodeHeaderText(name, message.CharSet(), headerEncoding, message.CharsPerLine() - 8) +
                 "\"");
    AddHeaderListField(lines, type, "Content-Type", ";");
    AddHeaderField(lines, "Content-Transfer-Encoding", EncodingName(EffectiveEncoding()));
    // An ordinary attachment gets "attachment" when no disposition is set, while an inline image
    // has the field only when one is set.
    if (WritesDisposition()) {
        TStringList disposition{ContentDisposition().empty() ? std::string("attachment") : ContentDisposition()};
        if (!fileName_.empty())
            disposition.Add("filename=\"" +
                            EncodeHeaderText(name, message.CharSet(), headerEncoding, message.CharsPerLine() - 12) +
                            "\"");
        AddHeaderListField(lines, disposition, "Content-Disposition", ";");
    }
    if (!contentId_.empty()) AddHeaderField(lines, "Content-ID", "<" + contentId_ + ">");
    lines.AddStrings(ExtraFields());
}

void TnvAttachmentBody::ParseHeader(const TStringList& lines, const TStringList& index) {
    TnvMessageBody::ParseHeader(lines, index);
    const std::string& charSet = Message().CharSet();
    const std::string type = GetHeaderFieldValue(lines, index, "Content-Type");
    const std::string disposition = GetHeaderFieldValue(lines, index, "Content-Disposition");
    // A parameter in its plain or its extended (charset'language'%XX) form.
    auto parameter = [&](const std::string& value, const std::string& name) {
        // The extended form wins when both are given. The plain form is searched for encoded
        // words, which WriteHeader itself uses for names.
        const std::string extended = GetExtendedParameter(value, name);
        return extended.empty() ? DecodeHeaderText(GetParameter(value, name + "="), charSet) : extended;
    };
    auto valid = [](const std::string& name) { return name.empty() ? name : MakeValidFileName(name, "_"); };
    // The sources of the name, in order; the first that gives one wins.
    const std::function<std::string()> sources[] = {
        [&] { return parameter(disposition, "filename"); },
        [&] { return parameter(type, "filename"); },
        [&] {
            return DescriptionFileName(
                DecodeHeaderText(Trim(GetHeaderFieldValue(lines, index, "Content-Description")), charSet));
        },
        [&] { return valid(parameter(type, "name")); },
        [&] {
            // An embedded message without a name of its own is named after its subject, so the
            // subject "Report" gives "Report.eml".
            if (!SameText(ContentType(), "message/rfc822")) return std::string();
            const std::string subject = DecodeHeaderText(EmbeddedSubject(lines, index), charSet);
            return subject.empty() ? subject : valid(subject + ".eml");
        },
    };
    fileName_.clear();
    for (const auto& source : sources) {
        // The sources are functions, so a later one does its work only when those before it gave
        // nothing that is left after the path is removed.
        fileName_ = BareFileName(source());
        if (!fileName_.empty()) break;
    }
    // Kept without the angle brackets, which WriteHeader puts back.
    contentId_ = StripQuotes(Trim(GetHeaderFieldValue(lines, index, "Content-ID")), '<', '>');
}

std::string TnvAttachmentBody::EmbeddedSubject(const TStringList& lines, const TStringList& index) const {
    // The embedded message begins after the empty line that ends this part's header.
    int headerEnd = 0;
    // Starts at the last field of this part's header and goes on to the empty line, past any
    // folded lines of that field.
    for (int entry = 0; entry < index.Count(); ++entry) headerEnd = std::max(headerEnd, FieldIndexLine(index, entry));
    // While parsing, partEnd_ keeps the search inside this part; without it a subject could be
    // picked up from a later part. The parser must therefore set partEnd_ before it calls
    // ParseHeader.
    const int stop = Message().IsParsing() ? std::min(Message().partEnd_, lines.Count()) : lines.Count();
    while (headerEnd < stop && !lines[headerEnd].empty()) ++headerEnd;
    TStringList embedded;
    BuildFieldIndex(headerEnd + 1, lines, embedded, stop);
    return GetHeaderFieldValue(lines, embedded, "Subject");
}

std::unique_ptr<TStream> TnvAttachmentBody::CreateDataStream() {
    std::unique_ptr<TStream> data;
    bool handled = false;
    Message().DoSaveAttachment(*this, fileName_, data, handled);
    // Only the stream decides here, not the handled flag: with none given, ReceiveData discards
    // the attachment's data.
    return data;
}

void TnvAttachmentBody::DataAdded(TStream& data) {
    // The handler for any added data runs before the one for saved attachments, on the same
    // stream.
    Message().DoDataAdded(*this, data);
    Message().DoAttachmentSaved(*this, fileName_, data);
}

void TnvAttachmentBody::Clear() {
    TnvMessageBody::Clear();
    SetContentType("application/octet-stream");
    fileName_.clear();
    contentId_.clear();
}

void TnvAttachmentBody::WriteData(TStream& stream) const {
    TnvMessageBody::WriteData(stream);
    WriteSizedText(stream, fileName_);
    WriteSizedText(stream, contentId_);
}

void TnvAttachmentBody::ReadData(TStream& stream) {
    TnvMessageBody::ReadData(stream);
    // Stored as they were: setting the name would suggest another encoding, or a new content id.
    fileName_ = ReadSizedText(stream);
    contentId_ = ReadSizedText(stream);
    Changed();
}

// --- TnvImageBody ---

TnvImageBody::TnvImageBody(TnvMessageBodies* bodies) : TnvAttachmentBody(bodies) {
    // The type is left empty as a sign that SetFileName may derive it from the extension.
    SetContentType("");
    SetEncoding(cmBase64);
}

TnvMessageBody* TnvImageBody::Clone(TnvMessageBodies* bodies) const {
    auto* copy = new TnvImageBody(bodies);
    copy->Assign(this);
    copy->fileName_ = fileName_;
    copy->contentId_ = contentId_;
    return copy;
}

void TnvImageBody::SetFileName(const std::string& value) {
    // Outside parsing, the base class may replace Base64 here by the encoding that suits the
    // file's data.
    TnvAttachmentBody::SetFileName(value);
    if (value.empty() || Message().IsParsing()) return;
    const std::string name = ExtractFileName(value);
    // An id set earlier is kept. A new one joins the name, the time and a random number, so that
    // two images of one name can be told apart.
    if (ContentId().empty())
        SetContentId(name + "@" + FloatToStr(Now()) + "." + IntToStr(RandomBelow(1000)));
    if (ContentType().empty()) {
        const std::string extension = ExtractFileExt(name);
        // The extension is used without its full stop: "photo.png" gives "image/png".
        SetContentType("image/" + (extension.empty() ? std::string() : extension.substr(1)));
    }
}

void TnvImageBody::Clear() {
    TnvAttachmentBody::Clear();
    SetContentType("");
    SetEncoding(cmBase64);
}

// --- TnvMultipartBody ---

TnvMultipartBody::TnvMultipartBody(TnvMessageBodies* bodies)
    : TnvMessageBody(bodies), inner_(std::make_unique<TnvMailMessage>()) {
    // The inner message must know its outer one from the start, since events, change
    // notifications, the nesting depth and the choice of boundary all follow this link.
    inner_->parent_ = &bodies->Message();
    SetContentType("multipart/mixed");
    // The container itself is not encoded; the nested parts have encodings of their own.
    SetEncoding(cmNone);
}

TnvMultipartBody::~TnvMultipartBody() = default;

TnvMessageBody* TnvMultipartBody::Clone(TnvMessageBodies* bodies) const {
    auto* copy = new TnvMultipartBody(bodies);
    copy->Assign(this);
    copy->inner_->contentSubType_ = inner_->contentSubType_;
    copy->inner_->boundary_ = inner_->boundary_;
    // Clones the nested bodies, and through their own Clone methods the levels below them.
    copy->inner_->bodies_.Assign(&inner_->bodies_);
    return copy;
}

TnvMessageBodies& TnvMultipartBody::Bodies() { return inner_->Bodies(); }
const std::string& TnvMultipartBody::ContentSubType() const { return inner_->ContentSubType(); }
void TnvMultipartBody::SetContentSubType(const std::string& value) { inner_->SetContentSubType(value); }
const std::string& TnvMultipartBody::Boundary() const { return inner_->Boundary(); }

void TnvMultipartBody::WriteHeader(TStringList& lines) {
    // The boundary must be made here, before the data: GetData is called later and writes its
    // lines with the boundary this header has announced.
    inner_->NewBoundary();
    TStringList type{ContentType()};
    if (!ContentSubType().empty()) type.Add("type=\"" + ContentSubType() + "\"");
    type.Add("boundary=\"" + Boundary() + "\"");
    AddHeaderListField(lines, type, "Content-Type", ";");
    lines.AddStrings(ExtraFields());
    // BuildBodyLines adds the empty line that ends the header, so this body has a second one. A
    // reader passes over it, as lines before the first boundary belong to no part.
    lines.Add("");
}

void TnvMultipartBody::ParseHeader(const TStringList& lines, const TStringList& index) {
    TnvMessageBody::ParseHeader(lines, index);
    const std::string type = GetHeaderFieldValue(lines, index, "Content-Type");
    inner_->contentSubType_ = GetHeaderParameter(type, "type=");
    inner_->boundary_ = GetHeaderParameter(type, "boundary=");
}

std::unique_ptr<TStream> TnvMultipartBody::GetData() {
    TStringList lines;
    inner_->BuildBodyLines(lines);
    return std::make_unique<TMemoryStream>(lines.Text());
}

std::unique_ptr<TStream> TnvMultipartBody::CreateDataStream() { return std::make_unique<TMemoryStream>(); }

void TnvMultipartBody::DataAdded(TStream& data) {
    data.SetPosition(0);
    TStringList lines;
    lines.SetText(StreamText(data));
    // The start of -1 says that there is no message header in these lines. The nested parts count
    // lines from 0 in this decoded copy, which is why their ranges are shifted below.
    inner_->ParseBodyLines(lines, -1, 0, lines.Count());
    for (int i = 0; i < inner_->Bodies().Count(); ++i) {
        TnvMessageBody* body = inner_->Bodies().Items(i);
        body->encodedStart_ += EncodedStart();
        body->encodedEnd_ += EncodedStart();
    }
    data.SetPosition(0);
    Message().DoDataAdded(*this, data);
}

void TnvMultipartBody::ParseLines(const TStringList& lines, int start, int stop) {
    // Takes the place of ReceiveData, which would copy the lines once for each level of nesting
    // before parsing them.
    encodedStart_ = start;
    encodedEnd_ = stop - 1;
    // The nested parts number their lines in the same list, so their ranges need no shift.
    inner_->ParseBodyLines(lines, -1, start, stop);
    // The part's data for OnDataAdded is made only now, after the nested parts have freed
    // theirs: at no time is more than one level's copy held.
    std::string text;
    for (int i = start; i < stop; ++i) text += lines[i] + "\r\n";
    if (text.size() >= 2) text.resize(text.size() - 2);
    TMemoryStream data(std::move(text));
    Message().DoDataAdded(*this, data);
}

void TnvMultipartBody::Clear() {
    TnvMessageBody::Clear();
    SetContentType("multipart/mixed");
    SetEncoding(cmNone);
    inner_->Clear();
}

void TnvMultipartBody::WriteData(TStream& stream) const {
    TnvMessageBody::WriteData(stream);
    // The boundary is not stored, since WriteHeader makes a new one each time.
    WriteSizedText(stream, ContentSubType());
    inner_->Bodies().WriteItems(stream);
}

void TnvMultipartBody::ReadData(TStream& stream) {
    TnvMessageBody::ReadData(stream);
    SetContentSubType(ReadSizedText(stream));
    // AppendItems only adds, so bodies already present must go first.
    inner_->Bodies().Clear();
    inner_->Bodies().AppendItems(stream);
}

// --- TnvMessageBodies ---

TnvMessageBody* TnvMessageBodies::Items(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return items_[static_cast<std::size_t>(index)].get();
}

void TnvMessageBodies::Append(std::unique_ptr<TnvMessageBody> body) {
    items_.push_back(std::move(body));
    message_->Changed();
}

void TnvMessageBodies::Delete(int index) {
    // Called only for its range check, which raises EListError before the erase could go wrong.
    Items(index);
    items_.erase(items_.begin() + index);
    message_->Changed();
}

void TnvMessageBodies::Clear() {
    // An empty list has nothing to lose, so no change is reported.
    if (items_.empty()) return;
    items_.clear();
    message_->Changed();
}

void TnvMessageBodies::Assign(const TPersistent* source) {
    const auto* bodies = dynamic_cast<const TnvMessageBodies*>(source);
    if (bodies == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    // Clearing the list would destroy the source before it could be copied.
    if (bodies == this) return;
    // Each clone reports changes while it is built; for an outermost message they are held back
    // until EndUpdate sends one.
    message_->BeginUpdate();
    items_.clear();
    for (const auto& body : bodies->items_) items_.emplace_back(body->Clone(this));
    message_->Changed();
    message_->EndUpdate();
}

// The form is a marker text, the number of bodies, and for each body its class name and its own
// data. The class name comes first so that AppendItems can create the right object before reading
// the rest.
void TnvMessageBodies::WriteItems(TStream& stream) const {
    WriteSizedText(stream, kItemListName);
    WriteInt32(stream, Count());
    for (const auto& body : items_) {
        WriteSizedText(stream, body->ClassName());
        body->WriteData(stream);
    }
}

void TnvMessageBodies::AppendItems(TStream& stream) {
    int depth = 0;
    // Each multipart body reads its list through its inner message, so the length of the parent
    // chain is the depth of the list being read.
    for (const TnvMailMessage* outer = message_->parent_; outer != nullptr; outer = outer->parent_) ++depth;
    if (depth > kMaxNestedLists) throw EReadError("Message body lists nest too deep");
    if (ReadSizedText(stream) != kItemListName) throw EReadError("Not a message body list");
    // Every body takes at least its class name's length.
    for (std::int32_t count = ReadCount(stream, sizeof(std::int32_t)); count > 0; --count) {
        // The local pointer owns the body until it is fully read. If reading fails, that body is
        // dropped, while those appended before it remain.
        std::unique_ptr<TnvMessageBody> body = CreateMessageBody(ReadSizedText(stream), this);
        body->ReadData(stream);
        Append(std::move(body));
    }
}

void TnvMessageBodies::ReadItems(TStream& stream) {
    // Read into a message of its own, so that damaged data leaves these bodies as they are.
    TnvMailMessage scratch;
    scratch.Bodies().AppendItems(stream);
    Assign(&scratch.Bodies());
}

// --- TnvMailMessage ---

TnvMailMessage::TnvMailMessage(TComponent* owner) : TComponent(owner) {
    RegisterKnownFields();
    date_ = Now();
    // The address lists and plain members need no such callback to be changed by the parser, but
    // an edit of these three lists is to be reported as it happens.
    auto changed = [this](TStringList&) { Changed(); };
    references_.OnChange = changed;
    newsGroups_.OnChange = changed;
    extraFields_.OnChange = changed;
}

TnvMailMessage::~TnvMailMessage() {
    // This comes first so that the bodies removed next do not call OnChanged on a message that is
    // going away.
    Destroying();
    bodies_.Clear();
}

void TnvMailMessage::RegisterKnownFields() {
    knownFieldNames_ = {"Content-Type", "Content-Disposition", "Content-Transfer-Encoding", "From", "To", "Cc", "Bcc",
                        "Subject", "Date", "Importance", "X-Priority", "X-MSMail-Priority", "X-MimeOLE", "Reply-To",
                        "Disposition-Notification-To", "Message-ID", "MIME-Version", "Newsgroups", "References"};
}

int TnvMailMessage::NestingDepth() const {
    int depth = 0;
    for (const TnvMailMessage* outer = parent_; outer != nullptr; outer = outer->parent_) ++depth;
    return depth;
}

void TnvMailMessage::SetMaxNestingDepth(int value) {
    // Negative values are ignored. With 0, even the outermost message takes its multipart parts as
    // plain attachments.
    if (value >= 0) maxNestingDepth_ = value;
}

TnvMailMessage* TnvMailMessage::Outermost() {
    TnvMailMessage* message = this;
    while (message->parent_ != nullptr) message = message->parent_;
    return message;
}

void TnvMailMessage::Changed() {
    if (parent_ != nullptr) {
        parent_->Changed();
        return;
    }
    // A nested message has already passed the change on, so only the outermost one decides here.
    // Nothing is reported during an update, while loading or during destruction.
    if (updateCount_ == 0 && !IsLoading() && !IsDestroying()) DoChanged();
}

void TnvMailMessage::EndUpdate() {
    // A call without a matching BeginUpdate does nothing. The outermost EndUpdate reports a change
    // whether or not there was one.
    if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TnvMailMessage::DoChanged() {
    if (OnChanged) OnChanged(*this);
}

void TnvMailMessage::DoSaveAttachment(TnvMessageBody& body, const std::string& fileName,
                                      std::unique_ptr<TStream>& data, bool& handled) {
    // Handlers are looked up on the outermost message alone, so one set there serves the parts at
    // every depth and receives that message as the sender. The other events below work in the same
    // way.
    TnvMailMessage* target = Outermost();
    if (target != this) return target->DoSaveAttachment(body, fileName, data, handled);
    if (OnSaveAttachment) OnSaveAttachment(*this, body, fileName, data, handled);
}

void TnvMailMessage::DoLoadAttachment(TnvMessageBody& body, const std::string& fileName,
                                      std::unique_ptr<TStream>& data, bool& handled) {
    TnvMailMessage* target = Outermost();
    if (target != this) return target->DoLoadAttachment(body, fileName, data, handled);
    if (OnLoadAttachment) OnLoadAttachment(*this, body, fileName, data, handled);
}

void TnvMailMessage::DoAttachmentSaved(TnvMessageBody& body, const std::string& fileName, TStream& data) {
    TnvMailMessage* target = Outermost();
    if (target != this) return target->DoAttachmentSaved(body, fileName, data);
    if (OnAttachmentSaved) OnAttachmentSaved(*this, body, fileName, data);
}

void TnvMailMessage::DoDataAdded(TnvMessageBody& body, TStream& data) {
    TnvMailMessage* target = Outermost();
    if (target != this) return target->DoDataAdded(body, data);
    if (OnDataAdded) OnDataAdded(*this, body, data);
}

void TnvMailMessage::DoEncodingProgress(TnvMessageBody& body, std::int64_t bytesProceed, std::int64_t totalBytes) {
    TnvMailMessage* target = Outermost();
    if (target != this) return target->DoEncodingProgress(body, bytesProceed, totalBytes);
    if (OnEncodingProgress) OnEncodingProgress(*this, body, bytesProceed, totalBytes);
}

void TnvMailMessage::SetText(std::string& member, const std::string& value) {
    if (value == member) return;
    member = value;
    Changed();
}

void TnvMailMessage::SetSubject(const std::string& value) { SetText(subject_, value); }
void TnvMailMessage::SetCharSet(const std::string& value) { SetText(charSet_, value); }
void TnvMailMessage::SetContentType(const std::string& value) { SetText(contentType_, value); }
void TnvMailMessage::SetContentSubType(const std::string& value) { SetText(contentSubType_, value); }
void TnvMailMessage::SetContentDisposition(const std::string& value) { SetText(contentDisposition_, value); }
void TnvMailMessage::SetMimeOLE(const std::string& value) { SetText(mimeOLE_, value); }
void TnvMailMessage::SetReplyTo(const std::string& value) { SetText(replyTo_, value); }
void TnvMailMessage::SetReadReceiptTo(const std::string& value) { SetText(readReceiptTo_, value); }
void TnvMailMessage::SetMessageID(const std::string& value) { SetText(messageID_, value); }

void TnvMailMessage::SetPriority(TnvMessagePriority value) {
    if (value < mpLow || value > mpHigh || value == priority_) return;
    priority_ = value;
    Changed();
}

void TnvMailMessage::SetDate(TDateTime value) {
    if (value == date_) return;
    date_ = value;
    Changed();
}

void TnvMailMessage::SetMessageFormat(TnvMessageFormat value) {
    if (value < mfNone || value > mfUUencode || value == messageFormat_) return;
    messageFormat_ = value;
    Changed();
}

void TnvMailMessage::SetEncoding(TnvEncodeMethod value) {
    if (value < cmNone || value > cm8Bit || value == encoding_) return;
    encoding_ = value;
    Changed();
}

void TnvMailMessage::SetHeaderEncoding(TnvEncodeMethod value) {
    if (value < cmNone || value > cm8Bit || value == headerEncoding_) return;
    headerEncoding_ = value;
    Changed();
}

void TnvMailMessage::SetCharsPerLine(int value) {
    // At least 13 is needed: a file name is divided for the width minus 12, and 13 leaves the 1
    // that EncodeHeaderText needs at least.
    if (value <= 12 || value == charsPerLine_) return;
    charsPerLine_ = value;
    Changed();
}

void TnvMailMessage::Clear() {
    // Many members are reset, but one notification is enough. The event handlers and the nesting
    // bound are settings, not content, and stay.
    BeginUpdate();
    bodies_.Clear();
    subject_.clear();
    from_.Clear();
    toList_.Clear();
    ccList_.Clear();
    bccList_.Clear();
    priority_ = mpNormal;
    date_ = Now();
    charSet_ = "iso-8859-1";
    contentType_ = "text/plain";
    contentSubType_.clear();
    contentDisposition_.clear();
    messageFormat_ = mfNone;
    encoding_ = cmNone;
    headerEncoding_ = cmNone;
    mimeOLE_.clear();
    replyTo_.clear();
    references_.Clear();
    newsGroups_.Clear();
    extraFields_.Clear();
    readReceiptTo_.clear();
    messageID_.clear();
    charsPerLine_ = 76;
    boundary_.clear();
    Changed();
    EndUpdate();
}

// While the first part is being parsed there is only one body, so the boundary read from the
// header has to answer the question; EffectiveEncoding depends on it.
bool TnvMailMessage::IsMultipart() const {
    // A nested message always is: its part's header has announced a boundary. So is a message
    // of a multipart type, whatever its number of bodies: written without a boundary it could
    // not be read.
    return bodies_.Count() > 1 || parent_ != nullptr || (IsParsing() && !boundary_.empty()) ||
           LowerCase(Trim(contentType_)).starts_with("multipart/");
}

void TnvMailMessage::NewBoundary() {
    // Never the boundary of an enclosing message, which would end that one here.
    for (;;) {
        boundary_ = GenerateMessageBoundary();
        bool clash = false;
        // Outer messages choose theirs first, so the whole chain can be compared. On a clash the
        // loop draws again.
        for (TnvMailMessage* outer = parent_; outer != nullptr; outer = outer->parent_)
            clash = clash || outer->boundary_ == boundary_;
        if (!clash) return;
    }
}

void TnvMailMessage::WriteContentType(TStringList& lines) {
    // A uuencoded message has no MIME header, and its attachments are marked within the text.
    if (messageFormat_ == mfUUencode) return;
    TStringList values;
    if (IsMultipart()) {
        // A message of type text/plain that has been given a second body is announced as
        // multipart/mixed.
        values.Add(Trim(contentType_).starts_with("multipart/") ? Trim(contentType_) : "multipart/mixed");
        if (!contentSubType_.empty()) values.Add("type=\"" + contentSubType_ + "\"");
        values.Add("boundary=\"" + boundary_ + "\"");
    } else {
        values.Add(Trim(contentType_).empty() ? "text/plain" : Trim(contentType_));
        if (!charSet_.empty()) values.Add("charset=\"" + charSet_ + "\"");
    }
    AddHeaderListField(lines, values, "Content-Type", ";");
}

// The type must be read first and its boundary kept, because later steps decide by them whether
// and how the lines are divided.
void TnvMailMessage::ParseSinglePartFields(const TStringList& lines, const TStringList& index) {
    ParseContentType(lines, index);
    encoding_ = EncodingOfName(GetHeaderFieldValue(lines, index, "Content-Transfer-Encoding"));
    contentDisposition_ = GetHeaderParameter(GetHeaderFieldValue(lines, index, "Content-Disposition"), "");
}

void TnvMailMessage::ParseContentType(const TStringList& lines, const TStringList& index) {
    const bool mime = index.IndexOf("content-type") >= 0 || index.IndexOf("mime-version") >= 0;
    // Either field makes it a MIME message; an older message without both is taken as one that may
    // hold uuencoded files.
    messageFormat_ = mime ? mfMIME : mfUUencode;
    const std::string type = GetHeaderFieldValue(lines, index, "Content-Type");
    // Without the field the members keep their values, which ParseMessage has set to the defaults
    // through Clear.
    if (type.empty()) return;
    contentType_ = GetHeaderParameter(type, "");
    contentSubType_ = GetHeaderParameter(type, "type=");
    boundary_ = GetHeaderParameter(type, "boundary=");
    const std::string charSet = GetHeaderParameter(type, "charset=");
    if (!charSet.empty()) charSet_ = charSet;
}

void TnvMailMessage::BuildBodyLines(TStringList& lines) {
    // Makes a boundary only when none has been announced: BuildMessage and
    // TnvMultipartBody::WriteHeader have already written theirs into a header.
    if (boundary_.empty()) NewBoundary();
    const bool uu = messageFormat_ == mfUUencode;
    const bool multipart = IsMultipart();
    for (int i = 0; i < bodies_.Count(); ++i) {
        TnvMessageBody* body = bodies_.Items(i);
        auto* attachment = dynamic_cast<TnvAttachmentBody*>(body);
        if (!uu && multipart) {
            lines.Add("--" + boundary_);
            body->WriteHeader(lines);
            lines.Add("");
        }
        // ParseSinglePart looks for this line and the closing "end" to find the file in the text
        // again.
        if (uu && attachment) lines.Add("begin 644 " + ExtractFileName(attachment->FileName()));
        body->Encode(lines);
        if (uu && attachment) lines.Add("end");
        if (multipart) lines.Add("");
    }
    // The two hyphens at the end close the list of parts; ParseMultipart reads no further than
    // this line.
    if (!uu && multipart) lines.Add("--" + boundary_ + "--");
}

TnvMessageBody* TnvMailMessage::CreateBody(const std::string& contentType, const std::string& disposition) {
    const std::string type = LowerCase(contentType);
    const std::string how = LowerCase(disposition);
    auto oneOf = [&type](std::initializer_list<const char*> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&type](const char* p) { return type.starts_with(p); });
    };
    // Past the nesting bound a multipart part is data: each level costs a nested message and
    // a deeper call while it is parsed.
    if (type.starts_with("multipart/"))
        return NestingDepth() < Outermost()->maxNestingDepth_ ? static_cast<TnvMessageBody*>(bodies_.Add<TnvMultipartBody>())
                                                              : bodies_.Add<TnvAttachmentBody>();
    // Tested before the disposition, so an image sent as an attachment is still an image body. A
    // text part with that disposition becomes an attachment.
    if (type.starts_with("image/")) return bodies_.Add<TnvImageBody>();
    if (how == "attachment" || oneOf({"application/", "message/", "audio/", "video/"}))
        return bodies_.Add<TnvAttachmentBody>();
    if (type.starts_with("text/")) return bodies_.Add<TnvTextBody>();
    return bodies_.Add<TnvAttachmentBody>();
}

// Chooses by the message's own type and disposition. A multipart message in which no boundary line
// was found also comes here and is kept as text.
TnvMessageBody* TnvMailMessage::CreateSingleBody() {
    const std::string type = LowerCase(contentType_);
    const bool attachment = SameText(contentDisposition_, "attachment") || type.starts_with("application/") ||
                            type.starts_with("message/") || type.starts_with("audio/") || type.starts_with("video/");
    if (attachment) return bodies_.Add<TnvAttachmentBody>();
    return bodies_.Add<TnvTextBody>();
}

TnvAttachmentBody* TnvMailMessage::CreateUUBody(const std::string& fileName) {
    auto* body = bodies_.Add<TnvAttachmentBody>();
    // The member is set directly, since the name comes from the message and says nothing about a
    // file on this machine.
    body->fileName_ = BareFileName(fileName);
    body->SetEncoding(cmUUEncode);
    return body;
}

void TnvMailMessage::ParseBodies(const TStringList& lines, int start) {
    // One line serves as both starts. A search for parts may begin in the header, as it skips
    // lines up to the first boundary, and a single-part message needs the header to choose its
    // body.
    ParseBodyLines(lines, start, start, lines.Count());
}

// Divides the lines before stop into bodies: by the boundary when there is one, and as a single
// part when that gave no body. A negative headerStart means that the lines hold no header. The
// message counts as parsing throughout, and the count is taken back when an error passes through.
void TnvMailMessage::ParseBodyLines(const TStringList& lines, int headerStart, int bodyStart, int stop) {
    ++parseCount_;
    try {
        if (!boundary_.empty()) ParseMultipart(lines, bodyStart, stop);
        if (bodies_.Count() == 0) ParseSinglePart(lines, headerStart, bodyStart, stop);
    } catch (...) {
        --parseCount_;
        throw;
    }
    --parseCount_;
}

// A part reaches from the line after its boundary up to the next boundary line, so it can be built
// only when that line is found. Lines before the first boundary and after the end line are
// ignored. A boundary is recognised only when it is the whole line.
void TnvMailMessage::ParseMultipart(const TStringList& lines, int start, int stop) {
    const std::string partStart = "--" + boundary_;
    const std::string end = partStart + "--";
    int current = -1;  // the line of the current part's boundary
    auto finishPart = [&](int partStop) {
        if (current < 0) return;
        TStringList index;
        const int headerEnd = BuildFieldIndex(current + 1, lines, index, partStop);
        auto firstItem = [&](const char* field) {
            return GetHeaderParameter(GetHeaderFieldValue(lines, index, field), "");
        };
        TnvMessageBody* body = CreateBody(firstItem("Content-Type"), firstItem("Content-Disposition"));
        // Must precede ParseHeader, which may look for the subject of an embedded message and has
        // to stop at the end of this part.
        partEnd_ = partStop;
        body->ParseHeader(lines, index);
        for (int i = current + 1; i < headerEnd; ++i) body->rawHeader_.Add(lines[i]);
        // Each body class knows other fields, so what counts as unknown is decided only after the
        // body has been created.
        AddUnknownFields(lines, index, body->knownFieldNames_, body->extraFields_);
        // A part that ends within its header has no data; the limit keeps the count of lines at 0.
        const int dataStart = std::min(headerEnd + 1, partStop);
        if (auto* multipart = dynamic_cast<TnvMultipartBody*>(body)) {
            multipart->ParseLines(lines, dataStart, partStop);
            return;
        }
        std::string data;
        for (int i = dataStart; i < partStop; ++i) data += lines[i] + "\r\n";
        body->ReceiveData(data, dataStart, partStop - dataStart);
    };
    for (int i = start; i < stop; ++i) {
        if (lines[i] == end) {
            finishPart(i);
            // The part is finished, and without this the call after the loop would finish it a
            // second time.
            current = -1;
            break;
        }
        if (lines[i] == partStart) {
            finishPart(i);
            current = i;
        }
    }
    finishPart(stop);  // a part the end line never closed
}

// Reads a message without parts, including files uuencoded within its text. Lines go to the body
// in "current", which changes from the text to an attachment at a "begin" line and back at "end".
// The collected lines are handed over at each change and once at the end.
void TnvMailMessage::ParseSinglePart(const TStringList& lines, int headerStart, int bodyStart, int stop) {
    // The message header chooses the body and its transfer encoding, which is the message's.
    TStringList index;
    int dataStart = bodyStart;
    if (headerStart >= 0) {
        // With a header the data starts after its empty line, and bodyStart is not used.
        dataStart = std::min(BuildFieldIndex(headerStart, lines, index, stop) + 1, stop);
        ParseSinglePartFields(lines, index);
    }
    TnvMessageBody* single = CreateSingleBody();
    if (headerStart >= 0) {
        partEnd_ = stop;
        single->ParseHeader(lines, index);
    }
    TnvMessageBody* current = single;
    std::string data;
    auto flush = [&](int partStop) {
        // A stretch without lines is not handed over, so no event is raised for it.
        if (!data.empty()) current->ReceiveData(data, dataStart, partStop - dataStart);
        data.clear();
    };
    const bool text = dynamic_cast<TnvTextBody*>(single) != nullptr;
    const TCharSet blanks = MakeCharSet(" ");
    for (int i = dataStart; i < stop; ++i) {
        const std::string& line = lines[i];
        // The line needs a number as its second word and at least one more word: "begin 644 a.txt"
        // starts a file, while "begin the work now" stays text. The body must be a text and no
        // file may be open.
        if (text && current == single && line.size() > 6 && SameText(line.substr(0, 6), "begin ") &&
            StrToIntDef(GetWord(2, line, blanks), -1) >= 0 && CountWords(line, blanks) >= 3) {
            flush(i);
            // Set before the file's lines are handed over, because an attachment then decodes them
            // as uuencoded whatever the header said.
            messageFormat_ = mfUUencode;
            // The name is the rest of the line from the third word on, so "begin 644 my file.txt"
            // keeps the blank in "my file.txt".
            current = CreateUUBody(Trim(line.substr(static_cast<std::size_t>(FindWordStart(3, line, blanks) - 1))));
            dataStart = i + 1;
            continue;
        }
        if (current != single && SameText(Trim(line), "end")) {
            flush(i);
            // Text after the file goes to the first body again, whose line range then tells where
            // this later stretch stood.
            current = single;
            dataStart = i + 1;
            continue;
        }
        data += line + "\r\n";
    }
    flush(stop);
    // Runs backwards so that a deletion does not move the bodies still to be looked at. A message
    // that held only uuencoded files would otherwise keep an empty text body.
    for (int i = bodies_.Count() - 1; i >= 0; --i) {
        auto* body = dynamic_cast<TnvTextBody*>(bodies_.Items(i));
        if (body && Trim(body->Lines().Text()).empty()) bodies_.Delete(i);
    }
}

namespace {

std::string EncodedName(const TnvMailMessage& message, const TnvEmailAddressItem& item) {
    TnvEmailAddressItem encoded;
    // The encoding is done on a copy, so the message keeps its names in native text.
    encoded.Assign(&item);
    const TnvEncodeMethod method = message.HeaderEncoding() != cmNone ? message.HeaderEncoding() : message.Encoding();
    // One word, whatever its length: a folded name would not be read back as one. A plain
    // ASCII name stays readable, quoted where it needs it.
    const bool ascii = std::all_of(item.Name().begin(), item.Name().end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) encoded.SetName(EncodeHeaderText(item.Name(), message.CharSet(), method, 100000));
    return encoded.FullAddress();
}

std::string EncodedList(const TnvMailMessage& message, const TnvEmailAddressList& list) {
    std::string text;
    for (int i = 0; i < list.Count(); ++i) {
        if (i > 0) text += ", ";
        text += EncodedName(message, *list.Items(i));
    }
    return text;
}

void DecodeNames(TnvEmailAddressItem& item, const std::string& charSet) {
    item.SetName(DecodeHeaderText(item.Name(), charSet));
}

}  // namespace

// Writes the header fields, an empty line and the bodies, adding to the lines already in the list.
// The blind copy recipients are left out, as every receiver could read them.
void TnvMailMessage::BuildMessage(TStringList& lines) {
    const TnvEncodeMethod method = headerEncoding_ != cmNone ? headerEncoding_ : encoding_;
    // Comes first because WriteContentType announces the boundary and BuildBodyLines then uses the
    // same one. Two calls therefore give different texts for a multipart message.
    NewBoundary();
    AddHeaderField(lines, "From", EncodedName(*this, from_));
    AddHeaderField(lines, "To", EncodedList(*this, toList_));
    AddHeaderField(lines, "Cc", EncodedList(*this, ccList_));
    // At the default width of 76 the subject is divided for 76 - 9 = 67 characters.
    AddHeaderField(lines, "Subject", EncodeHeaderText(subject_, charSet_, method, charsPerLine_ - 9));
    AddHeaderField(lines, "Date", DateText(date_));
    // Normal priority is expressed by leaving the three fields out, and ParseMessage then keeps
    // the default.
    if (priority_ != mpNormal) {
        AddHeaderField(lines, "Importance", kPriorityTexts[priority_]);
        AddHeaderField(lines, "X-Priority", kXPriorities[priority_]);
        AddHeaderField(lines, "X-MSMail-Priority", kPriorityTexts[priority_]);
    }
    AddHeaderField(lines, "X-MimeOLE", mimeOLE_);
    AddHeaderField(lines, "Reply-To", replyTo_);
    AddHeaderField(lines, "Disposition-Notification-To", readReceiptTo_);
    AddHeaderField(lines, "Message-ID", messageID_);
    AddHeaderField(lines, "Newsgroups", newsGroups_.Join(","));
    AddHeaderField(lines, "References", references_.Join(" "));
    if (messageFormat_ != mfUUencode) {
        AddHeaderField(lines, "MIME-Version", "1.0");
        WriteContentType(lines);
        // In a multipart message these two belong to the parts, each of which writes its own.
        if (!IsMultipart()) {
            AddHeaderField(lines, "Content-Transfer-Encoding", EncodingName(encoding_));
            AddHeaderField(lines, "Content-Disposition", contentDisposition_);
        }
    }
    lines.AddStrings(extraFields_);
    lines.Add("");
    BuildBodyLines(lines);
}

std::string TnvMailMessage::MessageText() {
    TStringList lines;
    BuildMessage(lines);
    return lines.Text();
}

// Replaces the whole content of the message by what the lines hold. Clear supplies the defaults,
// and a field that is absent or unreadable leaves the priority, date or character set at its
// default.
void TnvMailMessage::ParseMessage(const TStringList& lines) {
    BeginUpdate();
    Clear();
    TStringList index;
    const int headerEnd = BuildFieldIndex(0, lines, index);
    // Must come before the subject and the addresses, as it sets the character set with which they
    // are decoded.
    ParseSinglePartFields(lines, index);
    auto value = [&](const char* name) { return GetHeaderFieldValue(lines, index, name); };
    subject_ = DecodeHeaderText(value("Subject"), charSet_);
    from_.SetFullAddress(value("From"));
    DecodeNames(from_, charSet_);
    const std::pair<TnvEmailAddressList*, const char*> lists[] = {
        {&toList_, "To"}, {&ccList_, "Cc"}, {&bccList_, "Bcc"}};
    for (const auto& [list, name] : lists) {
        // The list is split into addresses before the names are decoded, because a decoded name
        // may contain a comma that would divide it.
        list->SetText(value(name));
        for (int i = 0; i < list->Count(); ++i) DecodeNames(*list->Items(i), charSet_);
    }
    // A date that cannot be read is 0, and the message keeps the current time set by Clear.
    if (const TDateTime date = ParseDateText(value("Date")); date > 0) date_ = date;
    const std::string xPriority = Trim(value("X-Priority"));
    const std::string importance = value("Importance");
    // The first digit is enough, so "1 (Highest)" is high. Of two fields that disagree the low one
    // wins, since it is tested last.
    if (xPriority.starts_with('1') || xPriority.starts_with('2') || SameText(importance, "high")) priority_ = mpHigh;
    if (xPriority.starts_with('4') || xPriority.starts_with('5') || SameText(importance, "low")) priority_ = mpLow;
    mimeOLE_ = value("X-MimeOLE");
    replyTo_ = value("Reply-To");
    readReceiptTo_ = value("Disposition-Notification-To");
    messageID_ = value("Message-ID");
    std::string groups = value("Newsgroups");
    // Takes one name off the front each time, and a missing comma counts as one at the end, which
    // empties the text. "a, ,b" gives "a" and "b", the blank entry being skipped.
    for (std::size_t comma = 0; !Trim(groups).empty(); groups.erase(0, comma + 1)) {
        comma = std::min(groups.find(','), groups.size());
        if (!Trim(groups.substr(0, comma)).empty()) newsGroups_.Add(Trim(groups.substr(0, comma)));
    }
    const TCharSet blanks = MakeCharSet(" \t");
    const std::string references = value("References");
    for (int i = 1; i <= CountWords(references, blanks); ++i) references_.Add(GetWord(i, references, blanks));
    AddUnknownFields(lines, index, knownFieldNames_, extraFields_);
    try {
        // The header is passed on as well, because a single body is chosen and set up from it. The
        // limit covers a message that ends with its header.
        ParseBodyLines(lines, 0, std::min(headerEnd + 1, lines.Count()), lines.Count());
    } catch (...) {
        // Without this an error would leave the message in its update, and later changes would no
        // longer be reported.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TnvMailMessage::SetMessageText(const std::string& text) {
    TStringList lines;
    lines.SetText(text);
    ParseMessage(lines);
}

}  // namespace nv

// The parsing of a message's text into its fields and bodies.
#include "norvane/content/nvMailMessage.h"

#include <algorithm>
#include <cstdio>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

// Every field of a header whose name is not in `known`, as "Name: value"; a field given twice
// is added twice, each time with its own value.
void AddUnknownFields(const TStringList& lines, const TStringList& index, const TStringList& known,
                      TStringList& target) {
    for (int entry = 0; entry < index.Count(); ++entry) {
        const std::string& line = lines[FieldIndexLine(index, entry)];
        // When the line has no colon, find gives npos and the whole line becomes the name.
        const std::string name = Trim(line.substr(0, line.find(':')));
        if (IndexOfText(known, name) < 0) target.Add(name + ": " + GetHeaderFieldValueAt(lines, index, entry));
    }
}

// "Tue, 15 Dec 2026 14:54:56 +0100" as local time; 0 when it cannot be read.
TDateTime ParseDateText(const std::string& text) {
    std::string value = Trim(text);
    const auto comma = value.find(',');
    // Dropping the weekday makes the day word 1 whether or not the text names one.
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
    // Words that are missing or unreadable end here: the day falls back to 0 and an unmatched
    // month name leaves 0, and neither makes a date.
    if (!TryEncodeDate(year, month, day, date)) return 0;
    int hour = 0, minute = 0, second = 0;
    // Two matched numbers are enough, so "14:54" is read with second 0. A leap second of 60 passes
    // this test and is stored as 59 below.
    if (std::sscanf(time.c_str(), "%d:%d:%d", &hour, &minute, &second) < 2 || hour > 23 || minute > 59 || second > 60)
        return 0;
    date += EncodeTime(hour, minute, std::min(second, 59), 0);
    int offset = 0;
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        const int number = StrToIntDef(zone.substr(1), 0);
        // Minutes east of UTC: "+0100" gives 100, so 1 * 60 + 0 = 60, and "-0530" gives -(5 * 60 +
        // 30) = -330. Any zone that is not a sign and four characters keeps offset 0 and counts as
        // UTC.
        offset = (number / 100 * 60 + number % 100) * (zone[0] == '-' ? -1 : 1);
    }
    TDateTime local = date;
    // Subtracting the offset gives UTC, with 1440 minutes to a day. If the conversion to local
    // time fails, the time is returned as the text had it, its offset not applied.
    return UtcToLocal(date - offset / 1440.0, local) ? local : date;
}

// Runs after the address text has been split into name and address, so a comma or bracket that
// appears only in the decoded name cannot disturb that split.
void DecodeNames(TnvEmailAddressItem& item, const std::string& charSet) {
    item.SetName(DecodeHeaderText(item.Name(), charSet));
}

}  // namespace

// The order of the tests decides: an image stays an image body even when its disposition is
// "attachment", while a text part with that disposition becomes an attachment. With a maximum
// depth of 100, messages at depths 0 to 99 may create multipart bodies.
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
    if (type.starts_with("image/")) return bodies_.Add<TnvImageBody>();
    if (how == "attachment" || oneOf({"application/", "message/", "audio/", "video/"}))
        return bodies_.Add<TnvAttachmentBody>();
    if (type.starts_with("text/")) return bodies_.Add<TnvTextBody>();
    return bodies_.Add<TnvAttachmentBody>();
}

TnvMessageBody* TnvMailMessage::CreateSingleBody() {
    const std::string type = LowerCase(contentType_);
    const bool attachment = SameText(contentDisposition_, "attachment") || type.starts_with("application/") ||
                            type.starts_with("message/") || type.starts_with("audio/") || type.starts_with("video/");
    if (attachment) return bodies_.Add<TnvAttachmentBody>();
    return bodies_.Add<TnvTextBody>();
}

TnvAttachmentBody* TnvMailMessage::CreateUUBody(const std::string& fileName) {
    auto* body = bodies_.Add<TnvAttachmentBody>();
    body->fileName_ = BareFileName(fileName);
    // A uuencoded section has no header of its own to name an encoding, so it is set here, before
    // ParseSinglePart hands over the data.
    body->SetEncoding(cmUUEncode);
    return body;
}

void TnvMailMessage::ParseBodies(const TStringList& lines, int start) {
    // Passing start twice suits both forms: a single part finds its header there and works out
    // where its data begins, while a multipart scan skips whatever precedes the first boundary.
    ParseBodyLines(lines, start, start, lines.Count());
}

void TnvMailMessage::ParseBodyLines(const TStringList& lines, int headerStart, int bodyStart, int stop) {
    ++parseCount_;
    try {
        if (!boundary_.empty()) ParseMultipart(lines, bodyStart, stop);
        // Also the fallback when a boundary is set but no line matches it. Bodies left from before
        // would suppress the single part, so bodies_ has to be empty on entry.
        if (bodies_.Count() == 0) ParseSinglePart(lines, headerStart, bodyStart, stop);
    } catch (...) {
        --parseCount_;
        throw;
    }
    --parseCount_;
}

void TnvMailMessage::ParseMultipart(const TStringList& lines, int start, int stop) {
    const std::string partStart = "--" + boundary_;
    const std::string end = partStart + "--";
    int current = -1;  // the line of the current part's boundary
    auto finishPart = [&](int partStop) {
        // Lines before the first boundary belong to no part and are dropped.
        if (current < 0) return;
        TStringList index;
        const int headerEnd = BuildFieldIndex(current + 1, lines, index, partStop);
        auto firstItem = [&](const char* field) {
            return GetHeaderParameter(GetHeaderFieldValue(lines, index, field), "");
        };
        TnvMessageBody* body = CreateBody(firstItem("Content-Type"), firstItem("Content-Disposition"));
        // ParseHeader receives the lines of the whole message, so the end of this part has to be
        // set before the call.
        partEnd_ = partStop;
        body->ParseHeader(lines, index);
        for (int i = current + 1; i < headerEnd; ++i) body->rawHeader_.Add(lines[i]);
        AddUnknownFields(lines, index, body->knownFieldNames_, body->extraFields_);
        const int dataStart = std::min(headerEnd + 1, partStop);
        if (auto* multipart = dynamic_cast<TnvMultipartBody*>(body)) {
            // The nested message reads its range of the same lines, so nothing is collected or
            // passed to ReceiveData here.
            multipart->ParseLines(lines, dataStart, partStop);
            return;
        }
        std::string data;
        for (int i = dataStart; i < partStop; ++i) data += lines[i] + "\r\n";
        body->ReceiveData(data, dataStart, partStop - dataStart);
    };
    for (int i = start; i < stop; ++i) {
        // Whole lines are compared, so with boundary "abc" the line "--abc2" of a nested part does
        // not end this one. Resetting current makes the final finishPart do nothing, and the lines
        // after the end are ignored.
        if (lines[i] == end) {
            finishPart(i);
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

void TnvMailMessage::ParseSinglePart(const TStringList& lines, int headerStart, int bodyStart, int stop) {
    // The message header chooses the body and its transfer encoding, which is the message's.
    TStringList index;
    int dataStart = bodyStart;
    if (headerStart >= 0) {
        dataStart = std::min(BuildFieldIndex(headerStart, lines, index, stop) + 1, stop);
        // Has to precede CreateSingleBody, which chooses the class from contentType_ and
        // contentDisposition_.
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
        // A section without lines is never passed on, so two adjacent markers cause no empty
        // ReceiveData call.
        if (!data.empty()) current->ReceiveData(data, dataStart, partStop - dataStart);
        data.clear();
    };
    const bool text = dynamic_cast<TnvTextBody*>(single) != nullptr;
    const TCharSet blanks = MakeCharSet(" ");
    for (int i = dataStart; i < stop; ++i) {
        const std::string& line = lines[i];
        // "begin 644 photo.jpg" opens a uuencoded section, but a sentence such as "begin with the
        // first" does not, because its second word is no number. Inside an open section the test
        // is off.
        if (text && current == single && line.size() > 6 && SameText(line.substr(0, 6), "begin ") &&
            StrToIntDef(GetWord(2, line, blanks), -1) >= 0 && CountWords(line, blanks) >= 3) {
            flush(i);
            messageFormat_ = mfUUencode;
            // The name runs from the third word to the end of the line, so blanks in it survive:
            // in "begin 644 my photo.jpg" that word starts at position 11, counted from 1, hence
            // the - 1.
            current = CreateUUBody(Trim(line.substr(static_cast<std::size_t>(FindWordStart(3, line, blanks) - 1))));
            dataStart = i + 1;
            continue;
        }
        // Later lines go to the single body again, and another "begin" line may open a further
        // attachment. Without an "end" line the rest of the message belongs to the attachment.
        if (current != single && SameText(Trim(line), "end")) {
            flush(i);
            current = single;
            dataStart = i + 1;
            continue;
        }
        data += line + "\r\n";
    }
    flush(stop);
    // Blank text bodies go only now, because the loop above still needed single. A message holding
    // just a uuencoded file keeps only the attachment. Counting down keeps the remaining indexes
    // valid after a deletion.
    for (int i = bodies_.Count() - 1; i >= 0; --i) {
        auto* body = dynamic_cast<TnvTextBody*>(bodies_.Items(i));
        if (body && Trim(body->Lines().Text()).empty()) bodies_.Delete(i);
    }
}

void TnvMailMessage::ParseMessage(const TStringList& lines) {
    // Holds back notifications until the matching EndUpdate, so that Clear and the new contents
    // are reported as one change.
    BeginUpdate();
    Clear();
    TStringList index;
    const int headerEnd = BuildFieldIndex(0, lines, index);
    // The boundary comes from these fields, and ParseBodyLines needs it to choose between
    // multipart and single part.
    ParseSinglePartFields(lines, index);
    auto value = [&](const char* name) { return GetHeaderFieldValue(lines, index, name); };
    subject_ = DecodeHeaderText(value("Subject"), charSet_);
    from_.SetFullAddress(value("From"));
    DecodeNames(from_, charSet_);
    const std::pair<TnvEmailAddressList*, const char*> lists[] = {
        {&toList_, "To"}, {&ccList_, "Cc"}, {&bccList_, "Bcc"}};
    for (const auto& [list, name] : lists) {
        list->SetText(value(name));
        for (int i = 0; i < list->Count(); ++i) DecodeNames(*list->Items(i), charSet_);
    }
    // An unreadable date gives 0 and leaves the value set by Clear.
    if (const TDateTime date = ParseDateText(value("Date")); date > 0) date_ = date;
    const std::string xPriority = Trim(value("X-Priority"));
    const std::string importance = value("Importance");
    // Only the first character counts, so "1 (Highest)" is high. When the two fields disagree, the
    // low test below wins because it runs last; "3" alone changes nothing.
    if (xPriority.starts_with('1') || xPriority.starts_with('2') || SameText(importance, "high")) priority_ = mpHigh;
    if (xPriority.starts_with('4') || xPriority.starts_with('5') || SameText(importance, "low")) priority_ = mpLow;
    mimeOLE_ = value("X-MimeOLE");
    replyTo_ = value("Reply-To");
    readReceiptTo_ = value("Disposition-Notification-To");
    messageID_ = value("Message-ID");
    std::string groups = value("Newsgroups");
    // For "a.b, ,c.d" the first comma is at 3 and "a.b" is added; the blank entry is skipped; then
    // no comma is left, comma becomes the size and erase empties the string.
    for (std::size_t comma = 0; !Trim(groups).empty(); groups.erase(0, comma + 1)) {
        comma = std::min(groups.find(','), groups.size());
        if (!Trim(groups.substr(0, comma)).empty()) newsGroups_.Add(Trim(groups.substr(0, comma)));
    }
    const TCharSet blanks = MakeCharSet(" \t");
    const std::string references = value("References");
    for (int i = 1; i <= CountWords(references, blanks); ++i) references_.Add(GetWord(i, references, blanks));
    // A field read above must also be listed in knownFieldNames_, or it turns up in extraFields_
    // as well.
    AddUnknownFields(lines, index, knownFieldNames_, extraFields_);
    try {
        ParseBodyLines(lines, 0, std::min(headerEnd + 1, lines.Count()), lines.Count());
    } catch (...) {
        // Without this a failed parse would leave updateCount_ raised. The fields and bodies read
        // so far stay in the message.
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

/*
 * Reads and writes the XML list of updates together with the state kept beside it: the validators
 * of the list, the skipped version, the installation identifier and the time of the last check.
 * LoadFromFile replaces the whole content of the list and tolerates missing or malformed values by
 * falling back to defaults; SaveToFile leaves out most values that are empty or zero, which
 * loading turns into the same defaults again. The helpers at the top convert the nested parts,
 * which are the ranges of a partial download, the delta patches and the chunk index.
 */
#include "norvane/webupdate/nvUpdateInfo.h"

#include <algorithm>
#include <cctype>

#include "norvane/platform/DateTime.h"
#include "norvane/platform/Format.h"
#include "norvane/webupdate/nvXmlUtils.h"

namespace nv {

namespace {

// Indexed by TnvUpdateStatus, so the order must follow the enumeration from usDownload to
// usWaiting. The words are also what saved files contain: changing one makes older files load with
// the status download.
const char* const kStatusTexts[] = {"download", "ready", "success", "failed", "waiting"};

void ReadResourceState(const TnvXmlNode& node, TnvResourceStateList& state) {
    // A missing or malformed number counts as 0; the setters ignore negative ones.
    auto number = [](const TnvXmlNode& element, const char* name) {
        return StrToInt64Def(GetAttributeValue(element, name), 0);
    };
    // The size and the validators describe the file as a whole; each item below is one range of
    // it, with its position, its length and the bytes already done.
    state.SetResourceSize(number(node, "resourcesize"));
    state.SetValidators(GetAttributeValue(node, "etag"), GetAttributeValue(node, "lastmodified"));
    for (const TnvXmlNode& element : node.SelectNodes("item")) {
        TnvResourceStateItem* part = state.Add();
        part->SetResourcePos(number(element, "resourcepos"));
        part->SetBytesToProceed(number(element, "bytestoproceed"));
        part->SetBytesProceed(number(element, "bytesproceed"));
    }
}

void WriteResourceState(TnvXmlNode update, const TnvResourceStateList& state) {
    TnvXmlNode node = update.AppendElement("resourcestate");
    SetAttributeValue(node, "resourcesize", IntToStr(state.ResourceSize()));
    // The version the ranges hold, so that a changed file is not resumed; absent when unknown.
    if (!state.ETag().empty()) SetAttributeValue(node, "etag", state.ETag());
    if (!state.LastModified().empty()) SetAttributeValue(node, "lastmodified", state.LastModified());
    for (int i = 0; i < state.Count(); ++i) {
        const TnvResourceStateItem* part = state.Items(i);
        TnvXmlNode element = node.AppendElement("item");
        SetAttributeValue(element, "resourcepos", IntToStr(part->ResourcePos()));
        SetAttributeValue(element, "bytestoproceed", IntToStr(part->BytesToProceed()));
        SetAttributeValue(element, "bytesproceed", IntToStr(part->BytesProceed()));
    }
}

// The 64 hexadecimal digits of a SHA-256 in lower case; empty for any other text.
std::string Sha256Digits(const std::string& value) {
    // The length is checked before the digits, so a hash with spaces around it is refused and not
    // trimmed.
    if (value.size() != 64) return std::string();
    std::string digits;
    for (const char c : value) {
        // isxdigit and tolower are undefined for negative values, hence the casts to unsigned
        // char.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits;
}

void ReadDeltaSources(const TnvXmlNode& node, TnvUpdateInfoItem& item) {
    for (const TnvXmlNode& element : node.SelectNodes("delta")) {
        TnvDeltaPatchInfo patch{GetAttributeValue(element, "from"), GetAttributeValue(element, "url"),
                                StrToInt64Def(GetAttributeValue(element, "size"), 0),
                                Sha256Digits(GetAttributeValue(element, "sha256"))};
        // A patch lacking its source version, address, size or hash is dropped without an error,
        // and the other patches of the entry stay usable.
        if (!patch.From.empty() && !patch.URL.empty() && patch.Size > 0 && !patch.Sha256.empty())
            item.DeltaPatches().push_back(patch);
    }
    TnvChunkIndexInfo index{GetAttributeValue(node, "chunkindex"),
                            StrToInt64Def(GetAttributeValue(node, "chunkindexsize"), 0),
                            Sha256Digits(GetAttributeValue(node, "chunkindexsha256"))};
    // Taken whole or not at all: when one of the three values is missing or malformed, the entry
    // keeps its default index.
    if (!index.URL.empty() && index.Size > 0 && !index.Sha256.empty()) item.ChunkIndex() = index;
}

}  // namespace

std::string UpdateStatusText(TnvUpdateStatus status) {
    // A value past the end of the table is written as download instead of being read out of
    // bounds.
    return status <= usWaiting ? kStatusTexts[status] : kStatusTexts[usDownload];
}

TnvUpdateStatus UpdateStatusFromText(const std::string& text) {
    for (int status = usDownload; status <= usWaiting; ++status)
        if (SameText(text, kStatusTexts[status])) return static_cast<TnvUpdateStatus>(status);
    // Missing or unknown text counts as download, so an entry that carries no status is treated as
    // one still to be fetched.
    return usDownload;
}

std::string TerminateText(bool needTerminate) { return needTerminate ? "yes" : "no"; }

// Anything but yes is false, including an absent attribute. The critical attribute is read through
// this function too.
bool TerminateFromText(const std::string& text) { return SameText(text, "yes"); }

// The entry joins its list only once its fields exist.
TnvUpdateInfoItem::TnvUpdateInfoItem(TCollection* collection) : TCollectionItem(nullptr) {
    SetCollection(collection);
}

void TnvUpdateInfoItem::SetStatus(TnvUpdateStatus value) {
    // A change of status also sets the update date to today, even when the value stays the same.
    // LoadFromFile therefore writes status_ directly.
    status_ = value;
    updateDate_ = DateToStr(Date());
}

void TnvUpdateInfoItem::SetSha256(const std::string& value) {
    const std::string digits = Sha256Digits(value);
    // Empty text clears the hash, while malformed text leaves the previous one: the digits are
    // empty in both cases, so value itself has to be tested.
    if (value.empty() || !digits.empty()) sha256_ = digits;
}

bool TnvUpdateInfoItem::IsArchive() const { return SameText(install_, "archive"); }

void TnvUpdateInfoItem::Assign(const TPersistent* source) {
    // A source of another class, or null, goes to the base class. The fields are copied one by
    // one, so a new field must be added here as well as in LoadFromFile and SaveToFile, or copies
    // lose it. The list that the entry belongs to is not touched.
    const auto* other = dynamic_cast<const TnvUpdateInfoItem*>(source);
    if (!other) return TPersistent::Assign(source);
    url_ = other->url_;
    version_ = other->version_;
    size_ = other->size_;
    localFile_ = other->localFile_;
    updateDate_ = other->updateDate_;
    status_ = other->status_;
    script_.Assign(&other->script_);
    needTerminate_ = other->needTerminate_;
    resourceState_.Assign(&other->resourceState_);
    description_ = other->description_;
    contentType_ = other->contentType_;
    descriptionIsMarkdown_ = other->descriptionIsMarkdown_;
    critical_ = other->critical_;
    channel_ = other->channel_;
    rollout_ = other->rollout_;
    rolloutGroups_ = other->rolloutGroups_;
    rolloutInterval_ = other->rolloutInterval_;
    mirrors_.Assign(&other->mirrors_);
    sha256_ = other->sha256_;
    install_ = other->install_;
    failureReason_ = other->failureReason_;
    deltaPatches_ = other->deltaPatches_;
    chunkIndex_ = other->chunkIndex_;
}

void TnvUpdateInfoList::SetInstallId(const std::string& value) {
    // Accepts just the form that NewInstallId makes, 16 lower-case hexadecimal digits. Upper case
    // is refused, because the identifier is hashed as text and another spelling would give another
    // place in the rollout.
    const bool isId = value.size() == 16 && std::all_of(value.begin(), value.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
    });
    // An empty value clears the identifier; any other text that is not one leaves it as it was.
    if (isId || value.empty()) installId_ = value;
}

std::string TnvUpdateInfoList::LastVersion() const {
    // Goes by position and compares no versions: the last entry counts as the newest.
    return Count() > 0 ? Items(Count() - 1)->Version() : "";
}

int TnvUpdateInfoList::IndexOfStatus(TnvUpdateStatus status) const {
    // Searches from the front, unlike the two searches below, so the earliest entry with the
    // status is found.
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Status() == status) return i;
    return -1;
}

TnvUpdateInfoItem* TnvUpdateInfoList::FindLastByStatus(TnvUpdateStatus status) const {
    // Searches from the end, so that of several entries with the status the one added last is
    // returned. The list keeps ownership of it.
    for (int i = Count() - 1; i >= 0; --i)
        if (Items(i)->Status() == status) return Items(i);
    return nullptr;
}

TnvUpdateInfoItem* TnvUpdateInfoList::FindByURL(const std::string& url) const {
    // Runs backwards too: when an address occurs twice, the later entry wins.
    for (int i = Count() - 1; i >= 0; --i)
        if (SameText(Items(i)->URL(), url)) return Items(i);
    return nullptr;
}

bool TnvUpdateInfoList::LoadFromFile(const std::string& path) {
    TnvXmlDocument doc;
    doc.LoadFromFile(path);  // what cannot be read is an empty document
    // The old entries go even when the file could not be read, so false from this method comes
    // with an empty list.
    Clear();
    const TnvXmlNode root = doc.Node().SelectSingleNode("updateinfo");
    // The root may be missing, so each value of the list is set in both cases; otherwise one from
    // an earlier load would survive.
    signatureTime_ = root ? StrToInt64Def(GetAttributeValue(root, "signaturetime"), 0) : 0;
    if (signatureTime_ < 0) signatureTime_ = 0;
    skippedVersion_ = root ? GetAttributeValue(root, "skippedversion") : std::string();
    listETag_ = root ? GetAttributeValue(root, "listetag") : std::string();
    listLastModified_ = root ? GetAttributeValue(root, "listlastmodified") : std::string();
    published_ = root ? GetAttributeValue(root, "published") : std::string();
    // Cleared first because SetInstallId ignores a malformed identifier and would keep the one of
    // the previous load.
    installId_.clear();
    SetInstallId(root ? GetAttributeValue(root, "installid") : std::string());
    // A negative or unreadable time becomes 0, which SaveToFile leaves out.
    lastCheckTime_ = root ? std::max<std::int64_t>(StrToInt64Def(GetAttributeValue(root, "lastcheck"), 0), 0) : 0;
    for (const TnvXmlNode& node : doc.Node().SelectNodes("updateinfo/update")) {
        TnvUpdateInfoItem* item = Add();
        item->url_ = GetAttributeValue(node, "url");
        item->localFile_ = GetAttributeValue(node, "localfile");
        item->size_ = GetAttributeValue(node, "size");
        item->version_ = GetAttributeValue(node, "version");
        item->updateDate_ = GetAttributeValue(node, "updatedate");
        item->contentType_ = GetAttributeValue(node, "contenttype");
        // Goes through the setter for its check and lower-case form. The entry is new, so a
        // malformed hash leaves it empty.
        item->SetSha256(GetAttributeValue(node, "sha256"));
        item->description_ = GetChildNodeText(node, "description");
        // The format is an attribute of the description element, so it can only be read when that
        // element exists.
        if (const TnvXmlNode description = node.SelectSingleNode("description"))
            item->descriptionIsMarkdown_ =
                SameText(GetAttributeValue(description, "format"), "markdown");
        item->critical_ = TerminateFromText(GetAttributeValue(node, "critical"));
        item->channel_ = GetAttributeValue(node, "channel");
        item->install_ = GetAttributeValue(node, "install");
        item->failureReason_ = GetAttributeValue(node, "reason");
        item->rollout_ = GetAttributeValue(node, "rollout");
        item->rolloutGroups_ = GetAttributeValue(node, "rolloutgroups");
        item->rolloutInterval_ = GetAttributeValue(node, "rolloutinterval");
        // A mirror without an address is skipped, so the list of mirrors holds no empty entries.
        for (const TnvXmlNode& mirror : node.SelectNodes("mirror"))
            if (const std::string url = GetAttributeValue(mirror, "url"); !url.empty()) item->mirrors_.Add(url);
        if (const TnvXmlNode script = node.SelectSingleNode("script"))
            GetNodeStrings(item->script_, script);
        // Assigned without SetStatus, which would replace the date read above with today's.
        item->status_ = UpdateStatusFromText(GetAttributeValue(node, "status"));
        item->needTerminate_ = TerminateFromText(GetAttributeValue(node, "terminate"));
        if (const TnvXmlNode state = node.SelectSingleNode("resourcestate"))
            ReadResourceState(state, item->resourceState_);
        ReadDeltaSources(node, *item);
    }
    // True for a readable list without entries as well; only a missing updateinfo element gives
    // false.
    return static_cast<bool>(root);
}

void TnvUpdateInfoList::SaveToFile(const std::string& path) const {
    TnvXmlDocument doc;
    TnvXmlNode root = doc.Node().AppendElement("updateinfo");
    // Optional values are written only when set. LoadFromFile reads a missing attribute as the
    // same 0 or empty text, so nothing changes over a save and a load.
    if (signatureTime_ > 0) SetAttributeValue(root, "signaturetime", IntToStr(signatureTime_));
    if (!skippedVersion_.empty()) SetAttributeValue(root, "skippedversion", skippedVersion_);
    if (!listETag_.empty()) SetAttributeValue(root, "listetag", listETag_);
    if (!listLastModified_.empty()) SetAttributeValue(root, "listlastmodified", listLastModified_);
    if (!published_.empty()) SetAttributeValue(root, "published", published_);
    if (!installId_.empty()) SetAttributeValue(root, "installid", installId_);
    if (lastCheckTime_ > 0) SetAttributeValue(root, "lastcheck", IntToStr(lastCheckTime_));
    for (int i = 0; i < Count(); ++i) {
        const TnvUpdateInfoItem* item = Items(i);
        TnvXmlNode update = root.AppendElement("update");
        // Address, file name, size, version, date, status and the terminate flag are written even
        // when empty, unlike the attributes tested below. The description, content type, delta
        // patches and chunk index are read by LoadFromFile but not written here.
        SetAttributeValue(update, "url", item->URL());
        SetAttributeValue(update, "localfile", item->LocalFile());
        SetAttributeValue(update, "size", item->Size());
        SetAttributeValue(update, "version", item->Version());
        // Written only when known: a list without hashes stays as it was.
        if (!item->Sha256().empty()) SetAttributeValue(update, "sha256", item->Sha256());
        SetAttributeValue(update, "updatedate", item->UpdateDate());
        SetElementCData(item->Script(), update.AppendElement("script"));
        SetAttributeValue(update, "status", UpdateStatusText(item->Status()));
        SetAttributeValue(update, "terminate", TerminateText(item->NeedTerminate()));
        // The attribute is left out for an update that is not critical, which reads back as false.
        if (item->Critical()) SetAttributeValue(update, "critical", TerminateText(true));
        if (!item->Channel().empty()) SetAttributeValue(update, "channel", item->Channel());
        if (!item->Install().empty()) SetAttributeValue(update, "install", item->Install());
        if (!item->FailureReason().empty()) SetAttributeValue(update, "reason", item->FailureReason());
        if (!item->Rollout().empty()) SetAttributeValue(update, "rollout", item->Rollout());
        if (!item->RolloutGroups().empty()) SetAttributeValue(update, "rolloutgroups", item->RolloutGroups());
        if (!item->RolloutInterval().empty()) SetAttributeValue(update, "rolloutinterval", item->RolloutInterval());
        for (int m = 0; m < item->Mirrors().Count(); ++m)
            SetAttributeValue(update.AppendElement("mirror"), "url", item->Mirrors()[m]);
        // Without ranges there is nothing to resume, so the size and validators of the resource
        // are not written on their own.
        if (item->ResourceState().Count() > 0) WriteResourceState(update, item->ResourceState());
    }
    SaveXmlDocument(path, doc, TStringList{"script"});
}

}  // namespace nv

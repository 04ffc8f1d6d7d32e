#include "norvane/content/nvMessageBodies.h"

#include <map>
#include <mutex>

#include "norvane/content/nvMailMessage.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

const char* const kItemListName = "Items";
// Lists nested deeper than this are damage: each level is a call deeper on the stack, and a
// short stream could nest deep enough to overflow it.
const int kMaxNestedLists = 100;

template <class Body>
std::pair<const std::string, TnvMessageBodyFactory> BodyClass(const char* name) {
    return {name, [](TnvMessageBodies* bodies) -> std::unique_ptr<TnvMessageBody> {
                return std::make_unique<Body>(bodies);
            }};
}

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
    BodyClasses()[className] = std::move(factory);
}

std::unique_ptr<TnvMessageBody> CreateMessageBody(const std::string& className, TnvMessageBodies* bodies) {
    TnvMessageBodyFactory factory;
    {
        std::lock_guard<std::mutex> guard(BodyClassesLock());
        const auto found = BodyClasses().find(className);
        if (found == BodyClasses().end())
            throw EReadError(Format("Message body class %s not found", className.c_str()));
        factory = found->second;
    }
    return factory(bodies);
}

TnvMessageBody* TnvMessageBodies::Items(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return items_[static_cast<std::size_t>(index)].get();
}

void TnvMessageBodies::Append(std::unique_ptr<TnvMessageBody> body) {
    items_.push_back(std::move(body));
    message_->Changed();
}

void TnvMessageBodies::Delete(int index) {
    Items(index);
    items_.erase(items_.begin() + index);
    message_->Changed();
}

void TnvMessageBodies::Clear() {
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
    if (bodies == this) return;
    message_->BeginUpdate();
    items_.clear();
    for (const auto& body : bodies->items_) items_.emplace_back(body->Clone(this));
    message_->Changed();
    message_->EndUpdate();
}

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
    for (const TnvMailMessage* outer = message_->parent_; outer != nullptr; outer = outer->parent_) ++depth;
    if (depth > kMaxNestedLists) throw EReadError("Message body lists nest too deep");
    if (ReadSizedText(stream) != kItemListName) throw EReadError("Not a message body list");
    // Every body takes at least its class name's length.
    for (std::int32_t count = ReadCount(stream, sizeof(std::int32_t)); count > 0; --count) {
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

}  // namespace nv

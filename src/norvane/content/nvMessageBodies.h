#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norvane/content/nvMessageBody.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The ordered, owned parts of a message.
class NV_EXPORT TnvMessageBodies : public TPersistent {
public:
    explicit TnvMessageBodies(TnvMailMessage* message) : message_(message) {}

    TnvMailMessage& Message() const { return *message_; }
    int Count() const { return static_cast<int>(items_.size()); }
    TnvMessageBody* Items(int index) const;
    // A new body of class T at the end.
    template <class T>
    T* Add() {
        auto* body = new T(this);
        Append(std::unique_ptr<TnvMessageBody>(body));
        return body;
    }
    void Delete(int index);
    void Clear();
    // Copies every body of another TnvMessageBodies.
    void Assign(const TPersistent* source) override;

    // The persisted list ("Items"): each body's class name and its data. Reading replaces the
    // bodies, with one change notification, only when the whole list was read: a cut or damaged
    // list or an unknown class name raises EReadError and leaves them as they were.
    void WriteItems(TStream& stream) const;
    void ReadItems(TStream& stream);

private:
    friend class TnvMessageBody;
    friend class TnvMultipartBody;
    void Append(std::unique_ptr<TnvMessageBody> body);
    // Appends the bodies of a persisted list as they are read.
    void AppendItems(TStream& stream);
    TnvMailMessage* message_;
    std::vector<std::unique_ptr<TnvMessageBody>> items_;
};

// Makes a body of a registered class name ("TnvTextBody") for `bodies`, without adding it there.
// The text, attachment, image and multipart bodies are registered from the start. Raises
// EReadError for an unknown name.
using TnvMessageBodyFactory = std::function<std::unique_ptr<TnvMessageBody>(TnvMessageBodies* bodies)>;
NV_EXPORT void RegisterMessageBodyClass(const std::string& className, TnvMessageBodyFactory factory);
NV_EXPORT std::unique_ptr<TnvMessageBody> CreateMessageBody(const std::string& className, TnvMessageBodies* bodies);

}  // namespace nv

#pragma once

#include <memory>
#include <string>

#include "norvane/content/nvMessageBody.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// A file part. Its data comes from OnLoadAttachment, else from the file FileName; parsed data
// goes to the stream of OnSaveAttachment.
class NV_EXPORT TnvAttachmentBody : public TnvMessageBody {
public:
    explicit TnvAttachmentBody(TnvMessageBodies* bodies);
    TnvMessageBody* Clone(TnvMessageBodies* bodies) const override;

    const std::string& FileName() const { return fileName_; }
    // Outside parsing, also suggests Encoding from the data.
    virtual void SetFileName(const std::string& value);
    const std::string& ContentId() const { return contentId_; }
    void SetContentId(const std::string& value);

    // Uuencoded in a uuencoded message.
    TnvEncodeMethod EffectiveEncoding() const override;
    void WriteHeader(TStringList& lines) override;
    void ParseHeader(const TStringList& lines, const TStringList& index) override;
    std::unique_ptr<TStream> GetData() override;
    void Clear() override;
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) const override;

protected:
    std::unique_ptr<TStream> CreateDataStream() override;
    void DataAdded(TStream& data) override;
    void RegisterKnownFields() override;
    // Writes Content-Disposition; images only when one is set.
    virtual bool WritesDisposition() const { return true; }
    // The data, or null; with `probing`, a missing file gives null instead of an error.
    std::unique_ptr<TStream> LoadData(bool probing);
    // The Subject of the message that a message/rfc822 part holds after its header.
    std::string EmbeddedSubject(const TStringList& lines, const TStringList& index) const;

    friend class TnvMailMessage;
    std::string fileName_;
    std::string contentId_;
};

// The name after the last "/" or "\": a name from a message never carries a path.
NV_EXPORT std::string BareFileName(const std::string& name);

}  // namespace nv

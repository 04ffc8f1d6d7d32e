#pragma once

#include <memory>
#include <string>

#include "norvane/content/nvMessageBody.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TnvMailMessage;

// A nested multipart part; its bodies are kept by an inner message that it owns.
class NV_EXPORT TnvMultipartBody : public TnvMessageBody {
public:
    explicit TnvMultipartBody(TnvMessageBodies* bodies);
    ~TnvMultipartBody() override;
    TnvMessageBody* Clone(TnvMessageBodies* bodies) const override;

    TnvMessageBodies& Bodies();
    const std::string& ContentSubType() const;
    void SetContentSubType(const std::string& value);
    const std::string& Boundary() const;

    TnvEncodeMethod EffectiveEncoding() const override { return cmNone; }
    void WriteHeader(TStringList& lines) override;
    void ParseHeader(const TStringList& lines, const TStringList& index) override;
    std::unique_ptr<TStream> GetData() override;
    void Clear() override;
    // Its content subtype and its bodies, nested lists included.
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) const override;

protected:
    bool HasEncodedSize() const override { return false; }
    std::unique_ptr<TStream> CreateDataStream() override;
    void DataAdded(TStream& data) override;

private:
    friend class TnvMailMessage;
    // Parses lines[start..stop) of the message being parsed as this part's bodies, in place:
    // no copy of them is held while the nested parts are parsed.
    void ParseLines(const TStringList& lines, int start, int stop);
    std::unique_ptr<TnvMailMessage> inner_;
};

}  // namespace nv

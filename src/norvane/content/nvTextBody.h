#pragma once

#include <memory>
#include <string>

#include "norvane/content/nvMessageBody.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// A text part: its lines, stored in CharSet.
class NV_EXPORT TnvTextBody : public TnvMessageBody {
public:
    explicit TnvTextBody(TnvMessageBodies* bodies);
    TnvMessageBody* Clone(TnvMessageBodies* bodies) const override;

    TStringList& Lines() { return lines_; }
    const std::string& CharSet() const { return charSet_; }
    void SetCharSet(const std::string& value);

    void WriteHeader(TStringList& lines) override;
    void ParseHeader(const TStringList& lines, const TStringList& index) override;
    std::unique_ptr<TStream> GetData() override;
    void Clear() override;
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) const override;

protected:
    std::unique_ptr<TStream> CreateDataStream() override;
    void DataAdded(TStream& data) override;

private:
    TStringList lines_;
    std::string charSet_;
};

}  // namespace nv

#include "norvane/http/nvSspiAuth.h"

#include <cstring>

#include "norvane/platform/Stream.h"

namespace nv {

namespace {

// Delegate, mutual authentication, replay and sequence detection, confidentiality, provider
// allocated output, connection, integrity.
constexpr std::uint32_t kClientContextRequirements =
    ISC_REQ_DELEGATE | ISC_REQ_MUTUAL_AUTH | ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT |
    ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION | ISC_REQ_INTEGRITY;
static_assert(kClientContextRequirements == 0x0001091F);

// A zero-terminated copy of a non-empty text, or none.
std::unique_ptr<char[]> CopyText(const std::string& text, char*& pointer,
                                 std::uint32_t& length) {
    if (text.empty()) {
        pointer = nullptr;
        length = 0;
        return nullptr;
    }
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    pointer = copy.get();
    length = static_cast<std::uint32_t>(text.size());
    return copy;
}

// Releases the provider's output token however the step ends.
class TOutputToken {
public:
    explicit TOutputToken(const TnvSecurityFunctionTable& provider) : provider_(provider) {}
    ~TOutputToken() {
        if (buffer.Data != nullptr) provider_.FreeContextBuffer(buffer.Data);
    }
    TOutputToken(const TOutputToken&) = delete;
    TOutputToken& operator=(const TOutputToken&) = delete;

    TnvSecBuffer buffer;

private:
    const TnvSecurityFunctionTable& provider_;
};

}  // namespace

// --- TnvAuthIdentity ---------------------------------------------------------------------

TnvAuthIdentity::TnvAuthIdentity(const std::string& userName, const std::string& password)
    : password_(password) {
    auto separator = userName.find('\\');
    if (separator == std::string::npos) separator = userName.find('/');
    if (separator == std::string::npos) {
        user_ = userName;
    } else {
        domain_ = userName.substr(0, separator);
        user_ = userName.substr(separator + 1);
    }
    record_.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
}

TnvAuthIdentity::~TnvAuthIdentity() {
    FreeCopies();
    explicit_bzero(password_.data(), password_.size());
}

void TnvAuthIdentity::FreeCopies() {
    // The password must not linger in freed memory.
    if (passwordCopy_) explicit_bzero(passwordCopy_.get(), record_.PasswordLength);
    userCopy_.reset();
    domainCopy_.reset();
    passwordCopy_.reset();
    record_ = TnvAuthIdentityRecord{};
}

TnvAuthIdentityRecord* TnvAuthIdentity::BuildIdentity() {
    FreeCopies();
    userCopy_ = CopyText(user_, record_.User, record_.UserLength);
    domainCopy_ = CopyText(domain_, record_.Domain, record_.DomainLength);
    passwordCopy_ = CopyText(password_, record_.Password, record_.PasswordLength);
    record_.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
    return &record_;
}

// --- TnvNtAuthSspi -----------------------------------------------------------------------

TnvNtAuthSspi::TnvNtAuthSspi(const TnvSecurityFunctionTable* functionTable)
    : TnvSspi(functionTable) {}

TnvNtAuthSspi::~TnvNtAuthSspi() { ResetHandles(); }

void TnvNtAuthSspi::ResetHandles() {
    const auto& provider = FunctionTable();
    if (!context_.IsEmpty()) provider.DeleteSecurityContext(&context_);
    context_ = TnvSecHandle{};
    if (!credentials_.IsEmpty()) provider.FreeCredentialsHandle(&credentials_);
    credentials_ = TnvSecHandle{};
}

void TnvNtAuthSspi::AcquireCredentials(const std::string& package, std::uint32_t credentialUse,
                                       TnvAuthIdentity* identity) {
    const auto& provider = FunctionTable();
    TnvSecHandle acquired;
    const TnvSecurityStatus status = provider.AcquireCredentialsHandle(
        package.c_str(), credentialUse, identity != nullptr ? identity->BuildIdentity() : nullptr,
        &acquired);
    if (status != SEC_E_OK) RaiseSspiError(status);
    if (!credentials_.IsEmpty()) provider.FreeCredentialsHandle(&credentials_);
    credentials_ = acquired;
}

// --- TnvNtAuthClientSspi -----------------------------------------------------------------

bool TnvNtAuthClientSspi::ProcessChallenge(const std::string& package, TMemoryStream& token,
                                           TnvAuthIdentity* identity,
                                           const std::string& targetName) {
    const auto& provider = FunctionTable();
    const std::int64_t inputSize = token.Size() - token.Position();
    const bool firstStep = inputSize < 1;
    std::string input;
    if (firstStep) {
        ResetHandles();
        AcquireCredentials(package, SECPKG_CRED_OUTBOUND, identity);
    } else {
        input.resize(static_cast<std::size_t>(inputSize));
        token.ReadBuffer(input.data(), inputSize);
    }
    TnvSecBuffer inputBuffer{static_cast<std::uint32_t>(input.size()), input.data()};

    TOutputToken output(provider);
    TnvSecurityStatus status = provider.InitializeSecurityContext(
        &credentials_, firstStep ? nullptr : &context_, targetName.c_str(),
        kClientContextRequirements, firstStep ? nullptr : &inputBuffer, &context_,
        &output.buffer);
    const bool finished = status == SEC_E_OK || status == SEC_I_COMPLETE_NEEDED;
    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
        const TnvSecurityStatus completion = provider.CompleteAuthToken(&context_, &output.buffer);
        if (completion != SEC_E_OK) RaiseSspiError(completion);
        status = finished ? SEC_E_OK : SEC_I_CONTINUE_NEEDED;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) RaiseSspiError(status);

    // Without an output token there is nothing to send: the server's token must not stay behind
    // as if it were the answer.
    token.Clear();
    if (output.buffer.Data != nullptr && output.buffer.Size > 0)
        token.WriteBuffer(output.buffer.Data, output.buffer.Size);
    token.SetPosition(0);
    return finished;
}

}  // namespace nv

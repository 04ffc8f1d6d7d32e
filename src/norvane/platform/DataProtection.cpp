#include "norvane/platform/DataProtection.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// The mark of protected data: no clear password starts with a NUL byte. The version byte
// follows; it is authenticated with the data.
const std::string kMagic("\0NVDP", 5);
constexpr char kVersion = 1;
constexpr std::size_t kHeaderSize = 6;  // kMagic and kVersion

// The key in memory, wiped when it goes.
struct TProtectionKey {
    unsigned char bytes[kKeySize] = {};
    TProtectionKey() = default;
    TProtectionKey(const TProtectionKey& other) { std::copy_n(other.bytes, kKeySize, bytes); }
    TProtectionKey& operator=(const TProtectionKey&) = delete;
    ~TProtectionKey() { OPENSSL_cleanse(bytes, kKeySize); }
};

std::string ConfigFolder() {
    const std::string folder = UserConfigFolder();
    if (folder.empty()) throw EDataProtectionError("The user's configuration folder cannot be found");
    return folder;
}

[[noreturn]] void Refuse(const std::string& file, const std::string& reason) {
    throw EDataProtectionError(
        Format("The protection key file \"%s\" %s", file.c_str(), reason.c_str()));
}

bool ReadAll(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::read(fd, buffer + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::write(fd, buffer + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// The key from the file, nullopt when there is no file; refuses a file that is not safe.
std::optional<TProtectionKey> LoadKey(const std::string& file) {
    // No symbolic link: the file checked must be the file read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) return std::nullopt;
    if (fd < 0) Refuse(file, "cannot be opened: " + SysErrorMessage(errno));
    struct stat info {};
    const char* reason = nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        reason = "is not a regular file";
    else if (info.st_uid != ::geteuid())
        reason = "belongs to another user";
    else if ((info.st_mode & 0077) != 0)
        reason = "is open to other users (its mode must be 0600)";
    else if (info.st_size != static_cast<off_t>(kKeySize))
        reason = "has the wrong size";
    TProtectionKey key;
    if (reason == nullptr && !ReadAll(fd, key.bytes, kKeySize)) reason = "cannot be read";
    ::close(fd);
    if (reason != nullptr) Refuse(file, reason);
    return key;
}

void MakePrivateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw EDataProtectionError(Format("Cannot create the folder \"%s\": %s", folder.c_str(),
                                          SysErrorMessage(errno).c_str()));
}

// Moves the finished temporary file to `file` unless one exists there already (then false).
bool MoveIntoPlace(const std::string& temporary, const std::string& file) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    if (error == EINVAL) {
        // A file system without RENAME_NOREPLACE: a hard link fails the same way on a winner.
        error = ::link(temporary.c_str(), file.c_str()) == 0 ? 0 : errno;
        ::unlink(temporary.c_str());
        if (error == 0) return true;
    }
    ::unlink(temporary.c_str());
    if (error == EEXIST) return false;
    throw EDataProtectionError(Format("Cannot create the protection key file \"%s\": %s",
                                      file.c_str(), SysErrorMessage(error).c_str()));
}

// Makes a new key file: the key is written to a private temporary file first, so that no one
// ever reads a partial key, and the move refuses to replace a key another process made first.
TProtectionKey CreateKey(const std::string& file) {
    const std::string folder = ExtractFileDir(file);
    MakePrivateFolder(ExtractFileDir(folder));
    MakePrivateFolder(folder);
    TProtectionKey key;
    if (RAND_bytes(key.bytes, static_cast<int>(kKeySize)) != 1)
        throw EDataProtectionError("No random bytes for a protection key");
    std::string temporary = folder + "/.protection.key.XXXXXX";
    const int fd = ::mkstemp(temporary.data());  // O_EXCL, mode 0600
    if (fd < 0)
        throw EDataProtectionError(Format("Cannot create the protection key file \"%s\": %s",
                                          file.c_str(), SysErrorMessage(errno).c_str()));
    int error = 0;
    if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, key.bytes, kKeySize) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw EDataProtectionError(Format("Cannot create the protection key file \"%s\": %s",
                                          file.c_str(), SysErrorMessage(error).c_str()));
    }
    if (MoveIntoPlace(temporary, file)) return key;
    // Another thread or process was first: everyone uses its key.
    auto winner = LoadKey(file);
    if (!winner) Refuse(file, "vanished while it was being created");
    return *winner;
}

struct TCipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, TCipherContextFree>;

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string ProtectionKeyFile() { return ConfigFolder() + "/norvane/protection.key"; }

bool IsProtectedData(const std::string& data) {
    return data.size() >= kHeaderSize + kNonceSize + kTagSize && data.starts_with(kMagic);
}

std::string ProtectData(const std::string& data) {
    if (data.size() > static_cast<std::size_t>(INT_MAX) - kHeaderSize - kNonceSize - kTagSize)
        throw EDataProtectionError("The data is too large to protect");
    const std::string file = ProtectionKeyFile();
    auto key = LoadKey(file);
    if (!key) key.emplace(CreateKey(file));

    std::string result = kMagic + kVersion;
    std::string nonce(kNonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize) != 1)
        throw EDataProtectionError("No random bytes for a nonce");
    result += nonce;
    const std::size_t cipherStart = result.size();
    result.resize(cipherStart + data.size() + kTagSize);
    auto* out = reinterpret_cast<unsigned char*>(result.data());

    TCipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool encrypted =
        context &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->bytes, Bytes(nonce)) ==
            1 &&
        // The header is authenticated, so a changed version byte is caught too.
        EVP_EncryptUpdate(context.get(), nullptr, &length, out, kHeaderSize) == 1 &&
        EVP_EncryptUpdate(context.get(), out + cipherStart, &length, Bytes(data),
                          static_cast<int>(data.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), out + cipherStart + length, &finalLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            out + cipherStart + data.size()) == 1;
    if (!encrypted) throw EDataProtectionError("The data cannot be encrypted");
    return result;
}

std::optional<std::string> UnprotectData(const std::string& protectedData) {
    if (!IsProtectedData(protectedData) || protectedData[kMagic.size()] != kVersion ||
        protectedData.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    const auto key = LoadKey(ProtectionKeyFile());
    if (!key) return std::nullopt;

    const unsigned char* in = Bytes(protectedData);
    const unsigned char* nonce = in + kHeaderSize;
    const unsigned char* cipher = nonce + kNonceSize;
    const std::size_t cipherSize = protectedData.size() - kHeaderSize - kNonceSize - kTagSize;
    // GCM's tag argument is not const in the API, so the tag is copied out.
    unsigned char tag[kTagSize];
    std::copy_n(cipher + cipherSize, kTagSize, tag);
    std::string data(cipherSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(data.data());

    TCipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool authentic =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->bytes, nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, in, kHeaderSize) == 1 &&
        EVP_DecryptUpdate(context.get(), out, &length, cipher, static_cast<int>(cipherSize)) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
        EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1;
    if (!authentic) {
        // Bytes that failed the check are not handed out and not left behind.
        OPENSSL_cleanse(data.data(), data.size());
        return std::nullopt;
    }
    return data;
}

}  // namespace nv

#include "norvane/platform/RegistryStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

using Json = nlohmann::json;

// Longest key name: a file name may have 255 bytes, and the key file adds ".json".
constexpr std::size_t kMaxNameLength = 250;
const std::string kKeyFileExtension = ".json";

// One lock for every store in the process: a write reads, changes and replaces a whole key
// file, and two of those interleaved would drop one writer's value.
std::mutex& StoreMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string ConfigFolder() {
    const std::string folder = UserConfigFolder();
    if (folder.empty()) throw ERegistryError("The user's configuration folder cannot be found");
    return folder;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string CheckName(const std::string& key, const std::string& name) {
    const char* reason = nullptr;
    if (name.empty())
        reason = "an empty name";
    else if (name == "." || name == "..")
        reason = "a name \".\" or \"..\"";
    else if (name.find('\0') != std::string::npos)
        reason = "a NUL byte";
    else if (name.size() > kMaxNameLength)
        reason = "a name longer than 250 bytes";
    else if (name.size() >= kKeyFileExtension.size() &&
             name.compare(name.size() - kKeyFileExtension.size(), std::string::npos,
                          kKeyFileExtension) == 0)
        reason = "a name ending in \".json\"";
    if (reason != nullptr)
        throw ERegistryError(Format("Invalid registry key \"%s\": it has %s",
                                    key.substr(0, key.find('\0')).c_str(), reason));
    return name;
}

// The key's names; raises ERegistryError for a key that does not map to a safe relative path.
std::vector<std::string> SplitKey(const std::string& key) {
    std::size_t start = !key.empty() && IsSeparator(key[0]) ? 1 : 0;
    if (start == key.size())
        throw ERegistryError(Format("Invalid registry key \"%s\": it is empty", key.c_str()));
    std::vector<std::string> names;
    for (;;) {
        std::size_t end = start;
        while (end < key.size() && !IsSeparator(key[end])) ++end;
        names.push_back(CheckName(key, key.substr(start, end - start)));
        if (end == key.size()) break;
        start = end + 1;
    }
    return names;
}

std::string JoinNames(const std::vector<std::string>& names, const std::string& separator) {
    std::string path;
    for (const auto& name : names) path += (path.empty() ? "" : separator) + name;
    return path;
}

// Creates every missing folder of an absolute path with mode 0700.
void ForceFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string partial = path.substr(0, slash);
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw ERegistryError(Format("Cannot create the registry folder \"%s\": %s",
                                        partial.c_str(), SysErrorMessage(errno).c_str()));
        if (slash == std::string::npos) break;
    }
    if (!DirectoryExists(path))
        throw ERegistryError(Format(
            "Cannot create the registry folder \"%s\": a file is in the way", path.c_str()));
}

std::string Base64Encode(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX / 4 * 3))
        throw ERegistryError("A registry value is too large");
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::optional<std::string> Base64Decode(const std::string& text) {
    // EVP_DecodeBlock skips surrounding blanks and keeps the zeros of the padding, so the length
    // and the padding are checked here.
    if (text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    if (text.empty()) return std::string();
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length != static_cast<int>(bytes.size())) return std::nullopt;
    const std::size_t padding = text.compare(text.size() - 2, 2, "==") == 0 ? 2
                                : text.back() == '='                      ? 1
                                                                          : 0;
    bytes.resize(bytes.size() - padding);
    return bytes;
}

// The key file's values; a missing, unreadable or damaged file is a key without values.
Json LoadValues(const std::string& file) {
    std::string text;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Json::object();
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    Json values = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    return values.is_object() ? values : Json::object();
}

enum class TValueType { Binary, String };
const char* TypeName(TValueType type) { return type == TValueType::Binary ? "binary" : "string"; }

// The value's bytes when it is stored with the given type and is well formed; else nullopt.
std::optional<std::string> FindValue(const Json& values, const std::string& name,
                                     TValueType type) {
    const auto entry = values.find(name);
    if (entry == values.end() || !entry->is_object()) return std::nullopt;
    const auto entryType = entry->find("type");
    const auto data = entry->find("data");
    if (entryType == entry->end() || *entryType != TypeName(type) || data == entry->end() ||
        !data->is_string())
        return std::nullopt;
    if (type == TValueType::Binary) return Base64Decode(data->get<std::string>());
    return data->get<std::string>();
}

Json MakeValue(TValueType type, const std::string& data) {
    return {{"type", TypeName(type)}, {"data", data}};
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Replaces the file in one step: the new text goes to a temporary file in the same folder, is
// forced to the disk, and is renamed over the old file. On failure the old file is untouched.
void SaveValues(const std::string& file, const std::string& keyPath, const Json& values) {
    std::string text;
    try {
        text = values.dump(2);
    } catch (const Json::type_error&) {
        throw ERegistryError(Format(
            "Cannot save registry key \"%s\": a value name or text is not valid UTF-8",
            keyPath.c_str()));
    }
    text += '\n';
    // A short fixed name: the key's own name may already use the whole length a name can have.
    std::string temporary = ExtractFilePath(file) + ".registry.XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, text) || ::fsync(fd) != 0) error = errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
        if (error != 0) ::unlink(temporary.c_str());
    }
    if (error != 0)
        throw ERegistryError(Format("Cannot save registry key \"%s\": %s", keyPath.c_str(),
                                    SysErrorMessage(error).c_str()));
    // The rename itself lasts only once the folder is on the disk too.
    const int folder = ::open(ExtractFileDir(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

}  // namespace

TRegistryStore::TRegistryStore() : root_(ConfigFolder() + "/norvane/registry") {}

bool TRegistryStore::OpenKey(const std::string& key, bool create) {
    const auto names = SplitKey(key);
    const std::string folder = root_ + "/" + JoinNames(names, "/");
    CloseKey();
    {
        std::lock_guard lock(StoreMutex());
        if (!DirectoryExists(folder) && !FileExists(folder + kKeyFileExtension)) {
            if (!create) return false;
            // The key's own folder (for its subkeys) marks a key that has no values yet.
            ForceFolders(folder);
        }
    }
    currentPath_ = JoinNames(names, "\\");
    currentFile_ = folder + kKeyFileExtension;
    return true;
}

void TRegistryStore::CloseKey() {
    currentPath_.clear();
    currentFile_.clear();
}

bool TRegistryStore::KeyExists(const std::string& key) const {
    const std::string folder = root_ + "/" + JoinNames(SplitKey(key), "/");
    std::lock_guard lock(StoreMutex());
    return DirectoryExists(folder) || FileExists(folder + kKeyFileExtension);
}

bool TRegistryStore::DeleteKey(const std::string& key) {
    const auto names = SplitKey(key);
    const std::string folder = root_ + "/" + JoinNames(names, "/");
    const std::string path = JoinNames(names, "\\");
    if (currentPath_ == path || currentPath_.starts_with(path + "\\")) CloseKey();
    std::lock_guard lock(StoreMutex());
    bool deleted = false;
    std::error_code error;
    if (std::filesystem::remove(folder + kKeyFileExtension, error)) deleted = true;
    if (!error && std::filesystem::remove_all(folder, error) > 0) deleted = true;
    if (error)
        throw ERegistryError(Format("Cannot delete registry key \"%s\": %s", path.c_str(),
                                    error.message().c_str()));
    return deleted;
}

const std::string& TRegistryStore::RequireOpenKey() const {
    if (currentFile_.empty()) throw ERegistryError("No registry key is open");
    return currentFile_;
}

std::optional<std::string> TRegistryStore::ReadBinary(const std::string& name) const {
    if (currentFile_.empty()) return std::nullopt;
    std::lock_guard lock(StoreMutex());
    return FindValue(LoadValues(currentFile_), name, TValueType::Binary);
}

void TRegistryStore::WriteBinary(const std::string& name, const std::string& bytes) {
    const std::string& file = RequireOpenKey();
    const Json entry = MakeValue(TValueType::Binary, Base64Encode(bytes));
    std::lock_guard lock(StoreMutex());
    Json values = LoadValues(file);
    values[name] = entry;
    SaveValues(file, currentPath_, values);
}

std::optional<std::string> TRegistryStore::ReadString(const std::string& name) const {
    if (currentFile_.empty()) return std::nullopt;
    std::lock_guard lock(StoreMutex());
    return FindValue(LoadValues(currentFile_), name, TValueType::String);
}

void TRegistryStore::WriteString(const std::string& name, const std::string& text) {
    const std::string& file = RequireOpenKey();
    std::lock_guard lock(StoreMutex());
    Json values = LoadValues(file);
    values[name] = MakeValue(TValueType::String, text);
    SaveValues(file, currentPath_, values);
}

bool TRegistryStore::DeleteValue(const std::string& name) {
    const std::string& file = RequireOpenKey();
    std::lock_guard lock(StoreMutex());
    Json values = LoadValues(file);
    if (values.erase(name) == 0) return false;
    SaveValues(file, currentPath_, values);
    return true;
}

// A damaged value does not exist, as its reads show.
bool TRegistryStore::ValueExists(const std::string& name) const {
    if (currentFile_.empty()) return false;
    std::lock_guard lock(StoreMutex());
    const Json values = LoadValues(currentFile_);
    return FindValue(values, name, TValueType::Binary) ||
           FindValue(values, name, TValueType::String);
}

}  // namespace nv

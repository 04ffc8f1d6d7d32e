#pragma once

#include <optional>
#include <string>

#include "norvane/platform/Exception.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// A registry key path that cannot be stored, a value that cannot be written, or a key file that
// cannot be saved. The message names the key or value, never the value's data.
class NV_EXPORT ERegistryError : public Exception {
public:
    using Exception::Exception;
};

// The current user's registry.
//
// A key is a path of names separated by "\" (as callers write them) or "/", for example
// "Software\Norvane\Downloader"; one leading separator is allowed and means the same key. Names
// are compared exactly (case matters, as for file names here). Each name becomes one folder
// level under $XDG_CONFIG_HOME/norvane/registry/ (~/.config when XDG_CONFIG_HOME is unset or
// not absolute), and the key's values live in the file "<last name>.json" beside its folder of
// subkeys: "Software\Norvane\Downloader" is registry/Software/Norvane/Downloader.json.
//
// A key path is refused with ERegistryError when it is empty or has a name that is empty, "."
// or "..", contains a NUL byte, is longer than 250 bytes, or ends in ".json" (that name would
// clash with the file of a sibling key). Value names and string values must be UTF-8.
//
// Folders are created with mode 0700 and key files with mode 0600. A key file is replaced
// atomically (temporary file in the same folder, fsync, rename), so a failed or interrupted
// write leaves the previous contents. A damaged key file reads as a key without values.
// Operations of all stores in the process are serialized, so threads writing the same key do
// not lose each other's values; for the same value the last writer wins. One store object
// belongs to one thread at a time (its open key is its own state).
class NV_EXPORT TRegistryStore {
public:
    // Resolves the registry folder from the environment once. Raises ERegistryError when the
    // user's configuration folder cannot be found (no XDG_CONFIG_HOME, HOME or user entry).
    TRegistryStore();

    // Makes `key` the current key. With `create` the key and its parents are made when missing;
    // without it, returns false when the key does not exist (the current key is then closed).
    bool OpenKey(const std::string& key, bool create);
    void CloseKey();
    // The current key's normalized path ("Software\Norvane\Downloader"), empty when none is open.
    const std::string& CurrentPath() const { return currentPath_; }

    bool KeyExists(const std::string& key) const;
    // Deletes the key with its values and subkeys; false when it did not exist. Closes the
    // current key when that is the one deleted or lies below it.
    bool DeleteKey(const std::string& key);

    // Values of the current key. Reads return nullopt (or false) when no key is open or the
    // value is missing, holds the other type, or is damaged. Writes and deletes raise
    // ERegistryError when no key is open or the key file cannot be saved; the file then keeps
    // its previous contents.
    std::optional<std::string> ReadBinary(const std::string& name) const;  // bytes in a string
    void WriteBinary(const std::string& name, const std::string& bytes);
    std::optional<std::string> ReadString(const std::string& name) const;
    void WriteString(const std::string& name, const std::string& text);
    bool DeleteValue(const std::string& name);  // false when it did not exist
    bool ValueExists(const std::string& name) const;

    // The folder that holds every key ("<config>/norvane/registry").
    const std::string& RootFolder() const { return root_; }

private:
    const std::string& RequireOpenKey() const;

    std::string root_;
    std::string currentPath_;
    std::string currentFile_;
};

}  // namespace nv

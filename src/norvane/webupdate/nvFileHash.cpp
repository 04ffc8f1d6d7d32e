/*
 * Feeds a file through OpenSSL's digest in pieces of 128 KiB and returns the result as hexadecimal
 * text; a step that fails ends it with an empty string.
 */
#include "norvane/webupdate/nvFileHash.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "norvane/http/nvCryptUtils.h"

namespace nv {

std::string FileSha256(const std::string& path) {
    // unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!file || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::string();
    std::vector<unsigned char> buffer(128 * 1024);
    for (;;) {
        const std::size_t size = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (size > 0 && EVP_DigestUpdate(context.get(), buffer.data(), size) != 1) return std::string();
        if (size < buffer.size()) break;
    }
    // A short read ends the loop both at the end of the file and on an error. Without this check a
    // partly read file would get a hash that looks valid.
    if (std::ferror(file.get())) return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::string();
    return BytesToHex(std::string(reinterpret_cast<const char*>(digest), length));
}

}  // namespace nv

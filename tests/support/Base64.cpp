/*
 * Encodes bytes as Base64 text through OpenSSL's EVP_EncodeBlock.
 */
#include "support/Base64.h"

#include <openssl/evp.h>

namespace nv::test {

std::string Base64(std::string_view bytes) {
    // The extra byte takes the terminating NUL: 4 input bytes need 9 here, cut to 8 below.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

}  // namespace nv::test

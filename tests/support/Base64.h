#pragma once

#include <string>
#include <string_view>

namespace nv::test {

// Standard Base64 (with padding, no line breaks), made with OpenSSL so that the servers never
// share an encoder with the code under test.
std::string Base64(std::string_view bytes);

}  // namespace nv::test

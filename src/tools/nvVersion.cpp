#include "tools/nvVersion.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "norvane/nvSuiteVersion.h"
#include "norvane/platform/Format.h"

namespace nv {

// The one place of the version: the project's, in the top CMakeLists.txt.
const char* const kToolsVersion = NV_VERSION_STRING;

std::string UserAgent(const char* program) { return Format("%s/%s", program, kToolsVersion); }

std::string VersionText(const char* program) {
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    return Format("%s %s\nlibcurl %s\n%s\n", program, kToolsVersion, curl->version,
                  OpenSSL_version(OPENSSL_VERSION));
}

}  // namespace nv

#include "norvane/transfer/nvWinInetHandles.h"

#include <fnmatch.h>

#include "norvane/platform/Format.h"

namespace nv::internet {

namespace {

std::vector<std::string> SplitList(const std::string& text, const char* separators) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of(separators, start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start) items.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return items;
}

bool Bypassed(const RootHandle& root, const std::string& host) {
    for (const auto& entry : SplitList(root.bypassList, " ;,\t")) {
        if (entry == "<local>") {
            if (host.find('.') == std::string::npos) return true;
        } else if (fnmatch(LowerCase(entry).c_str(), LowerCase(host).c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Fills the proxy of a transfer from the root's access type and proxy list: "scheme=server"
// entries for one scheme, a plain entry for all of them. A scheme written before the server
// ("https=https://proxy:8080") names the requests the proxy serves, not how to reach it: a proxy
// is always spoken to in plain HTTP, https requests through a CONNECT tunnel.
void ChooseProxy(const RootHandle& root, const std::string& scheme, const std::string& host,
                 TInternetTransferSettings& settings) {
    if (root.accessType == INTERNET_OPEN_TYPE_PRECONFIG) {
        // The environment's proxy, which libcurl takes with its no_proxy; the caller's bypass
        // list holds for it as well.
        settings.systemProxy = !Bypassed(root, host);
        return;
    }
    if (root.accessType != INTERNET_OPEN_TYPE_PROXY || Bypassed(root, host)) return;
    std::string chosen;
    for (const auto& entry : SplitList(root.proxyList, " ;\t")) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            if (chosen.empty()) chosen = entry;
        } else if (SameText(entry.substr(0, equals), scheme)) {
            chosen = entry.substr(equals + 1);
            break;
        }
    }
    if (chosen.empty()) return;
    const auto schemeEnd = chosen.find("://");
    if (schemeEnd != std::string::npos) chosen.erase(0, schemeEnd + 3);
    if (chosen.empty()) return;
    settings.useProxy = true;
    settings.proxy = "http://" + chosen;
}

// Proxy credentials belong to the proxy alone: they go with the proxy's own requests (the
// CONNECT of an https tunnel included), never to the origin server.
bool IsProxyCredential(const std::string& header) {
    const auto colon = header.find(':');
    return colon != std::string::npos && SameText(Trim(header.substr(0, colon)), "Proxy-Authorization");
}

}  // namespace nv::internet

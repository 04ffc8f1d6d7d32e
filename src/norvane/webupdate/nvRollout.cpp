/*
 * Decides whether a scheduled check offers an update yet, from a place that hashing gives each
 * installation. RolloutHash turns the identifier and the update's address and version into 64
 * bits, RolloutPercentile and RolloutGroup reduce them by modulo, and IsHeldBack compares the
 * result with a percentage or the clock. No place is stored: the same inputs give it again at each
 * check. Rollout attributes that cannot be parsed hold the update back.
 */
#include "norvane/webupdate/nvRollout.h"

#include <openssl/evp.h>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/Hex.h"
#include "norvane/platform/SystemRandom.h"
#include "norvane/webupdate/nvTimeText.h"

namespace nv {

namespace {

// A number spread evenly over 64 bits, the same for the same installation and update.
std::uint64_t RolloutHash(const std::string& installId, const TnvUpdateInfoItem& item) {
    // The line feeds keep the parts apart, so "a" with "bc" and "ab" with "c" give different keys.
    // A change to this text moves installations to other places in the middle of a rollout.
    const std::string key = installId + "\n" + item.URL() + "\n" + item.Version();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size < 8)
        throw Exception("SHA-256 is not available");
    std::uint64_t value = 0;
    // The first digest byte ends up highest, whatever the byte order of the machine.
    for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
    return value;
}

}  // namespace

int RolloutPercentile(const std::string& installId, const TnvUpdateInfoItem& item) {
    return static_cast<int>(RolloutHash(installId, item) % 100);
}

int RolloutGroup(const std::string& installId, const TnvUpdateInfoItem& item, int groups) {
    return groups <= 1 ? 0
                       : static_cast<int>(RolloutHash(installId, item) %
                                          static_cast<std::uint64_t>(groups));
}

bool IsHeldBack(const TnvUpdateInfoItem& item, const std::string& published,
                const std::string& installId, std::int64_t now, std::string& error) {
    error.clear();
    // Comes before the attributes are parsed, so that a malformed rollout cannot delay a critical
    // update.
    if (item.Critical()) return false;
    if (!item.Rollout().empty()) {
        std::int64_t percent = 0;
        if (!ParseCount(item.Rollout(), percent) || percent > 100) {
            error = Format("rollout=\"%s\" is no percentage from 0 to 100", item.Rollout().c_str());
            return true;
        }
        // Places run from 0 to 99: with 25, places 0 to 24 get the update; 0 holds back all of
        // them and 100 none.
        return RolloutPercentile(installId, item) >= percent;
    }
    // With just one of the two attributes set, the checks below fail on the empty one and name it.
    if (item.RolloutGroups().empty() && item.RolloutInterval().empty()) return false;
    std::int64_t groups = 0;
    std::int64_t interval = 0;
    std::int64_t start = 0;
    if (!ParseCount(item.RolloutGroups(), groups) || groups < 1)
        error = Format("rolloutgroups=\"%s\" is no number of groups", item.RolloutGroups().c_str());
    else if (!ParseDuration(item.RolloutInterval(), interval))
        error = Format("rolloutinterval=\"%s\" is no duration such as 24h",
                       item.RolloutInterval().c_str());
    else if (!ParseUtcTime(published, start))
        error = Format("the list's published=\"%s\" is no UTC time such as 2027-01-04T12:00:00Z",
                       published.c_str());
    if (!error.empty()) return true;
    const int group = RolloutGroup(installId, item, static_cast<int>(groups));
    // A turn beyond what the clock counts never comes.
    std::int64_t wait = 0;
    // Group 0 has its turn at publication; group 3 with an interval of 24h waits 3 * 86400 =
    // 259200 seconds longer.
    std::int64_t turn = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(group), interval, &wait) ||
        __builtin_add_overflow(start, wait, &turn))
        return true;
    return now < turn;
}

std::string NewInstallId() {
    unsigned char bytes[8];
    SystemRandomBytes(bytes, sizeof bytes);
    return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes),
                     THexCase::Lower);
}

}  // namespace nv

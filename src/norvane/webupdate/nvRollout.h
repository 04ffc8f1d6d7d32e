#pragma once

#include <cstdint>
#include <string>

#include "norvane/webupdate/nvUpdateInfo.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// Phased rollout: a publisher releases an update to a share of the installations first. Each
// installation has a place in the rollout of each update, derived from its random identifier
// (the record's InstallId) and the update, so that the early installations differ from one
// release to the next and a place never changes between checks of one release.

// The place of the installation among 100 for the update: 0..99. rollout="P" offers the update
// to the places below P.
NV_EXPORT int RolloutPercentile(const std::string& installId, const TnvUpdateInfoItem& item);
// The group of the installation among groups (at least 1) for the update: 0..groups-1. Group g
// takes it g rollout intervals after the list's publication.
NV_EXPORT int RolloutGroup(const std::string& installId, const TnvUpdateInfoItem& item, int groups);

// Whether a scheduled check of the installation at `now` (seconds since 1970) holds the update
// back. Without rollout attributes, and for a critical update, never. A rollout that cannot be
// read (a percentage that is no whole number from 0 to 100, groups without an interval, no
// publication date to count from) holds the update back and says why in error.
NV_EXPORT bool IsHeldBack(const TnvUpdateInfoItem& item, const std::string& published,
                const std::string& installId, std::int64_t now, std::string& error);

// A new identifier for an installation: 16 hexadecimal digits from the system's random source.
// Raises Exception when that source fails.
NV_EXPORT std::string NewInstallId();

}  // namespace nv

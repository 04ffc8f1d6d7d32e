/*
 * Checks how an update is let through to its installations in stages, by a percentage or by groups
 * that follow one another. The fixture builds an offered item with the rollout fields under test,
 * and InstallIds supplies repeatable ids. The tests then compare the verdict of IsHeldBack at a
 * chosen time with the place or group that RolloutPercentile and RolloutGroup give the same id. An
 * unreadable field must hold the update back with a message, unless the update is critical.
 */
#include "norvane/webupdate/nvRollout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace nv {
namespace {

constexpr std::int64_t kPublished = 1'799'884'800;  // 2027-01-14T00:00:00Z
constexpr std::int64_t kDay = 86400;

// Installation identifiers as the engine makes them, the same in every run.
std::vector<std::string> InstallIds(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        char id[17];
        // The multiplier is odd, so the products modulo 2^64 differ for each i, and counting from
        // 1 avoids an all-zero id. Sixteen digits and the closing NUL fill the 17 bytes exactly.
        std::snprintf(id, sizeof id, "%016llx",
                      0x9e3779b97f4a7c15ULL * static_cast<unsigned long long>(i + 1));
        ids.emplace_back(id);
    }
    return ids;
}

class RolloutTest : public ::testing::Test {
protected:
    // The item belongs to list_. A test may hold several at once, so a reference must survive
    // later calls of Update.
    TnvUpdateInfoItem& Update(const std::string& rollout, const std::string& groups = "",
                              const std::string& interval = "", bool critical = false) {
        TnvUpdateInfoItem* item = list_.Add();
        item->SetURL("https://updates.example/app-2.0.tar.gz");
        item->SetVersion("2.0");
        item->SetRollout(rollout);
        item->SetRolloutGroups(groups);
        item->SetRolloutInterval(interval);
        item->SetCritical(critical);
        return *item;
    }

    TnvUpdateInfoList list_;
};

TEST_F(RolloutTest, APercentageTakesThePlacesBelowIt) {
    TnvUpdateInfoItem& update = Update("");
    const std::string published = "2027-01-14T00:00:00Z";
    int admittedAt25 = 0;
    for (const std::string& id : InstallIds(400)) {
        SCOPED_TRACE(id);
        const int place = RolloutPercentile(id, update);
        ASSERT_GE(place, 0);
        ASSERT_LT(place, 100);
        // An installation is let through when its place is less than the percentage. With place
        // 37, a rollout of 37 still holds it back and 38 lets it through; so 0 admits nobody and
        // 100 admits even place 99.
        const struct {
            std::string percent;
            bool heldBack;
        } cases[] = {
            {"0", true},
            {"100", false},
            {std::to_string(place), true},
            {std::to_string(place + 1), false},
        };
        std::string error;
        for (const auto& c : cases) {
            update.SetRollout(c.percent);
            EXPECT_EQ(IsHeldBack(update, published, id, kPublished, error), c.heldBack)
                << "rollout=" << c.percent;
            EXPECT_EQ(error, "");
        }
        admittedAt25 += place < 25;
    }
    // The places spread over the installations: about a quarter takes a 25 % rollout.
    EXPECT_GT(admittedAt25, 60);
    EXPECT_LT(admittedAt25, 140);
}

TEST_F(RolloutTest, GroupsTakeTheUpdateOneIntervalAfterAnother) {
    TnvUpdateInfoItem& update = Update("", "4", "1d");
    const std::string published = "2027-01-14T00:00:00Z";
    std::vector<int> perGroup(4);
    for (const std::string& id : InstallIds(400)) {
        SCOPED_TRACE(id);
        const int group = RolloutGroup(id, update, 4);
        ASSERT_GE(group, 0);
        ASSERT_LT(group, 4);
        ++perGroup[group];
        // For group 2 the turn is 1'799'884'800 + 2 * 86'400 = 1'800'057'600: one second earlier
        // it is held back, at that second no longer. Group 0 has its turn at the publication
        // itself.
        const std::int64_t turn = kPublished + group * kDay;
        const struct {
            std::int64_t now;
            bool heldBack;
        } cases[] = {
            {kPublished - 1, true},  // before the publication nobody
            {turn - 1, true},
            {turn, false},
            {kPublished + 3 * kDay, false},  // the last group's turn: everybody
            {kPublished + 100 * kDay, false},
        };
        std::string error;
        for (const auto& c : cases) {
            EXPECT_EQ(IsHeldBack(update, published, id, c.now, error), c.heldBack)
                << "at " << c.now - kPublished;
            EXPECT_EQ(error, "");
        }
    }
    for (int group = 0; group < 4; ++group) EXPECT_GT(perGroup[group], 60) << "group " << group;
    // A turn too far for the clock never comes, and says nothing wrong.
    update.SetRolloutGroups("999999999");
    // Group 1 would wait 86'399'999'913'600 seconds, and from about group 106'752 on group times
    // interval leaves the 64-bit range. Such a turn must count as not yet come instead of wrapping
    // round to a past time; only group 0, whose offset is zero, gets the update.
    update.SetRolloutInterval("999999999d");
    for (const std::string& id : InstallIds(8)) {
        std::string error;
        EXPECT_EQ(IsHeldBack(update, published, id, kPublished + 100 * kDay, error),
                  RolloutGroup(id, update, 999999999) > 0);
        EXPECT_EQ(error, "");
    }
    // One group is everybody at the publication.
    update.SetRolloutGroups("1");
    std::string error;
    EXPECT_FALSE(IsHeldBack(update, published, InstallIds(1)[0], kPublished, error));
}

TEST_F(RolloutTest, APlaceDiffersBetweenUpdatesAndStaysForOne) {
    TnvUpdateInfoItem& first = Update("");
    TnvUpdateInfoItem& second = Update("");
    second.SetVersion("2.1");
    int same = 0;
    for (const std::string& id : InstallIds(200)) {
        EXPECT_EQ(RolloutPercentile(id, first), RolloutPercentile(id, first));
        // The two items differ only in their version, so the version must enter the place.
        // Unrelated places agree for about one id in 100, here about 2 of 200.
        same += RolloutPercentile(id, first) == RolloutPercentile(id, second);
    }
    EXPECT_LT(same, 20);  // the same early installations would take every release first
}

TEST_F(RolloutTest, CriticalUpdatesAndUpdatesWithoutARolloutAreNeverHeldBack) {
    const std::string id = InstallIds(1)[0];
    std::string error;
    EXPECT_FALSE(IsHeldBack(Update(""), "", id, kPublished, error));
    EXPECT_FALSE(IsHeldBack(Update("0", "", "", true), "", id, kPublished, error));
    // The critical mark wins even one second before the publication and, in the next call, over an
    // unreadable percentage, which must not leave a message either.
    EXPECT_FALSE(IsHeldBack(Update("", "4", "1d", true), "2027-01-14", id, kPublished - 1, error));
    EXPECT_FALSE(IsHeldBack(Update("bad", "", "", true), "", id, kPublished, error));
    EXPECT_EQ(error, "");
}

TEST_F(RolloutTest, ARolloutThatCannotBeReadHoldsTheUpdateBackAndSaysWhy) {
    // A percentage is a bare number from 0 to 100. Groups and interval work only as a pair: if one
    // is set, the empty other one is an error. The publication time must be readable too, since
    // the turns are counted from it.
    const struct {
        const char* rollout;
        const char* groups;
        const char* interval;
        const char* published;
        const char* error;
    } cases[] = {
        {"101", "", "", "", "rollout=\"101\" is no percentage"},
        {"-5", "", "", "", "rollout=\"-5\" is no percentage"},
        {"50%", "", "", "", "rollout=\"50%\" is no percentage"},
        {"", "4", "", "2027-01-14", "rolloutinterval=\"\" is no duration"},
        {"", "", "1d", "2027-01-14", "rolloutgroups=\"\" is no number"},
        {"", "0", "1d", "2027-01-14", "rolloutgroups=\"0\" is no number"},
        {"", "4", "1d", "", "published=\"\" is no UTC time"},
        {"", "4", "1d", "2027-01-14 00:00", "published=\"2027-01-14 00:00\" is no UTC time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        // Long after every turn the update would be everybody's, were the rollout readable.
        EXPECT_TRUE(IsHeldBack(Update(c.rollout, c.groups, c.interval), c.published,
                               InstallIds(1)[0], kPublished + 1000 * kDay, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(InstallId, IsRandomAndOfTheRecordsForm) {
    const std::string first = NewInstallId();
    const std::string second = NewInstallId();
    EXPECT_NE(first, second);
    TnvUpdateInfoList record;
    for (const std::string& id : {first, second}) {
        // A refused id would show in the next line, because the record would then return something
        // other than the id just set.
        record.SetInstallId(id);
        EXPECT_EQ(record.InstallId(), id);  // only the form it writes is accepted
        EXPECT_EQ(id.size(), 16u);
    }
}

}  // namespace
}  // namespace nv

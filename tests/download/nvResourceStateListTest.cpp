/*
 * Checks the record kept for a download in parts: how a size is split into ranges, how the
 * statuses of the parts combine into one, and when a listener is told. The tests fill a list,
 * change it through the list or through its parts, and read the totals back. The route matters:
 * UpdateProceed, SetItemStatus, Delete and Clear on the list raise OnChanged, while the setters of
 * a part do not. ResetStatus sets the point from which Speed and ElapsedTime count and leaves the
 * recorded bytes alone.
 */
#include "norvane/download/nvResourceStateList.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "norvane/platform/Exception.h"

namespace nv {
namespace {

using Range = std::pair<std::int64_t, std::int64_t>;  // ResourcePos, BytesToProceed

// Reduces the list to plain pairs in list order, so one EXPECT_EQ compares a whole split.
std::vector<Range> RangesOf(const TnvResourceStateList& list) {
    std::vector<Range> ranges;
    for (int i = 0; i < list.Count(); ++i)
        ranges.emplace_back(list.Items(i)->ResourcePos(), list.Items(i)->BytesToProceed());
    return ranges;
}

struct SplitCase {
    std::int64_t size;
    std::int64_t parts;
    // Each length is size / parts rounded down, and the last part takes the remainder: 10 in 3
    // parts gives 3, 3 and 4.
    std::vector<Range> expected;
};

TEST(ResourceStateListSplit, Cases) {
    // Half of it, 2500000000, is still too large for a signed 32-bit integer, so an offset or
    // length narrowed on the way would show.
    const std::int64_t big = 5'000'000'000LL;  // above 2^32
    const SplitCase cases[] = {
        {100, 1, {{0, 100}}},
        {0, 1, {{0, 0}}},
        {10, 3, {{0, 3}, {3, 3}, {6, 4}}},
        {100000, 3, {{0, 33333}, {33333, 33333}, {66666, 33334}}},
        {big, 2, {{0, big / 2}, {big / 2, big / 2}}},
        {100, 0, {}},
        {100, -2, {}},
        // More parts than bytes: each part keeps at least one byte instead of a zero length,
        // which would mean "to the end" and make the parts overlap.
        {2, 5, {{0, 1}, {1, 1}}},
        // Unknown size: a single part runs to the end, however many were asked for.
        {0, 4, {{0, 0}}},
        {-7, 3, {{0, 0}}},
    };
    for (const auto& c : cases) {
        TnvResourceStateList list;
        list.SplitResource(c.size, c.parts);
        EXPECT_EQ(RangesOf(list), c.expected) << c.size << " / " << c.parts;
        // The size is recorded even when no part is made, as for 100 / 0, while an unknown size
        // such as -7 is stored as 0.
        EXPECT_EQ(list.ResourceSize(), c.size > 0 ? c.size : 0) << c.size << " / " << c.parts;
    }
}

TEST(ResourceStateListSplit, KeepsExistingPartsAndOnlyClearsStatuses) {
    TnvResourceStateList list;
    list.SplitResource(10, 2);
    list.Items(0)->SetBytesProceed(4);
    list.SetItemStatus(list.Items(0), psFailed);
    list.SetItemStatus(list.Items(1), psSuccess);
    // A null part addresses the list's own status.
    list.SetItemStatus(nullptr, psTerminated);

    // Both arguments are ignored because the list already has parts. New ranges would separate the
    // 4 bytes already done from the range they belong to.
    list.SplitResource(1000, 5);

    EXPECT_EQ(RangesOf(list), (std::vector<Range>{{0, 5}, {5, 5}}));
    EXPECT_EQ(list.ResourceSize(), 10);
    EXPECT_EQ(list.Items(0)->BytesProceed(), 4);
    EXPECT_EQ(list.Items(0)->Status(), psUnknown);
    EXPECT_EQ(list.Items(1)->Status(), psUnknown);
    EXPECT_EQ(list.Status(), psUnknown);
}

struct StatusCase {
    std::vector<TnvProcessStatus> parts;
    TnvProcessStatus own;
    TnvProcessStatus expected;
};

// One part is enough to decide, in the order psProcess, psTerminated, psFailed, psErrors. If no
// part has one of these, the list's own status counts unless it is psUnknown; after that psSuccess
// goes before psUnknown.
TEST(ResourceStateListStatus, Aggregate) {
    const StatusCase cases[] = {
        {{psSuccess, psProcess, psFailed}, psUnknown, psProcess},
        {{psTerminated, psProcess}, psUnknown, psProcess},
        {{psSuccess, psFailed, psTerminated}, psUnknown, psTerminated},
        {{psErrors, psFailed}, psUnknown, psFailed},
        {{psSuccess, psErrors}, psUnknown, psErrors},
        {{psSuccess, psUnknown}, psUnknown, psSuccess},
        {{psUnknown, psUnknown}, psUnknown, psUnknown},
        {{}, psUnknown, psUnknown},
        // The list's own status stands in when the parts say nothing or success.
        {{}, psSuccess, psSuccess},
        {{}, psFailed, psFailed},
        {{psSuccess}, psFailed, psFailed},
        {{psUnknown}, psProcess, psProcess},
        {{psFailed}, psSuccess, psFailed},
        {{psErrors}, psTerminated, psErrors},
    };
    for (const auto& c : cases) {
        TnvResourceStateList list;
        // Serves only to make the right number of parts. 100 bytes are enough for the count not to
        // be cut down, and an empty vector gives a list without parts.
        list.SplitResource(100, static_cast<std::int64_t>(c.parts.size()));
        for (int i = 0; i < list.Count(); ++i)
            list.SetItemStatus(list.Items(i), c.parts[static_cast<std::size_t>(i)]);
        if (c.own != psUnknown) list.SetItemStatus(nullptr, c.own);
        // c refers into the array, so the pointer difference is the index of the case.
        EXPECT_EQ(list.Status(), c.expected) << "case " << (&c - cases);
    }
}

TEST(ResourceStateItem, SettersIgnoreNegativeValues) {
    TnvResourceStateList list;
    TnvResourceStateItem* part = list.Add();
    part->SetResourcePos(7);
    part->SetBytesToProceed(8);
    part->SetBytesProceed(9);
    // A negative value leaves the earlier one standing; it is neither stored nor turned into 0.
    part->SetResourcePos(-1);
    part->SetBytesToProceed(-1);
    part->SetBytesProceed(-1);
    EXPECT_EQ(part->ResourcePos(), 7);
    EXPECT_EQ(part->BytesToProceed(), 8);
    EXPECT_EQ(part->BytesProceed(), 9);
    EXPECT_EQ(part->List(), &list);

    list.SetResourceSize(50);
    list.SetResourceSize(-1);
    EXPECT_EQ(list.ResourceSize(), 50);
}

TEST(ResourceStateItem, AssignCopiesAllFieldsAndRefusesOtherSources) {
    TnvResourceStateList list;
    TnvResourceStateItem* source = list.Add();
    source->SetResourcePos(5'000'000'000LL);
    source->SetBytesToProceed(10);
    source->SetBytesProceed(3);
    source->SetStatus(psErrors);
    // source is used again after this second Add, so adding a part must not move the earlier ones
    // in memory.
    TnvResourceStateItem* target = list.Add();
    target->Assign(source);
    EXPECT_EQ(target->ResourcePos(), 5'000'000'000LL);
    EXPECT_EQ(target->BytesToProceed(), 10);
    EXPECT_EQ(target->BytesProceed(), 3);
    EXPECT_EQ(target->Status(), psErrors);

    // A list is no source for a part, and neither is null; both are refused with an exception
    // instead of leaving the target silently unchanged.
    EXPECT_THROW(target->Assign(&list), EConvertError);
    EXPECT_THROW(target->Assign(nullptr), EConvertError);
}

// Counts the change notifications of a list.
class ResourceStateListEvents : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before a part is added, so the count covers the first Add too. The address
        // check makes sure the handler gets the list itself and not a copy.
        list_.OnChanged = [this](TnvResourceStateList& sender) {
            EXPECT_EQ(&sender, &list_);
            ++changes_;
        };
    }
    TnvResourceStateList list_;
    int changes_ = 0;
};

TEST_F(ResourceStateListEvents, EveryChangeNotifiesOnce) {
    list_.SplitResource(100, 3);  // three parts added
    // Recording the size raises nothing of its own, or the split would count 4.
    EXPECT_EQ(changes_, 3);
    list_.UpdateProceed(list_.Items(0), 10);
    EXPECT_EQ(changes_, 4);
    // Null names no part, yet the call still notifies.
    list_.UpdateProceed(nullptr, 99);
    EXPECT_EQ(changes_, 5);
    list_.SetItemStatus(list_.Items(1), psProcess);
    list_.SetItemStatus(nullptr, psFailed);
    EXPECT_EQ(changes_, 7);
    list_.Delete(2);
    EXPECT_EQ(changes_, 8);
    list_.ResetStatus();
    list_.Items(0)->SetBytesProceed(20);
    EXPECT_EQ(changes_, 8);  // resetting and the part setters raise nothing
    // Two parts are left here, so one notification for each would give 10 instead of 9.
    list_.Clear();
    EXPECT_EQ(changes_, 9);  // one notification for the whole clearing
}

TEST_F(ResourceStateListEvents, EmptyingTheListClearsItsOwnStatus) {
    list_.SplitResource(100, 1);
    list_.SetItemStatus(nullptr, psFailed);
    // If the list kept psFailed, it would stand in for the missing parts and an empty list would
    // report a failure.
    list_.Clear();
    EXPECT_EQ(list_.Status(), psUnknown);
}

TEST_F(ResourceStateListEvents, NewPartIsCompleteWhenNotified) {
    std::vector<std::int64_t> totals;
    // Takes the place of the counting handler. It sums over all parts during the event, so a new
    // part has to be in the list with its fields set before the event is raised.
    list_.OnChanged = [&totals](TnvResourceStateList& sender) {
        totals.push_back(sender.BytesProceed());
    };
    list_.Add();
    // Add notifies before the setter runs, and the setter raises nothing, so the 5 first shows in
    // the third total.
    list_.Add()->SetBytesProceed(5);
    list_.Add();
    EXPECT_EQ(totals, (std::vector<std::int64_t>{0, 0, 5}));
}

TEST(ResourceStateListProgress, UpdateProceedStoresTheValueAsGiven) {
    TnvResourceStateList list;
    list.SplitResource(100, 2);
    list.UpdateProceed(list.Items(1), 30);
    list.UpdateProceed(list.Items(0), 20);
    EXPECT_EQ(list.BytesProceed(), 50);
    // The value is the part's new total and not an increment: 20 followed by 25 leaves 25, and the
    // list has 25 + 30 = 55.
    list.UpdateProceed(list.Items(0), 25);
    EXPECT_EQ(list.Items(0)->BytesProceed(), 25);
    EXPECT_EQ(list.BytesProceed(), 55);
}

// The speed covers only the bytes after the last reset: Speed x ElapsedTime gives them back.
TEST(ResourceStateListProgress, SpeedCountsOnlyBytesSinceTheReset) {
    TnvResourceStateList list;
    list.SplitResource(10000, 1);
    list.Items(0)->SetBytesProceed(5000);  // carried over from an earlier run
    // Makes the 5000 bytes the starting point, so only 1000 count once the part stands at 6000.
    list.ResetStatus();
    EXPECT_EQ(list.Speed(), 0);
    // The counter has nanosecond steps; wait until it has moved on.
    for (int i = 0; i < 1000000 && list.ElapsedTime() <= 0; ++i)
        list.UpdateProceed(list.Items(0), 6000);
    // The loop is bounded, so a clock that stands still fails here instead of hanging the test.
    // Each pass stores the same 6000, so repeating it adds no bytes.
    ASSERT_GT(list.ElapsedTime(), 0);
    EXPECT_GT(list.Speed(), 0);
    // The tolerance covers the rounding of dividing by the time and multiplying it back.
    EXPECT_NEAR(list.Speed() * list.ElapsedTime(), 1000.0, 1e-6);

    list.ResetStatus();
    EXPECT_EQ(list.Speed(), 0);
    EXPECT_EQ(list.ElapsedTime(), 0);
    // Moves the time on without new bytes. The part still stands at 6000, which is now the
    // starting point, so the speed is 0 over a time above 0.
    for (int i = 0; i < 1000000 && list.ElapsedTime() <= 0; ++i) list.UpdateSpeed();
    EXPECT_EQ(list.Speed(), 0);  // nothing arrived since the reset
}

TEST(ResourceStateListAssign, CopiesSizePartsAndStatusesAndRestartsSpeed) {
    TnvResourceStateList source;
    source.SplitResource(6'000'000'000LL, 2);
    source.UpdateProceed(source.Items(0), 1000);
    source.SetItemStatus(source.Items(0), psFailed);
    source.SetItemStatus(source.Items(1), psSuccess);

    TnvResourceStateList target;
    // Begins with another size and other parts, so a copy that added to them would show: five
    // parts of 2 bytes must give way to two of 3000000000.
    target.SplitResource(10, 5);
    target.SetItemStatus(nullptr, psTerminated);
    int changes = 0;
    target.OnChanged = [&changes](TnvResourceStateList&) { ++changes; };
    target.Assign(&source);

    // One event covers the whole copy, not one for each part removed or added.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(target.ResourceSize(), 6'000'000'000LL);
    EXPECT_EQ(RangesOf(target), RangesOf(source));
    EXPECT_EQ(target.Items(0)->BytesProceed(), 1000);
    EXPECT_EQ(target.Items(0)->Status(), psFailed);
    EXPECT_EQ(target.Items(1)->Status(), psSuccess);
    EXPECT_EQ(target.Status(), psFailed);
    // The 1000 bytes came with the copy and did not arrive during a run of the target, so they
    // must not count towards its speed.
    EXPECT_EQ(target.Speed(), 0);
    EXPECT_EQ(target.ElapsedTime(), 0);
}

TEST(ResourceStateListAssign, SelfAssignKeepsTheRecord) {
    TnvResourceStateList list;
    list.SplitResource(500, 2);
    // A copy that cleared the target first would wipe its own source here.
    list.Assign(&list);
    EXPECT_EQ(list.ResourceSize(), 500);
    EXPECT_EQ(RangesOf(list), (std::vector<Range>{{0, 250}, {250, 250}}));
}

TEST(ResourceStateListAssign, RefusesOtherSources) {
    TnvResourceStateList list;
    TnvResourceStateList other;
    TnvResourceStateItem* part = other.Add();
    // A part is a valid record, but of the wrong kind: a list takes only a list, just as a part
    // takes only a part.
    EXPECT_THROW(list.Assign(part), EConvertError);
    EXPECT_THROW(list.Assign(nullptr), EConvertError);
}

}  // namespace
}  // namespace nv

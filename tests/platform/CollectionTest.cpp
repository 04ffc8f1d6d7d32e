#include "norvane/platform/Collection.h"

#include <gtest/gtest.h>

#include <vector>

namespace nv {
namespace {

// An item that reports its destruction, so that the tests see which items a removal freed.
class TracedItem : public TCollectionItem {
public:
    TracedItem(TCollection* collection, std::vector<int>* freed) : TCollectionItem(collection), freed_(freed) {}
    ~TracedItem() override {
        if (freed_) freed_->push_back(ID());
    }

private:
    std::vector<int>* freed_;
};

class Traced : public TCollection {
public:
    explicit Traced(std::vector<int>* freed)
        : TCollection([freed](TCollection* c) { return std::make_unique<TracedItem>(c, freed); }) {}
    int updates = 0;

protected:
    void Update(TCollectionItem*) override { ++updates; }
};

std::vector<int> Ids(const TCollection& list) {
    std::vector<int> ids;
    for (int i = 0; i < list.Count(); ++i) ids.push_back(list.Items(i)->ID());
    return ids;
}

TEST(Collection, RemovingAnItemKeepsTheOthersInOrder) {
    const struct {
        int removed;  // index of the item deleted from the list 0..4
        std::vector<int> left;
    } cases[] = {
        {0, {1, 2, 3, 4}},
        {2, {0, 1, 3, 4}},
        {4, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        std::vector<int> freed;
        Traced list(&freed);
        for (int i = 0; i < 5; ++i) list.Add();
        list.Delete(c.removed);
        EXPECT_EQ(Ids(list), c.left) << c.removed;
        EXPECT_EQ(freed, std::vector<int>{c.removed});
    }
}

TEST(Collection, AnItemThatChangesCollectionLeavesTheFirst) {
    std::vector<int> freed;
    Traced first(&freed), second(&freed);
    for (int i = 0; i < 3; ++i) first.Add();
    first.Items(1)->SetCollection(&second);
    EXPECT_EQ(Ids(first), (std::vector<int>{0, 2}));
    EXPECT_EQ(second.Count(), 1);
    EXPECT_TRUE(freed.empty());
}

TEST(Collection, ClearFreesEveryItemWithOneNotification) {
    std::vector<int> freed;
    Traced list(&freed);
    for (int i = 0; i < 4; ++i) list.Add();
    list.updates = 0;
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(freed, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(list.updates, 1);
}

// Clearing and destroying take one step per item: with a pass over the whole list for every
// removed item, these sizes would take hours under the sanitizers.
TEST(Collection, ClearAndDestroyAreLinearInTheItemCount) {
    constexpr int kItems = 1'000'000;
    std::vector<int> freed;
    freed.reserve(2 * kItems);
    {
        Traced list(&freed);
        for (int i = 0; i < kItems; ++i) list.Add();
        list.Clear();
        EXPECT_EQ(list.Count(), 0);
        for (int i = 0; i < kItems; ++i) list.Add();
    }
    EXPECT_EQ(freed.size(), static_cast<std::size_t>(2 * kItems));
}

}  // namespace
}  // namespace nv

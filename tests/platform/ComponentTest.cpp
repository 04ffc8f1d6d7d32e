/*
 * Exercises component ownership, the notices components send when they are destroyed, the loading
 * state, and the change hook and item handling of collections. Small subclasses record what the
 * base classes call, and the tests compare these records with the expected calls. Lifetimes are
 * the main subject: objects are deleted in different orders, and a destroyed one has to vanish
 * from its owner, listeners or collection.
 */
#include "norvane/platform/Component.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "norvane/platform/Collection.h"
#include "norvane/platform/Exception.h"

namespace nv {
namespace {

// Records the removals it hears and drops its reference, as a control does for its connection.
class Listener : public TComponent {
public:
    using TComponent::TComponent;
    // Not owned. It has to be dropped on the removal notice, as the component is being destroyed
    // at that moment.
    TComponent* reference = nullptr;
    std::vector<TComponent*> removed;
    int loadedCalls = 0;

protected:
    void Notification(TComponent* component, TOperation operation) override {
        TComponent::Notification(component, operation);
        if (operation == TOperation::opRemove) {
            // Recorded for any component, so a test can also see notices that do not concern
            // `reference`.
            removed.push_back(component);
            if (component == reference) reference = nullptr;
        }
    }
    void Loaded() override { ++loadedCalls; }
};

TEST(Component, OwnerFreesWhatItStillOwns) {
    int destroyed = 0;
    struct Counted : TComponent {
        // A reference to the test's local, which therefore has to be declared outside the block in
        // which the owner lives.
        int& counter;
        Counted(TComponent* owner, int& c) : TComponent(owner), counter(c) {}
        ~Counted() override { ++counter; }
    };
    {
        TComponent owner;
        // No pointer is kept: the owner alone is responsible for freeing this one.
        new Counted(&owner, destroyed);
        auto* early = new Counted(&owner, destroyed);
        EXPECT_EQ(owner.Components().size(), 2u);
        delete early;  // leaves the owner's list
        EXPECT_EQ(owner.Components().size(), 1u);
        EXPECT_EQ(destroyed, 1);
    }
    // One from the early delete and one from the owner's end; 3 would mean that the deleted
    // component was freed again.
    EXPECT_EQ(destroyed, 2);
}

TEST(Component, RemovalNotificationReachesListenersAndOwner) {
    Listener owner;
    Listener listener;
    auto* connection = new TComponent(&owner);
    listener.reference = connection;
    // The listener has to register because it does not own the connection. The owner hears of the
    // removal without registering.
    connection->FreeNotification(&listener);
    delete connection;
    EXPECT_EQ(listener.reference, nullptr);
    ASSERT_EQ(listener.removed.size(), 1u);
    EXPECT_EQ(owner.removed.size(), 1u);
    EXPECT_TRUE(owner.Components().empty());
}

TEST(Component, ListenerDestroyedFirstIsForgotten) {
    Listener survivor;
    // On the heap so that the test decides when it ends. It is a Listener itself, to record the
    // notice about the shorter-lived listener.
    auto subject = std::make_unique<Listener>();
    TComponent* gone = nullptr;
    {
        Listener listener;
        gone = &listener;
        subject->FreeNotification(&listener);
        subject->FreeNotification(&survivor);
    }
    // The link works both ways: the subject heard of the listener's end and let it go.
    EXPECT_EQ(subject->removed, std::vector<TComponent*>{gone});
    // Its address only: the subject is gone by the time it is compared.
    const auto ended = reinterpret_cast<std::uintptr_t>(subject.get());
    // Destroying the subject now must not call the gone listener (ASan would report it), only
    // the one still there.
    subject.reset();
    ASSERT_EQ(survivor.removed.size(), 1u);
    // Compared as integers, as both stand for an object that no longer exists.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(survivor.removed.front()), ended);
}

TEST(Component, LoadingStateCallsLoadedOnce) {
    Listener component;
    component.BeginLoading();
    EXPECT_TRUE(component.IsLoading());
    component.EndLoading();
    // The second call finds no loading in progress and must not call Loaded again.
    component.EndLoading();
    EXPECT_FALSE(component.IsLoading());
    EXPECT_EQ(component.loadedCalls, 1);
}

class NamedItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    std::string name;
    void SetName(const std::string& value) {
        if (value == name) return;
        name = value;
        // With false the collection's hook receives this item; a change to the list as a whole
        // arrives there as null. Setting an equal name returns earlier and causes no call.
        Changed(false);
    }
    // Copies the name directly, without a change call of its own. A source of another type, or
    // null, fails the cast and goes to the base class.
    void Assign(const TPersistent* source) override {
        if (auto* item = dynamic_cast<const NamedItem*>(source)) {
            name = item->name;
            return;
        }
        TCollectionItem::Assign(source);
    }
};

class RecordingCollection : public TCollectionOf<NamedItem> {
public:
    std::vector<TCollectionItem*> updates;

protected:
    // Pointers are stored for comparison and not followed, since an item may be freed later.
    void Update(TCollectionItem* item) override { updates.push_back(item); }
};

TEST(Collection, ChangeHookSeesItemsAndTheList) {
    RecordingCollection collection;
    NamedItem* a = collection.Add();
    NamedItem* b = collection.Add();
    EXPECT_EQ(collection.updates, (std::vector<TCollectionItem*>{nullptr, nullptr}));
    collection.updates.clear();
    a->SetName("a");
    EXPECT_EQ(collection.updates, std::vector<TCollectionItem*>{a});
    collection.updates.clear();
    // Two renames and a deletion within the update are reported as a single null at its end.
    // Delete(0) frees `a`, which must not be used after that.
    collection.BeginUpdate();
    a->SetName("x");
    b->SetName("y");
    collection.Delete(0);
    collection.EndUpdate();
    EXPECT_EQ(collection.updates, std::vector<TCollectionItem*>{nullptr});
    EXPECT_EQ(collection.Count(), 1);
    EXPECT_EQ(b->Index(), 0);
}

TEST(Collection, AssignCopiesItemsAndIdsStayUnique) {
    TCollectionOf<NamedItem> source;
    source.Add()->name = "one";
    source.Add()->name = "two";
    TCollectionOf<NamedItem> copy;
    // An item already in the target, which Assign has to replace: the count afterwards is 2 and
    // not 3.
    copy.Add()->name = "old";
    copy.Assign(&source);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Items(1)->name, "two");
    EXPECT_NE(copy.Items(0)->ID(), copy.Items(1)->ID());
    EXPECT_EQ(copy.FindItemID(copy.Items(1)->ID()), copy.Items(1));
    // Valid indexes are 0 and 1, so this is the first one past the end.
    EXPECT_THROW(copy.Items(2), EListError);
    NamedItem* moved = copy.Items(1);
    moved->SetIndex(0);
    EXPECT_EQ(copy.Items(0), moved);
    delete moved;  // an item freed by itself leaves its collection
    EXPECT_EQ(copy.Count(), 1);
}

TEST(Collection, ItemsFromTheFactoryJoinOnceWhereverTheyWereMade) {
    for (const bool madeInTheCollection : {true, false}) {
        SCOPED_TRACE(madeInTheCollection);
        TCollectionOf<NamedItem> collection(
            [&](TCollection* c) { return std::make_unique<NamedItem>(madeInTheCollection ? c : nullptr); }, nullptr);
        // With `c` the factory's item gets its collection when constructed, with null it has to be
        // joined afterwards. A count of 2 in both rounds shows that no item was added twice.
        // Insert(0) then puts the second item before the first.
        NamedItem* first = collection.Add();
        NamedItem* second = collection.Insert(0);
        ASSERT_EQ(collection.Count(), 2);
        EXPECT_EQ(collection.Items(0), second);
        EXPECT_EQ(collection.Items(1), first);
        EXPECT_EQ(first->Collection(), &collection);
        EXPECT_NE(first->ID(), second->ID());
    }
}

}  // namespace
}  // namespace nv

#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "norvane/platform/Persistent.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TCollection;

// An element of a TCollection. Creating an item with a collection adds it there; destroying it
// removes it. The collection owns its items and destroys the remaining ones with itself.
class NV_EXPORT TCollectionItem : public TPersistent {
public:
    explicit TCollectionItem(TCollection* collection);
    ~TCollectionItem() override;
    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    TCollection* Collection() const { return collection_; }
    void SetCollection(TCollection* collection);
    int Index() const;
    void SetIndex(int index);
    int ID() const { return id_; }

protected:
    // Reports a change of this item (or, with allItems, of the whole collection) to the
    // collection's change hook.
    void Changed(bool allItems);

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
    int id_ = 0;
};

// An ordered list of owned items made by a factory, which makes each new item with the collection
// (so the item is in the list already) and hands it over. Update is the one change hook: it is called
// with the changed item, or with null when the list itself changed, except inside an update
// bracket, whose outermost EndUpdate calls Update(null) once.
class NV_EXPORT TCollection : public TPersistent {
public:
    using ItemFactory = std::function<std::unique_ptr<TCollectionItem>(TCollection* collection)>;

    explicit TCollection(ItemFactory factory, TPersistent* owner = nullptr);
    ~TCollection() override;
    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TCollectionItem* Items(int index) const;
    TCollectionItem* Add();
    TCollectionItem* Insert(int index);
    void Delete(int index);
    void Clear();
    TCollectionItem* FindItemID(int id) const;
    TPersistent* Owner() const { return owner_; }

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }

    // From another collection: clears this one and adds an assigned copy of each source item.
    void Assign(const TPersistent* source) override;

protected:
    virtual void Update(TCollectionItem* /*item*/) {}
    void Changed();

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* item);
    void RemoveItem(TCollectionItem* item);

    ItemFactory factory_;
    TPersistent* owner_;
    std::vector<TCollectionItem*> items_;
    int nextId_ = 0;
    int updateCount_ = 0;
};

// A collection whose items are all of one class, with typed access.
template <class Item>
class TCollectionOf : public TCollection {
public:
    explicit TCollectionOf(TPersistent* owner = nullptr)
        : TCollection([](TCollection* c) { return std::make_unique<Item>(c); }, owner) {}
    TCollectionOf(ItemFactory factory, TPersistent* owner) : TCollection(std::move(factory), owner) {}

    Item* Items(int index) const { return static_cast<Item*>(TCollection::Items(index)); }
    Item* Add() { return static_cast<Item*>(TCollection::Add()); }
    Item* Insert(int index) { return static_cast<Item*>(TCollection::Insert(index)); }
};

}  // namespace nv

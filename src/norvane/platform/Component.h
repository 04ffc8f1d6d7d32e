#pragma once

#include <string>
#include <vector>

#include "norvane/platform/Persistent.h"
#include "norvane/platform/nvExport.h"

namespace nv {

enum class TOperation { opInsert, opRemove };

// A named object with an owner, a loading state and removal notification.
//
// An owner frees the components it still owns when it is destroyed; a component freed earlier
// (for example a std::unique_ptr member of its owner) leaves the owner's list on its own, so both
// ways of holding a component are safe. Every component that asked for FreeNotification, and the
// owner, hear Notification(component, opRemove) when a component is destroyed.
class NV_EXPORT TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return components_; }

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

    // Loading: set while stored properties are being restored; EndLoading calls Loaded.
    bool IsLoading() const { return loading_; }
    void BeginLoading() { loading_ = true; }
    void EndLoading();

    bool IsDestroying() const { return destroying_; }

    // Asks that this component hears when `other` is destroyed (and `other` when this is).
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);

protected:
    virtual void Loaded() {}
    // Runs on the thread that destroys `component`; for opRemove the component is still whole
    // only as a TComponent.
    virtual void Notification(TComponent* component, TOperation operation);

    // Marks the object as being destroyed. Derived destructors call it first so that the
    // notifications they cause while tearing down see IsDestroying().
    void Destroying() { destroying_ = true; }

private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    bool loading_ = false;
    bool destroying_ = false;
};

}  // namespace nv

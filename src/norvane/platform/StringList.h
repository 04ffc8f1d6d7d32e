#pragma once

#include <functional>
#include <string>
#include <vector>

#include "norvane/platform/Persistent.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TStream;

// An ordered list of text lines, each with an optional object reference that the list does not
// own. Text joins the lines with CR LF after each; SetText splits at CR LF, lone CR and lone LF,
// and a line break at the very end adds no empty line. Name lookups (IndexOf, IndexOfName)
// ignore ASCII case.
class NV_EXPORT TStringList : public TPersistent {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> lines);
    TStringList(const TStringList& other);
    TStringList& operator=(const TStringList& other);

    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    const std::string& operator[](int index) const { return Strings(index); }
    const std::string& Strings(int index) const;
    void SetString(int index, const std::string& text);
    void* Objects(int index) const;
    void SetObject(int index, void* object);

    int Add(const std::string& text) { return AddObject(text, nullptr); }
    int AddObject(const std::string& text, void* object);
    void AddStrings(const TStringList& other);
    void Insert(int index, const std::string& text, void* object = nullptr);
    void Delete(int index);
    void Clear();
    void Move(int from, int to);
    void Sort();  // ignoring ASCII case, stable

    int IndexOf(const std::string& text) const;
    int IndexOfObject(const void* object) const;

    // NAME=VALUE entries.
    int IndexOfName(const std::string& name) const;
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    std::string Values(const std::string& name) const;
    void SetValue(const std::string& name, const std::string& value);  // empty value deletes

    std::string Text() const;
    void SetText(const std::string& text);
    // Lines joined by the separator, without a trailing one.
    std::string Join(const std::string& separator) const;

    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    // Raises EFOpenError / EFCreateError when the file cannot be opened or created.
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path) const;

    // Update bracket: OnChange fires once at the outermost EndUpdate when something changed
    // inside it, and after each change outside any bracket.
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }
    std::function<void(TStringList& sender)> OnChange;

    void Assign(const TPersistent* source) override;
    bool operator==(const TStringList& other) const;

private:
    struct Item {
        std::string text;
        void* object = nullptr;
    };
    void CheckIndex(int index) const;
    void Changed();

    std::vector<Item> items_;
    int updateCount_ = 0;
    bool changedInUpdate_ = false;
};

}  // namespace nv

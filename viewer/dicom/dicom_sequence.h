// DICOM sequences as modules: ordered vectors of item modules, and maps that keep one item per
// key (a UID or a code value) and merge an item that arrives twice.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "viewer/dicom/dicom_module.h"

// Holds the items of a DICOM sequence as child modules, either in arrival order or sorted by the
// key that an item returns from GetKey. Both containers keep an ownership flag beside each pointer
// and, when cleared, delete only the items flagged as owned. Import builds an item for each nested
// object and drops those that fail to read or are not valid, while Export hands plain pointers to
// one shared helper. A character set given to the sequence is passed down to items that have none
// of their own.
template <class K>
class IMappableObject {
 public:
  virtual K GetKey() const = 0;

 protected:
  // Protected and not virtual, so an item cannot be deleted through this interface, only through
  // its own type.
  ~IMappableObject() = default;
};

// A new item of a sequence; plain modules are named "CDicomModule".
template <class T>
T* NewSequenceItem() {
  // T must have a constructor that takes no arguments; a type without one needs its own
  // specialization, as below.
  return new T();
}
template <>
inline CDicomModule* NewSequenceItem<CDicomModule>() {
  return new CDicomModule(L"CDicomModule");
}

namespace dicom_detail {
// The parts every sequence shares (not a template, so it is compiled once).
bool ExportItems(CtnObject* object, std::uint32_t tag, const std::vector<CDicomModule*>& items,
                 unsigned long options);
void TraceMerge(bool ok);
}  // namespace dicom_detail

template <class T>
class TSequenceVector : public CDicomModule {
 public:
  explicit TSequenceVector(std::uint32_t tag, CDicomModule* parent = nullptr)
      : CDicomModule(GetTagDescription(tag)), m_tag(tag) {
    if (parent) parent->AddProperty(this, false);
  }
  ~TSequenceVector() override { ClearItems(); }

  std::uint32_t GetTag() const override { return m_tag; }
  bool IsValid() const override { return !m_items.empty(); }
  // A sequence without items counts as null too, because the loop then finds nothing to object to.
  bool IsNull() const override {
    for (const auto& [owned, item] : m_items)
      if (!item->IsNull()) return false;
    return true;
  }
  void Dump(int level) const override {
    CDicomModule::Dump(level);
    for (const auto& [owned, item] : m_items) item->Dump(level + 1);
  }
  // An item that already has a character set keeps it, and an empty name is not passed down at
  // all.
  void SetCharacterSet(const std::wstring& characterSet) override {
    CDicomModule::SetCharacterSet(characterSet);
    if (characterSet.empty()) return;
    for (const auto& [owned, item] : m_items)
      if (item->GetCharacterSet().empty()) item->SetCharacterSet(characterSet);
  }
  // An empty sequence writes nothing and still reports success.
  bool Export(CtnObject* object, unsigned long options) override {
    if (!IsValid()) return true;
    // AddItem does not pass the character set on, so items added since the last call get it here,
    // before they are written.
    SetCharacterSet(GetCharacterSet());
    std::vector<CDicomModule*> items;
    for (const auto& [owned, item] : m_items) items.push_back(item);
    return dicom_detail::ExportItems(object, m_tag, items, options);
  }
  // New items are appended to those already held. The result is true when the sequence holds at
  // least one item afterwards, even if some nested objects were dropped.
  bool Import(CtnObject* object, unsigned long options) override {
    if (!HasSequenceElement(object, m_tag)) {
      SetNull(true);
      return IsValid();
    }
    for (CtnObject* itemObject : SequenceItems(object, m_tag)) {
      std::unique_ptr<T> item(NewSequenceItem<T>());
      item->SetCharacterSet(GetCharacterSet());
      // A rejected item is deleted by the unique_ptr; an accepted one is released into the list
      // with its flag set to owned.
      if (item->Import(itemObject, options) && item->IsValid()) m_items.emplace_back(true, item.release());
    }
    return IsValid();
  }
  void ClearProperties() override {
    CDicomModule::ClearProperties();
    ClearItems();
  }

  // The flags travel with the pointers, so this list is emptied without deleting anything. The
  // other sequence must not be this one, since the loop appends to it while walking this list.
  virtual void MoveItemsTo(TSequenceVector& other) {
    for (auto& entry : m_items) other.m_items.push_back(entry);
    m_items.clear();
  }
  virtual bool AddItem(T* item) {
    if (!item) return false;
    m_items.emplace_back(true, item);
    return true;
  }
  // Finds the item by address, not by content. With destroy false an owned item is left for the
  // caller to delete.
  virtual bool RemoveItem(T* item, bool destroy) {
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [item](const auto& e) { return e.second == item; });
    if (it == m_items.end()) return false;
    // The flag is copied first because erase makes the iterator unusable.
    const bool owned = it->first;
    m_items.erase(it);
    if (destroy && owned) delete item;
    return true;
  }
  virtual std::size_t GetItemCount() const { return m_items.size(); }
  T* GetItem(std::size_t index) const { return index < m_items.size() ? m_items[index].second : nullptr; }

 private:
  void ClearItems() {
    for (auto& [owned, item] : m_items)
      if (owned) delete item;
    m_items.clear();
  }
  std::uint32_t m_tag;
  // The flag is true when this list must delete the item.
  std::vector<std::pair<bool, T*>> m_items;
};

template <class K, class T>
class TSequenceMap : public CDicomModule {
 public:
  explicit TSequenceMap(std::uint32_t tag, CDicomModule* parent = nullptr)
      : CDicomModule(GetTagDescription(tag)), m_tag(tag) {
    if (parent) parent->AddProperty(this, false);
  }
  ~TSequenceMap() override { ClearItems(); }

  std::uint32_t GetTag() const override { return m_tag; }
  bool IsValid() const override { return !m_items.empty(); }
  bool IsNull() const override {
    for (const auto& [key, entry] : m_items)
      if (!entry.second->IsNull()) return false;
    return true;
  }
  void Dump(int level) const override {
    CDicomModule::Dump(level);
    for (const auto& [key, entry] : m_items) entry.second->Dump(level + 1);
  }
  void SetCharacterSet(const std::wstring& characterSet) override {
    CDicomModule::SetCharacterSet(characterSet);
    if (characterSet.empty()) return;
    for (const auto& [key, entry] : m_items)
      if (entry.second->GetCharacterSet().empty()) entry.second->SetCharacterSet(characterSet);
  }
  bool Export(CtnObject* object, unsigned long options) override {
    if (!IsValid()) return true;
    SetCharacterSet(GetCharacterSet());
    std::vector<CDicomModule*> items;
    for (const auto& [key, entry] : m_items) items.push_back(entry.second);
    return dicom_detail::ExportItems(object, m_tag, items, options);
  }
  // A new item that fails to read is skipped, but a failed merge into a stored item ends the
  // import with false. Items stored before that stay in the map.
  bool Import(CtnObject* object, unsigned long options) override {
    CDicomModule::Import(object, options);
    if (!HasSequenceElement(object, m_tag)) {
      SetNull(true);
      return IsValid();
    }
    for (CtnObject* itemObject : SequenceItems(object, m_tag)) {
      std::unique_ptr<T> item(NewSequenceItem<T>());
      item->SetCharacterSet(GetCharacterSet());
      if (!item->Import(itemObject, options) || !item->IsValid()) continue;
      // The item is first read on its own because its key is known only after its attributes are.
      const K key = item->GetKey();
      auto it = m_items.find(key);
      if (it == m_items.end()) {
        AddItem(item.release());
        continue;
      }
      // The later item's attributes are read over the earlier one's.
      item.reset();
      // The same nested object is read a second time, now into the stored item.
      const bool ok = it->second.second->Import(itemObject, options);
      dicom_detail::TraceMerge(ok);
      if (!ok) return false;
    }
    return IsValid();
  }
  void ClearProperties() override {
    CDicomModule::ClearProperties();
    ClearItems();
  }

  // When both maps have a key, the other map's item stays and this map's item is deleted if owned.
  virtual void MoveItemsTo(TSequenceMap& other) {
    for (auto& [key, entry] : m_items) {
      if (!other.m_items.emplace(key, entry).second && entry.first) delete entry.second;
    }
    m_items.clear();
  }
  // Takes the item in every case: one with a key already present is destroyed (false).
  virtual bool AddItem(T* item) {
    if (!item) return false;
    const K key = item->GetKey();
    if (m_items.count(key)) {
      delete item;
      return false;
    }
    m_items.emplace(key, std::make_pair(true, item));
    return true;
  }
  virtual bool RemoveItem(const K& key) {
    auto it = m_items.find(key);
    if (it == m_items.end()) return false;
    // The item is deleted while the entry still holds its pointer.
    if (it->second.first) delete it->second.second;
    m_items.erase(it);
    return true;
  }
  virtual T* FindItem(const K& key) {
    auto it = m_items.find(key);
    return it == m_items.end() ? nullptr : it->second.second;
  }
  virtual const T* FindItem(const K& key) const {
    auto it = m_items.find(key);
    return it == m_items.end() ? nullptr : it->second.second;
  }
  // Appends to the vector without clearing it, and returns the size of the map. With 2 keys in the
  // vector and 3 in the map, the vector ends with 5 and the result is 3.
  virtual std::size_t GetKeys(std::vector<K>& keys) const {
    for (const auto& [key, entry] : m_items) keys.push_back(key);
    return m_items.size();
  }
  virtual std::size_t GetItemCount() const { return m_items.size(); }
  virtual bool ContainsKey(const K& key) const { return m_items.count(key) != 0; }

 protected:
  // Takes the entry out of the map without destroying its item; null when absent.
  T* DetachItem(const K& key) {
    auto it = m_items.find(key);
    if (it == m_items.end()) return nullptr;
    T* item = it->second.second;
    // The ownership flag goes with the entry, so from here on the caller must see to the item's
    // lifetime.
    m_items.erase(it);
    return item;
  }

 private:
  void ClearItems() {
    for (auto& [key, entry] : m_items)
      if (entry.first) delete entry.second;
    m_items.clear();
  }
  std::uint32_t m_tag;
  // Sorted by key, so Export and Dump follow key order and not the order of arrival.
  std::map<K, std::pair<bool, T*>> m_items;
};

// Adds no behaviour of its own, only a distinct type with the same constructors.
template <class T>
class TCollapsibleSequenceVector : public TSequenceVector<T> {
 public:
  using TSequenceVector<T>::TSequenceVector;
};

template <class K, class T>
class TCollapsibleSequenceMap : public TSequenceMap<K, T> {
 public:
  using TSequenceMap<K, T>::TSequenceMap;
};

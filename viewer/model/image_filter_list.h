// The user's list of named image filters, kept in the system control file "GlobalFilters"
// (one "FILTER#<index>" section an entry: "Name", "Type", "Parameters").
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "viewer/foundation/filter_kernel.h"

class CConfigFileLoader;

class CImageFilter {
 public:
  CImageFilter() = default;
  // Takes the filter over; not marked as changed.
  CImageFilter(std::wstring name, std::unique_ptr<CFilterModel> filter)
      : m_name(std::move(name)), m_filter(std::move(filter)) {}
  // Copies hold a clone of the other's filter and are marked as changed.
  CImageFilter(const CImageFilter& other) { *this = other; }
  CImageFilter& operator=(const CImageFilter& other);
  virtual ~CImageFilter() = default;

  std::wstring m_name;
  std::unique_ptr<CFilterModel> m_filter;
  bool m_changed = false;
};

class CImageFilterList {
 public:
  static constexpr int kResourceType = 26;
  static constexpr const wchar_t* kFileName = L"GlobalFilters";

  virtual ~CImageFilterList() = default;

  // Replaces the entries by the file's accepted sections, or by the three defaults when the
  // file does not load; the number of entries.
  virtual int Load();
  // Writes every entry with a name and a filter; true when the file was saved.
  virtual bool Save();
  virtual bool IsModified() const;
  // Appends a copy (marked as changed).
  virtual void Add(const CImageFilter& entry);
  // Removes the entry; the later ones move down and are marked as changed.
  virtual void Remove(std::size_t index);
  virtual void ClearModified();

  std::size_t GetSize() const { return m_entries.size(); }
  CImageFilter& GetAt(std::size_t index) { return m_entries[index]; }
  const CImageFilter& GetAt(std::size_t index) const { return m_entries[index]; }

 protected:
  // The control-file loader of kind 26; null when none can be made.
  virtual std::unique_ptr<CConfigFileLoader> CreateLoader(bool save);
  // The request naming the system file for a load or a save.
  static std::wstring FileRequest(bool save);

 private:
  std::vector<CImageFilter> m_entries;
};

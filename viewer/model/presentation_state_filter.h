// Filters that decide which study parts a list shows: the bookmark filter (parts described
// "BOOKMARK" stored as "ini") and its narrowing to one owner's bookmarks.
#pragma once

#include <string>

class CStudyPart;

class IPresentationStateFilter {
 public:
  virtual ~IPresentationStateFilter() = default;
  virtual bool Accept(const CStudyPart& part) const = 0;
};

// Accepts parts whose description is exactly "BOOKMARK" and whose storage kind is 0 ("ini").
class BookmarkINIFilter {
 public:
  virtual ~BookmarkINIFilter() = default;
  bool AcceptsBookmark(const CStudyPart& part) const;
};

// The bookmarks of one user: the owner name compared without regard to case.
class BookmarkOwnerFilter : public BookmarkINIFilter, public IPresentationStateFilter {
 public:
  explicit BookmarkOwnerFilter(const std::wstring& ownerName) : m_ownerName(ownerName) {}
  bool Accept(const CStudyPart& part) const override;

 private:
  std::wstring m_ownerName;
};

// The study's 3D anchors, their links and the drop-down menu's cursor.
#include <algorithm>
#include <cmath>

#include "platform/base/format.h"
#include "viewer/model/study.h"

std::uint32_t CStudy::GetAnchorColour() const {
  return GetAnchorColourByIndex(GetAnchorColourIndex());
}

// The anchor keeps the id it arrives with and no check for duplicates is made. IndexOfAnchor stops
// at the first match, so a second anchor with the same id could not be found by id.
int CStudy::AddAnchor(const C3dAnchor& anchor) {
  m_anchors.push_back(anchor);
  m_anchorColourIndex = static_cast<int>(m_anchors.size());
  return anchor.id;
}

int CStudy::CreateAnchorAt(const S3dPoint& location, std::uint32_t colour, const C3dAnchor* templ) {
  // One above the last anchor's id, not the count: with ids 0 and 2 left after a removal, the new
  // id is 3 and its label "4". This stays unique as long as ids rise along the list.
  const int id = m_anchors.empty() ? 0 : m_anchors.back().id + 1;
  C3dAnchor anchor(id, templ);
  anchor.SetLocation(location);
  anchor.label = plat::Format(L"%d", id + 1);
  anchor.colour = colour;
  m_anchors.push_back(anchor);
  return id;
}

// Hands back the first remaining anchor, not the removed one, and null once the list is empty. An
// unknown id removes nothing but gives the same kind of result.
C3dAnchor* CStudy::RemoveAnchor(int id) {
  const int index = IndexOfAnchor(id);
  if (index >= 0) {
    m_anchors.erase(m_anchors.begin() + index);
    // Links refer to anchors by id, so those touching the removed anchor must go with it.
    std::erase_if(m_links, [id](const S3dAnchorLink& l) { return l.from == id || l.to == id; });
    if (m_currentAnchorId == id) m_currentAnchorId = -1;
  }
  if (!m_anchors.empty()) return &m_anchors.front();
  m_currentAnchorId = -1;
  m_anchorColourIndex = 0;
  return nullptr;
}

// The pointer leads into m_anchors, so adding or removing an anchor can invalidate it.
C3dAnchor* CStudy::FindAnchor(int id) {
  const int index = IndexOfAnchor(id);
  return index < 0 ? nullptr : &m_anchors[static_cast<std::size_t>(index)];
}

int CStudy::IndexOfAnchor(int id) const {
  for (std::size_t i = 0; i < m_anchors.size(); ++i)
    if (m_anchors[i].id == id) return static_cast<int>(i);
  return -1;
}

double CStudy::GetAnchorDistance(int idA, int idB) {
  const C3dAnchor* a = FindAnchor(idA);
  const C3dAnchor* b = FindAnchor(idB);
  // A missing anchor gives 0, the same answer as two anchors at one point.
  if (!a || !b) return 0;
  const S3dPoint d = Difference3(a->location, b->location);
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

int CStudy::GetAnchorDistanceTexts(std::vector<std::wstring>& texts, std::vector<int>& ids) {
  texts.clear();
  ids.clear();
  const int n = GetAnchorCount();
  const C3dAnchor* current = FindAnchor(m_currentAnchorId);
  // Both lists stay empty here, yet the anchor count is still returned; the result is therefore
  // not the number of texts.
  if (n < 2 || !current) return n;
  for (const C3dAnchor& b : m_anchors) {
    if (&b == current) continue;
    const double d = GetAnchorDistance(current->id, b.id);
    // Distances above 100 mm switch to centimetres: 123.4 becomes "12.3 cm", while exactly 100
    // stays "100.0 mm".
    texts.push_back(
        d > 100 ? plat::Format(L"%s - %s: %.1f cm", current->label.c_str(), b.label.c_str(), d / 10)
                : plat::Format(L"%s - %s: %.1f mm", current->label.c_str(), b.label.c_str(), d));
    ids.push_back(b.id);
  }
  return n;
}

S3dAnchorLink* CStudy::AddAnchorLink(const S3dAnchorLink& link) {
  m_links.push_back(link);
  return &m_links.back();
}

S3dAnchorLink* CStudy::AddAnchorLink(int from, int to, int x, int y) {
  return AddAnchorLink(S3dAnchorLink{from, to, x, y});
}

S3dAnchorLink* CStudy::GetAnchorLinkAt(int index) {
  if (index < 0 || index >= GetAnchorLinkCount()) return nullptr;
  return &m_links[static_cast<std::size_t>(index)];
}

bool CStudy::HasAnchorLink(int a, int b) const {
  return std::any_of(m_links.begin(), m_links.end(),
                     [&](const S3dAnchorLink& l) { return l.Joins(a, b); });
}

void CStudy::RemoveAnchorLinks(int a, int b) {
  std::erase_if(m_links, [&](const S3dAnchorLink& l) { return l.Joins(a, b); });
}

// Returns a copy held in m_currentLink, so edits through the pointer do not reach m_links. Without
// a match the earlier copy stays.
S3dAnchorLink* CStudy::SelectAnchorLink(int a, int b) {
  for (const S3dAnchorLink& l : m_links)
    if (l.Joins(a, b)) {
      m_currentLink = l;
      return &m_currentLink;
    }
  return nullptr;
}

void CStudy::ClearAnchors() {
  m_anchors.clear();
  m_links.clear();
  m_currentAnchorId = -1;
  m_anchorColourIndex = 0;
}

// Looks up an anchor and also makes it the study's current one; an index out of range leaves the
// selection alone. Callers check m_study first.
C3dAnchor* CStudy::CAnchorsForDropMenu::Current(int index) {
  if (index < 0 || index >= m_study->GetAnchorCount()) return nullptr;
  C3dAnchor* a = m_study->GetAnchorAt(index);
  m_study->SetCurrentAnchorId(a->id);
  return a;
}

C3dAnchor* CStudy::CAnchorsForDropMenu::First() {
  if (!m_study) return nullptr;
  if (m_study->GetAnchorCount() == 0) {
    m_cursor = -1;
    return nullptr;
  }
  m_cursor = 0;
  return m_study->GetAnchorAt(0);
}

// Walks the list without changing the selection. The cursor must be started by First; with two
// anchors the results are index 0, index 1, then null.
C3dAnchor* CStudy::CAnchorsForDropMenu::Next() {
  if (!m_study || m_cursor < 0) return nullptr;
  ++m_cursor;
  return m_cursor < m_study->GetAnchorCount() ? m_study->GetAnchorAt(m_cursor) : nullptr;
}

bool CStudy::CAnchorsForDropMenu::IsCursorOnCurrent() {
  return m_study && m_cursor >= 0 && m_cursor < m_study->GetAnchorCount() &&
         m_study->GetAnchorAt(m_cursor)->id == m_study->GetCurrentAnchorId();
}

C3dAnchor* CStudy::CAnchorsForDropMenu::SelectNext() {
  if (!m_study) return nullptr;
  const int i = m_study->IndexOfAnchor(m_study->GetCurrentAnchorId());
  // With nothing selected this starts at the first anchor. At the last one the index is out of
  // range, so null comes back and the selection stays.
  return Current(i >= 0 ? i + 1 : 0);
}

C3dAnchor* CStudy::CAnchorsForDropMenu::SelectPrevious() {
  if (!m_study) return nullptr;
  const int i = m_study->IndexOfAnchor(m_study->GetCurrentAnchorId());
  // With nothing selected this starts from the end; for an empty list the index is -1, which
  // Current turns into null.
  if (i < 0) return Current(m_study->GetAnchorCount() - 1);
  return i >= 1 ? Current(i - 1) : nullptr;
}

C3dAnchor* CStudy::CAnchorsForDropMenu::SelectAt(int index) {
  if (!m_study) return nullptr;
  // A negative index deselects, whereas one that is too large changes nothing.
  if (index < 0) {
    m_study->SetCurrentAnchorId(-1);
    return nullptr;
  }
  return Current(index);
}

bool CStudy::CAnchorsForDropMenu::IsCurrentAt(int index) {
  return m_study && index >= 0 && index < m_study->GetAnchorCount() &&
         m_study->GetAnchorAt(index)->id == m_study->GetCurrentAnchorId();
}

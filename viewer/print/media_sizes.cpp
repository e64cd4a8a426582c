/*
 * Supplies a fixed table of paper formats and one shared list of the film sizes that printers
 * offer. Build folds the printers' sizes into one entry per film size, with the largest and
 * smallest printable area seen, and SetCustom keeps at most one custom entry, at the end.
 * m_lastIsCustom tells whether the last entry may be popped, and m_built makes BuildOnce do
 * nothing until Clear. Paper formats are handed out as pointers into a changeable table; the
 * functions here don't take PaperFormatLock, so that is left to callers.
 */
#include "viewer/print/media_sizes.h"

#include <cmath>
#include <utility>

#include "viewer/print/pp_layout.h"

namespace {

SMediaSize Paper(const wchar_t* name, double width, double height, std::int32_t unit) {
  SMediaSize s;
  s.name = name;
  s.width = s.largestWidth = s.smallestWidth = width;
  s.height = s.largestHeight = s.smallestHeight = height;
  s.unit = unit;
  return s;
}

std::vector<SMediaSize>& PaperTable() {
  // Callers reach rows by position, so the order matters. The range check uses kPaperFormatCount
  // rather than the table's length, so a change in the number of rows must change both.
  static std::vector<SMediaSize> table = {
      Paper(L"Custom format", 8.5, 11, kMediaUnitInch),
      Paper(L"Letter", 8.5, 11, kMediaUnitInch),
      Paper(L"Legal", 8.5, 14, kMediaUnitInch),
      Paper(L"Tabloid", 11, 17, kMediaUnitInch),
      Paper(L"Ledger", 17, 11, kMediaUnitInch),
      Paper(L"Statement", 5.5, 8.5, kMediaUnitInch),
      Paper(L"Executive", 7.5, 10, kMediaUnitInch),
      Paper(L"A3", 297, 420, kMediaUnitMillimetre),
      Paper(L"A4", 210, 297, kMediaUnitMillimetre),
      Paper(L"A5", 148, 210, kMediaUnitMillimetre),
      Paper(L"B4", 250, 354, kMediaUnitMillimetre),
      Paper(L"B5", 182, 257, kMediaUnitMillimetre),
      Paper(L"Folio", 8.5, 13, kMediaUnitInch),
      Paper(L"Quarto", 215, 275, kMediaUnitMillimetre),
      Paper(L"10 x 14 in", 10, 14, kMediaUnitInch),
      Paper(L"11 x 17 in", 11, 17, kMediaUnitInch),
      Paper(L"14 x 17 in", 14, 17, kMediaUnitInch),
  };
  return table;
}

}  // namespace

SMediaSize* GetPaperFormat(int index) {
  if (index < 0 || index >= kPaperFormatCount) return nullptr;
  return &PaperTable()[static_cast<std::size_t>(index)];
}

int GetPaperFormatCount() { return kPaperFormatCount; }

std::mutex& PaperFormatLock() {
  static std::mutex lock;
  return lock;
}

CFilmSizeList& CFilmSizeList::Get() {
  static CFilmSizeList list;
  return list;
}

void CFilmSizeList::Clear() {
  m_entries.clear();
  m_lastIsCustom = false;
  m_built = false;
}

void CFilmSizeList::Build(const std::vector<SPrinterFilms>& printers) {
  Clear();
  for (const SPrinterFilms& printer : printers) {
    for (SPrinterFilmSize size : printer.sizes) {
      // Sizes are stored upright so that one film listed both ways meets in one entry: 17 x 14
      // becomes 14 x 17, and its printable sides are swapped along with it.
      if (size.width > size.height) {
        std::swap(size.width, size.height);
        std::swap(size.printableWidth, size.printableHeight);
      }
      const double area = size.printableWidth * size.printableHeight;
      const int found = FindBySize(size.width, size.height);
      if (found >= 0) {
        SMediaSize& e = m_entries[static_cast<std::size_t>(found)];
        // Areas are compared, not sides. If 13 x 16 (208) is followed by 13.5 x 16.5 (222.75), the
        // second becomes the largest and the first stays the smallest. On equal areas the later
        // size wins.
        if (area >= e.largestWidth * e.largestHeight) {
          e.largestWidth = size.printableWidth;
          e.largestHeight = size.printableHeight;
        }
        if (area <= e.smallestWidth * e.smallestHeight) {
          e.smallestWidth = size.printableWidth;
          e.smallestHeight = size.printableHeight;
        }
        continue;
      }
      SMediaSize e;
      e.width = size.width;
      e.height = size.height;
      e.unit = kMediaUnitInch;
      e.largestWidth = e.smallestWidth = size.printableWidth;
      e.largestHeight = e.smallestHeight = size.printableHeight;
      m_entries.push_back(e);
    }
  }
  m_built = true;
}

bool CFilmSizeList::BuildOnce(const std::vector<SPrinterFilms>& printers) {
  if (m_built) return false;
  Build(printers);
  return true;
}

int CFilmSizeList::FindBySize(double width, double height) const {
  for (std::size_t i = 0; i < m_entries.size(); ++i)
    if (std::fabs(m_entries[i].width - width) < 1e-6 &&
        std::fabs(m_entries[i].height - height) < 1e-6)
      return static_cast<int>(i);
  return -1;
}

void CFilmSizeList::SetCustom(double width, double height, double printableWidth,
                              double printableHeight) {
  // The former custom entry is the last one, so popping it makes this a replacement. The sides are
  // stored as given, without Build's swap.
  if (m_lastIsCustom && !m_entries.empty()) m_entries.pop_back();
  SMediaSize e;
  e.width = width;
  e.height = height;
  e.unit = kMediaUnitInch;
  e.largestWidth = e.smallestWidth = printableWidth;
  e.largestHeight = e.smallestHeight = printableHeight;
  e.custom = true;
  m_entries.push_back(e);
  m_lastIsCustom = true;
}

void CFilmSizeList::SetCustom(const CPPLayout& layout) {
  SetCustom(layout.paperWidth, layout.paperHeight, layout.printableWidth, layout.printableHeight);
}

void CFilmSizeList::DropCustom() {
  // Without the flag test this would remove a printer's film size when no custom entry is there.
  if (m_lastIsCustom && !m_entries.empty()) m_entries.pop_back();
  m_lastIsCustom = false;
}

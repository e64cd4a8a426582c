// Page sizes of print-page layouts: the fixed table of paper formats of paper layouts and the
// process-wide list of the configured DICOM printers' film sizes of film layouts. Entries of
// both have the same shape.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CPPLayout;

inline constexpr std::int32_t kMediaUnitMillimetre = 2;
inline constexpr std::int32_t kMediaUnitInch = 3;

struct SMediaSize {
  std::wstring name;
  double width = 0;
  double height = 0;
  std::int32_t unit = kMediaUnitInch;  // index of the unit table (2 mm, 3 inch)
  double largestWidth = 0, largestHeight = 0;
  double smallestWidth = 0, smallestHeight = 0;
  bool custom = false;
};

// The paper formats, "Custom format" first; only row 0 changes (the custom size).
inline constexpr int kPaperFormatCount = 17;
SMediaSize* GetPaperFormat(int index);  // null outside 0 to 16
int GetPaperFormatCount();
std::mutex& PaperFormatLock();

// One film size a printer offers with its printable area, in inches.
struct SPrinterFilmSize {
  double width = 0, height = 0;
  double printableWidth = 0, printableHeight = 0;
};
// A configured DICOM printer's film sizes, from the printer list.
struct SPrinterFilms {
  std::wstring name;
  std::vector<SPrinterFilmSize> sizes;
};

class CFilmSizeList {
 public:
  // The process-wide list; BuildOnce fills it on first use.
  static CFilmSizeList& Get();

  // Sizes reordered so that the width is the shorter side; one entry per size (1e-6), whose
  // largest and smallest printable areas span those of every printer offering it.
  void Build(const std::vector<SPrinterFilms>& printers);
  bool BuildOnce(const std::vector<SPrinterFilms>& printers);
  bool IsBuilt() const { return m_built; }

  // The first entry within 1e-6 of the size; -1 when none.
  int FindBySize(double width, double height) const;
  // Replaces the custom entry by the layout's page size, as it is.
  void SetCustom(const CPPLayout& layout);
  void SetCustom(double width, double height, double printableWidth, double printableHeight);
  int GetCount() const { return static_cast<int>(m_entries.size()); }
  const SMediaSize& GetAt(int index) const { return m_entries.at(static_cast<std::size_t>(index)); }
  bool HasCustom() const { return m_lastIsCustom; }
  // Removes the custom entry when there is one.
  void DropCustom();
  void Clear();

 private:
  std::vector<SMediaSize> m_entries;
  bool m_lastIsCustom = false;
  bool m_built = false;
};

// Colour tables: 256 grey levels to screen colours, the three built-in tables and their
// stored form; the colour-table lookup palettes use.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/core/serializable_resource.h"

class CColorTable : public Config::CSerializableResource {
 public:
  enum Kind : int {
    HOT_IRON = 0,
    BLUE_RAMP = 1,
    BLACK_TO_WHITE = 2,
    WHITE_TO_BLACK = 3,
    OTHER = 4
  };
  // A control point: grey index and packed colour (red + green × 256 + blue × 65536).
  using ControlPoint = std::pair<int, std::uint32_t>;

  CColorTable();
  explicit CColorTable(const std::wstring& name);
  CColorTable(const CColorTable& other) = default;
  CColorTable& operator=(const CColorTable& other) = default;
  ~CColorTable() override = default;

  // Section "General": "Human name" and "Data" (256 numbers, each followed by ",").
  bool Load(Config::IResourceFile* loader) override;
  bool Save(Config::IResourceFile* loader) override;

  // Kinds 0 to 3 build their ramp; other kinds keep the entries.
  void SetKind(int kind);
  int GetKind() const { return m_kind; }
  void BuildRamp(const std::vector<ControlPoint>& points);
  // 0 outside 0 to 255.
  std::uint32_t GetEntry(int index) const;
  void SetEntry(int index, std::uint32_t color);
  const std::wstring& GetTableName() const { return m_name; }
  void SetTableName(const std::wstring& name) { m_name = name; }
  void SetModified(bool modified) { m_modified = modified; }
  bool IsModified() const { return m_modified; }

  // The name left of the last 100 columns, the table across the last 99.
  void DrawSample(plat::ui::win::HDC dc, const plat::ui::Rect& rect) const;
  // Entry 0 on the bottom row up to entry 255 on the top row, across the whole width.
  void DrawVerticalBar(plat::ui::win::HDC dc, const plat::ui::Rect& rect) const;

  // The built-in ramp of a kind; empty for another kind.
  static std::vector<ControlPoint> BuiltInRamp(int kind);

 protected:
  void BuildBuiltIn(int kind, const wchar_t* name);

  std::wstring m_name;
  int m_kind = OTHER;
  std::uint32_t m_entries[256];
  bool m_modified = false;
};

class CB2WTable : public CColorTable {
 public:
  CB2WTable() { BuildBuiltIn(BLACK_TO_WHITE, L"black-to-white"); }
};
class CW2BTable : public CColorTable {
 public:
  CW2BTable() { BuildBuiltIn(WHITE_TO_BLACK, L"white-to-black"); }
};
class CHITable : public CColorTable {
 public:
  CHITable() { BuildBuiltIn(HOT_IRON, L"hot iron"); }
};

// The process's copies of the built-in tables (kinds 0, 2 and 3), made on first use and kept
// until exit; null for another kind.
const CColorTable* GetBuiltInColorTable(int kind);

// The colour tables by name (the colour-table manager installs itself when it is created).
class IColorTableFinder {
 public:
  virtual ~IColorTableFinder() = default;
  // The table of that name (any case), or null.
  virtual CColorTable* FindColorTable(const std::wstring& name) = 0;
};
void SetColorTableFinder(IColorTableFinder* finder);
IColorTableFinder* GetColorTableFinder();
// The finder's table of that name; null without a finder.
CColorTable* FindColorTable(const std::wstring& name);

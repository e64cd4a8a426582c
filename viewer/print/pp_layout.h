// The page format of a print page: paper and margins in inches, the grid of image cells, the
// header and footer bands, the fonts of the texts drawn on images, scout cells and page
// graphics. A server resource of type 7 ("prt"), also stored inside a print page.
#pragma once

#include <string>
#include <vector>

#include "viewer/core/serializable_resource.h"
#include "viewer/model/font_info.h"
#include "viewer/model/graffity.h"

class CControlFileModel;
struct SServerZavazuInfo;

// One row of the cell grid: its number of cells and its height relative to the page.
struct SPPRow {
  int cells = 1;
  double height = 0.8;
  bool operator==(const SPPRow&) const = default;
};

// A cell that holds a scout image, named by its place in the grid; the tag is -1 when made
// here.
struct SPPScoutDef {
  int column = 0;
  int row = 0;
  bool used = false;
  int tag = -1;
};

// One text of a band: 0 "string", 1 "field", 2 "page#", 3 "compare legend".
struct SPPBandItem {
  SFontInfo font;
  int type = 0;
  std::wstring string;
  std::wstring prefix;
};

// The header or the footer: left, central and right text, colour and height in inches.
struct SPPBand {
  SPPBandItem items[3];
  unsigned int color = 0xC8C8C8;
  double height = 0.5;
  double relativeHeight = 0;
  void Reset();
};

// A length unit of the editor: its index in the unit table and metres per unit.
struct SUnitValue {
  int index = 3;
  double metresPerUnit = 0.0254;
};

struct SUnitRow {
  const wchar_t* name;
  double metresPerUnit;
};
// "m", "cm", "mm", "inch".
const SUnitRow* GetUnitTable();
inline constexpr int kUnitCount = 4;
// x given in the unit value's unit, in the unit of the table index; 0 for an index outside
// the table.
double ConvertFromUnit(const SUnitValue& unit, double x, int index);

class CPPLayout : public Config::CSerializableResource {
 public:
  CPPLayout();
  CPPLayout(const CPPLayout& other);
  CPPLayout& operator=(const CPPLayout& other);
  ~CPPLayout() override;

  // The file must be a control file (CControlFileModel); both include the page graphics.
  bool Load(Config::IResourceFile* file) override;
  bool Save(Config::IResourceFile* file) override;
  bool Read(CControlFileModel& file, bool skipPageGraphics);
  bool Write(CControlFileModel& file, bool skipPageGraphics) const;

  void ResetToDefaults();
  // The first difference of everything stored but the name and the printer type.
  bool Differs(const CPPLayout& other) const;

  // Grid.
  int GetRowCount() const { return static_cast<int>(m_rows.size()); }
  int GetCellsInRow(int row) const;
  double GetRowHeight(int row) const;
  int GetTotalCells() const;
  int CellIndex(int row, int column) const;
  bool CellPosition(int index, int* row, int* column) const;
  bool IsValidCell(int row, int column) const;
  std::vector<SPPRow>& Rows() { return m_rows; }
  const std::vector<SPPRow>& Rows() const { return m_rows; }
  void NormalizeRowHeights();

  // Page.
  void GetPagePixels(int* width, int* height) const;
  // 0 header, 1 footer, 2 the image area between them; 0 otherwise.
  double GetBandFraction(int band) const;
  void UpdatePrintableArea();
  void UpdatePrintableAreaAndAspect();

  bool IsTrueSizePrinting() const { return m_trueSize; }
  void SetTrueSizePrinting(bool on) { m_trueSize = on; }
  bool IsComparison() const { return m_comparison; }

  // Scouts.
  int GetScoutCount() const { return static_cast<int>(m_scouts.size()); }
  void AddScout(const SPPScoutDef& scout) { m_scouts.push_back(scout); }
  void ClearScouts() { m_scouts.clear(); }
  bool HasScouts() const { return !m_scouts.empty(); }
  bool HasUnusedScout() const { return CountUnusedScouts() > 0; }
  int CountUnusedScouts() const;
  int CountUsedScouts() const;
  bool CanAddScout() const;
  bool AddScoutForNextCell();
  void RemoveUnusedScouts();
  bool FindScoutForCell(int index, SPPScoutDef* out) const;
  void GetUsedScouts(std::vector<SPPScoutDef>& out) const;
  int ScoutCellIndex(int position) const;
  const std::vector<SPPScoutDef>& Scouts() const { return m_scouts; }

  CGraffityPageRelation& PageGraphics() { return m_pageGraphics; }
  const CGraffityPageRelation& PageGraphics() const { return m_pageGraphics; }
  // The page graphics become a copy of the given ones unless they are these.
  void TakePageGraphics(const CGraffityPageRelation& pageGraphics);

  // Server resources of type 7.
  bool LoadFromServer(const Config::SResourceId& id, const SServerZavazuInfo& scope,
                      const std::wstring& folder = L"");
  bool SaveToServer(const SServerZavazuInfo& scope);
  // False (and nothing added) when the list holds a layout of an equal identity.
  static bool AddUnique(CPPLayout* layout, std::vector<CPPLayout*>& list);
  static bool LoadAndAddUnique(const Config::SResourceId& id, std::vector<CPPLayout*>& list,
                               const SServerZavazuInfo& scope, const std::wstring& folder = L"");
  static bool LoadLayouts(const std::vector<Config::SResourceId>& ids,
                          std::vector<CPPLayout*>& list, const SServerZavazuInfo& scope,
                          const std::wstring& folder = L"");
  static bool LoadTemplateSetLayouts(const std::vector<Config::SResourceId>& sets,
                                     std::vector<CPPLayout*>& list,
                                     const SServerZavazuInfo& scope);

  // Members, inches and dots per inch.
  int printerType = 2;
  double paperWidth = 8.5, paperHeight = 11.0;
  double printableWidth = 8.5, printableHeight = 11.0;
  double marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
  double aspect = 11.0 / 8.5;
  int printerDpi = 75, fileDpi = 75;
  unsigned int imageBackground = 0x404040;
  SPPBand header, footer;
  SFontInfo orientationFont, contrastFont, numberFont, crossRefFont, defaultFont;
  int lineThickness = 3, crossRefThickness = 3;
  double printingDpiX = 300, printingDpiY = 300;  // set by printing; never stored
  int paperOrientation = 0;
  double fontFactor = 1.0;

 private:
  bool m_trueSize = false;
  bool m_comparison = true;
  std::vector<SPPRow> m_rows;
  std::vector<SPPScoutDef> m_scouts;
  CGraffityPageRelation m_pageGraphics;

  void ApplyDefaultScoutRule();
};

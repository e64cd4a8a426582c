// The page format command: the "Page Format" items and PAGEFORMAT_ keys set how many columns
// and rows of viewports a page shows; CYCLE_PAGE_FORMAT steps through the formats.
#pragma once

#include <cstdint>

#include "platform/ui/wnd.h"
#include "viewer/scene/command.h"

class CZor2Doc;
class CPageLayoutEvent;
class CZor2View;

struct SPageFormat {
  std::uint32_t id;
  const wchar_t* label;
  int columns;
  int rows;
};
// The formats in the order they are searched, and the cycle's order.
extern const SPageFormat kPageFormats[23];
extern const SPageFormat kPageFormatCycle[23];
inline constexpr std::uint32_t kCyclePageFormat = 36579;
inline constexpr std::uint32_t kPageFormat1x1 = 32800;

// The format of a command id; false (and 1 × 1) for an id outside the table.
bool PageFormatOf(std::uint32_t id, int& columns, int& rows);
// The id the cycle moves to from a format (32800 after the last and for a format not listed).
std::uint32_t NextPageFormat(int columns, int rows);

class CPageLayoutCmd : public CCommand {
  UI_DECLARE_DYNCREATE(CPageLayoutCmd)
  UI_DECLARE_MESSAGE_MAP()

 public:
  CPageLayoutCmd() = default;
  explicit CPageLayoutCmd(CZor2Doc* document) : m_document(document) {}

  std::uint32_t GetCommandID() override { return kPageFormat1x1; }
  // The view activates the command at its initial update: the document starts at 1 × 1.
  void ThreadProc() override;

  void OnPageFormat(plat::ui::win::UINT id);
  void OnUpdatePageFormat(plat::ui::CmdUI* item);
  void OnCyclePageFormat();

 private:
  CZor2Doc* m_document = nullptr;
};

// Hands a page-layout event to the document: through its application events, or by setting
// the document's format and handing the event to each of its image views.
void SendPageLayoutToDocument(CPageLayoutEvent& event, CZor2Doc* document);

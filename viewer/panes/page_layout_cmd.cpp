/*
 * Turns page format commands into a columns × rows setting on the document. A menu id is looked up
 * in a table, packed into a page-layout event and handed to the document, and the cycle command
 * picks the next id and then takes the same path. The item update reads the tiling back from the
 * document, so the check mark follows the document and not the last command.
 */
#include "viewer/panes/page_layout_cmd.h"

#include "viewer/layouts/app_events.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;

const SPageFormat kPageFormats[23] = {
    {32800, L"1x1", 1, 1}, {32802, L"2x1", 2, 1}, {32801, L"1x2", 1, 2}, {32803, L"2x2", 2, 2},
    {32804, L"2x3", 2, 3}, {32805, L"3x2", 3, 2}, {32806, L"3x3", 3, 3}, {32807, L"4x3", 4, 3},
    {32808, L"3x4", 3, 4}, {32809, L"4x4", 4, 4}, {32810, L"4x5", 4, 5}, {32811, L"5x4", 5, 4},
    {32812, L"4x6", 4, 6}, {32813, L"6x4", 6, 4}, {33184, L"3x1", 3, 1}, {33185, L"4x1", 4, 1},
    {33186, L"5x1", 5, 1}, {33187, L"2x4", 2, 4}, {33188, L"3x5", 3, 5}, {33189, L"5x5", 5, 5},
    {33190, L"5x6", 5, 6}, {33191, L"6x5", 6, 5}, {33192, L"6x6", 6, 6},
};

// The same 23 formats sorted by columns, then rows, which the ids do not follow: 2x4 (33187) comes
// between 2x3 (32804) and 3x1 (33184).
const SPageFormat kPageFormatCycle[23] = {
    {32800, L"1x1", 1, 1}, {32801, L"1x2", 1, 2}, {32802, L"2x1", 2, 1}, {32803, L"2x2", 2, 2},
    {32804, L"2x3", 2, 3}, {33187, L"2x4", 2, 4}, {33184, L"3x1", 3, 1}, {32805, L"3x2", 3, 2},
    {32806, L"3x3", 3, 3}, {32808, L"3x4", 3, 4}, {33188, L"3x5", 3, 5}, {33185, L"4x1", 4, 1},
    {32807, L"4x3", 4, 3}, {32809, L"4x4", 4, 4}, {32810, L"4x5", 4, 5}, {32812, L"4x6", 4, 6},
    {33186, L"5x1", 5, 1}, {32811, L"5x4", 5, 4}, {33189, L"5x5", 5, 5}, {33190, L"5x6", 5, 6},
    {32813, L"6x4", 6, 4}, {33191, L"6x5", 6, 5}, {33192, L"6x6", 6, 6},
};

bool PageFormatOf(std::uint32_t id, int& columns, int& rows) {
  for (const SPageFormat& f : kPageFormats) {
    if (f.id == id) {
      columns = f.columns;
      rows = f.rows;
      return true;
    }
  }
  // The outputs are written on failure too, so callers that ignore the result get 1 × 1.
  columns = rows = 1;
  return false;
}

std::uint32_t NextPageFormat(int columns, int rows) {
  constexpr int n = sizeof(kPageFormatCycle) / sizeof(kPageFormatCycle[0]);
  // Stops before the last entry, which has no successor: 6x6 drops out of the loop and wraps to
  // 1x1, as an unlisted tiling does.
  for (int i = 0; i + 1 < n; ++i)
    if (kPageFormatCycle[i].columns == columns && kPageFormatCycle[i].rows == rows)
      return kPageFormatCycle[i + 1].id;
  return kPageFormat1x1;
}

void SendPageLayoutToDocument(CPageLayoutEvent& event, CZor2Doc* document) {
  if (!document) return;
  // Asks the run-time type: a document that takes study events gets the event alone, and the
  // direct route below is skipped.
  if (dynamic_cast<IStudyDocumentEvents*>(static_cast<ui::Document*>(document))) {
    event.SendToDocument(nullptr, document);
    return;
  }
  // The format is set before the views get the event, so they can already read the new one from
  // the document.
  document->SetPageLayout(event.m_grid[0], event.m_grid[1]);
  for (ui::View* v : document->Views())
    if (auto* view = dynamic_cast<CZor2View*>(v)) view->DispatchEvent(nullptr, &event);
}

UI_IMPLEMENT_DYNCREATE(CPageLayoutCmd, CCommand)

const ui::MessageMap& CPageLayoutCmd::GetThisMessageMap() {
  // The ids form two blocks of 14 and 9, together the 23 table entries. A format with an id
  // outside them needs its own entries here for both the command and the update.
  static const auto map = ui::MessageMap::Of<CPageLayoutCmd, CCommand>({
      ui::OnCommandRange(32800, 32813, &CPageLayoutCmd::OnPageFormat),
      ui::OnCommandRange(33184, 33192, &CPageLayoutCmd::OnPageFormat),
      ui::OnUpdateCommandUIRange(32800, 32813, &CPageLayoutCmd::OnUpdatePageFormat),
      ui::OnUpdateCommandUIRange(33184, 33192, &CPageLayoutCmd::OnUpdatePageFormat),
      ui::OnCommand(kCyclePageFormat, &CPageLayoutCmd::OnCyclePageFormat),
  });
  return map;
}

void CPageLayoutCmd::ThreadProc() {
  CCommand::ThreadProc();
  if (m_document) m_document->SetPageLayout(1, 1);
}

void CPageLayoutCmd::OnPageFormat(ui::win::UINT id) {
  // A default-constructed command has no document, and its handlers then do nothing.
  if (!m_document) return;
  int columns = 1, rows = 1;
  PageFormatOf(id, columns, rows);
  CPageLayoutEvent event(columns, rows, -1, -1);
  SendPageLayoutToDocument(event, m_document);
}

void CPageLayoutCmd::OnCyclePageFormat() {
  if (!m_document) return;
  int columns = 1, rows = 1;
  m_document->GetTiling(columns, rows);
  // From 3 × 4 this passes 33188, the 3x5 format.
  OnPageFormat(NextPageFormat(columns, rows));
}

void CPageLayoutCmd::OnUpdatePageFormat(ui::CmdUI* item) {
  if (!m_document || !item) return;
  int columns = 0, rows = 0, current = 0, currentRows = 0;
  const bool listed = PageFormatOf(item->m_nID, columns, rows);
  m_document->GetTiling(current, currentRows);
  // The listed test matters at 1 × 1: an unknown id also yields 1 × 1 and would otherwise be
  // checked there.
  item->SetCheck(listed && current == columns && currentRows == rows ? 1 : 0);
  item->Enable(IsActive() ? ui::win::TRUE : ui::win::FALSE);
}

/*
 * Translates a print page's breaks, scouts, graphics and layout to and from the attributes of a
 * key object document. Breaks and scouts travel as comma-separated text, graphics and layout as
 * control files stored in binary attributes. Writing adds to the document one item per graphic,
 * while reading empties the page's maps and graphics before refilling them. Film break values are
 * not stored but derived again from the key order.
 */
#include "viewer/keyimages/print_page_note.h"

#include <cwchar>
#include <vector>

#include "platform/base/format.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/config_file_loader.h"

namespace {

// Empty pieces are kept: "3,,7" gives "3", "" and "7", and an empty text gives one empty token.
std::vector<std::wstring> Tokens(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find(L',', start);
    out.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return out;
}

// A whole decimal integer in int range.
bool WholeInt(const std::wstring& token, int* value) {
  if (token.empty()) return false;
  wchar_t* end = nullptr;
  // wcstoll reports overflow through errno but never resets it, so an earlier error would
  // otherwise reject a good number.
  errno = 0;
  const long long v = std::wcstoll(token.c_str(), &end, 10);
  // A character left over after the digits, as in "12a", rejects the token; value is then left
  // unchanged.
  if (*end || errno || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// Removes the last character without looking at it, so a non-empty text must end in the separator.
std::wstring DropLastComma(std::wstring text) {
  if (!text.empty()) text.pop_back();
  return text;
}

constexpr const wchar_t* kCreator = L"Tarvix_Yq";

}  // namespace

std::wstring WriteBreakText(const std::map<int, int>& map) {
  std::wstring text;
  // Just the keys are written: {3:0, 7:1} becomes "3,7", and the values are lost.
  for (const auto& [key, value] : map) text += plat::Format(L"%d,", key);
  return DropLastComma(text);
}

std::wstring WriteScoutText(const std::map<int, int>& map) {
  std::wstring text;
  for (const auto& [key, value] : map) text += plat::Format(L"%d(%d),", key, value);
  return DropLastComma(text);
}

void ReadBreakText(const std::wstring& text, std::map<int, int>& map) {
  map.clear();
  if (text.empty()) return;
  for (const std::wstring& token : Tokens(text)) {
    int key = 0;
    if (WholeInt(token, &key)) map.emplace(key, 0);
  }
}

void ReadFilmBreakText(const std::wstring& text, std::map<int, int>& map) {
  ReadBreakText(text, map);
  // Counted after repeated keys have merged and unreadable tokens were dropped, so "5,5,9" passes
  // with two entries.
  if (map.size() % 2 != 0)
    throw CRuntimeException(11, L"size of break pair collection=%s is not even=%d", L"KIN Module",
                            static_cast<int>(map.size()));
  int value = 0;
  for (auto& [key, v] : map) {
    // Values follow the sorted keys, not the text: "30,10,20,40" gives 10:0, 20:1, 30:0, 40:1.
    v = value;
    value = 1 - value;
  }
}

void ReadScoutText(const std::wstring& text, std::map<int, int>& map) {
  map.clear();
  if (text.empty()) return;
  for (const std::wstring& token : Tokens(text)) {
    int key = 0, value = 0;
    if (std::swscanf(token.c_str(), L"%d(%d)", &key, &value) == 2) map.emplace(key, value);
  }
}

int PrintPageCountAfterRead(bool hasCells, int highestIndex, int cellsPerPage) {
  const long long n = cellsPerPage <= 0 ? 1 : cellsPerPage;
  if (!hasCells) return 0;
  // Rounds up, with the index counted from zero: index 11 on pages of 6 gives 17 / 6 = 2 pages,
  // index 12 gives 18 / 6 = 3. The 64-bit sum cannot overflow for int arguments.
  return static_cast<int>((static_cast<long long>(highestIndex) + 1 + n - 1) / n);
}

void WritePrintPageAttributes(IKeyObjectPrintPage& page, SKeyImageNoteModule& document) {
  document.pageBreaks.Set(WriteBreakText(page.PageBreaks()));
  document.filmBreaks.Set(WriteBreakText(page.FilmBreaks()));
  document.scouts.Set(WriteScoutText(page.Scouts()));
  int number = 0;
  for (const auto& [key, list] : page.PageGraphics().Map())
    for (const CGraffity& graphic : list) {
      auto item = std::make_unique<SOwnedGraffityModule>();
      item->privateCreator.Set(kCreator);
      // Numbering starts at 1 and runs on across all images of the page instead of restarting for
      // each key.
      item->number.Set(++number);
      item->seriesUid.Set(key.sequenceId);
      item->sopInstanceUid.Set(key.imageId);
      // A temporary relation holding a single graphic makes Save produce a record for that graphic
      // alone.
      CGraffityPageRelation one;
      one.GetList(key).push_back(graphic);
      CBasicConfigFileLoader text;
      one.Save(text);
      item->record.StoreControlFileInBinary(&text);
      document.ownedGraphics.AddItem(item.release());
    }
}

bool WritePrintPageLayout(IKeyObjectPrintPage& page, SKeyImageNoteModule& document) {
  CConfigFileLoader loader;
  // The layout is saved to a local loader first, so a failure returns before the document is
  // changed.
  if (!page.SaveLayout(loader)) return false;
  return document.layout.layout.StoreControlFileInBinary(&loader);
}

void ReadPrintPageAttributes(IKeyObjectPrintPage& page, SKeyImageNoteModule& document) {
  ReadBreakText(document.pageBreaks.Value(), page.PageBreaks());
  // An odd number of film breaks throws here, after the page breaks were replaced but before
  // scouts, graphics and layout are read.
  ReadFilmBreakText(document.filmBreaks.Value(), page.FilmBreaks());
  ReadScoutText(document.scouts.Value(), page.Scouts());
  ReadPrintPageGraphics(page, document);
  // Without a stored layout the page keeps the one it has.
  if (document.layout.layout.IsNull()) return;
  if (std::unique_ptr<CControlFileModel> file = document.layout.layout.CreateControlFile())
    page.LoadLayout(*file);
}

void ReadPrintPageGraphics(IKeyObjectPrintPage& page, SKeyImageNoteModule& document) {
  page.PageGraphics().Clear();
  for (std::size_t i = 0; i < document.ownedGraphics.GetItemCount(); ++i) {
    SOwnedGraffityModule* item = document.ownedGraphics.GetItem(i);
    std::unique_ptr<CControlFileModel> file = item->record.CreateControlFile();
    if (!file) continue;
    CGraffityPageRelation one;
    // An item whose record is absent or fails to load is skipped, and the remaining graphics are
    // still merged.
    if (!one.Load(*file)) continue;
    page.PageGraphics().MergeFrom(one);
  }
}

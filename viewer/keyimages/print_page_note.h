// What a print page adds to the Key Object Selection documents it is stored in: the text
// forms of its page breaks, film breaks and scouts, its graphics as owned graphic items, its
// layout as a control-file text, and the page count after reading. The print page answers the
// narrow face IKeyObjectPrintPage; the key image's writer and reader call it when given one.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "viewer/keyimages/key_image_note.h"
#include "viewer/model/graffity.h"

class CControlFileModel;

// Keys in ascending order as "%d," with the last comma removed; empty for an empty map.
std::wstring WriteBreakText(const std::map<int, int>& map);
// Every entry as "%d(%d)," with the last comma removed.
std::wstring WriteScoutText(const std::map<int, int>& map);
// Cut at ","; whole decimal integers become keys with the value 0 (a repeated key keeps its
// first value); other tokens are skipped. The map is emptied first.
void ReadBreakText(const std::wstring& text, std::map<int, int>& map);
// As ReadBreakText; the entries must be even in number and get the values 0, 1, 0, 1 … in key
// order. An odd number throws CRuntimeException code 11.
void ReadFilmBreakText(const std::wstring& text, std::map<int, int>& map);
// Tokens of the form "%d(%d)" become key and value; others are skipped.
void ReadScoutText(const std::wstring& text, std::map<int, int>& map);

// The page count of cells up to the highest index h on pages of n cells (0 taken as 1):
// (h + 1 + n - 1) / n, and 0 without cells.
int PrintPageCountAfterRead(bool hasCells, int highestIndex, int cellsPerPage);

// What the documents ask of a print page.
class IKeyObjectPrintPage {
 public:
  virtual ~IKeyObjectPrintPage() = default;
  virtual std::map<int, int>& PageBreaks() = 0;
  virtual std::map<int, int>& FilmBreaks() = 0;
  virtual std::map<int, int>& Scouts() = 0;
  virtual CGraffityPageRelation& PageGraphics() = 0;
  // The layout saved into a control file of the load-control settings; false when it fails.
  virtual bool SaveLayout(CControlFileModel& file) = 0;
  virtual bool LoadLayout(CControlFileModel& file) = 0;
  virtual int CellsPerPage() = 0;
  // The study is loaded (the page count follows the cells), else the layout initialises.
  virtual bool IsStudyLoaded() = 0;
  virtual void InitLayout() = 0;
  // Told each (image UID, cell number) of the documents, under the page's own lock.
  virtual void AddReferencedImage(const std::wstring& imageUid, int cellNumber) = 0;
  virtual void SetLoadedFromDicom() = 0;
};

// The page's private attributes of every document: breaks, film breaks, scouts, graphics.
void WritePrintPageAttributes(IKeyObjectPrintPage& page, SKeyImageNoteModule& document);
// The layout into (0075,10CF); false (and the attribute unset) when the layout cannot be saved.
bool WritePrintPageLayout(IKeyObjectPrintPage& page, SKeyImageNoteModule& document);
// Reading the first document: breaks, scouts and the layout.
void ReadPrintPageAttributes(IKeyObjectPrintPage& page, SKeyImageNoteModule& document);
// Every document: the page graphics become this document's owned graphics.
void ReadPrintPageGraphics(IKeyObjectPrintPage& page, SKeyImageNoteModule& document);

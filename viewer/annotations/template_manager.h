// The process-wide annotation template manager: the list of stored templates (refreshed on a
// worker thread at start-up and after every save), stored templates loaded on demand and
// cached, saving and deleting, and the built-in templates (off, default, MR, document, MPR,
// key-image series).
//
// Every operation first waits for the refreshed event (manual reset, signalled at the end of
// every refresh, on every path). One lock guards the list, the loaded flag and the cache; the
// store's requests run outside it and their result is swapped in, so no wait on the lock
// lasts longer than a copy.
#pragma once

#include <string>
#include <vector>

#include "viewer/annotations/annotation_template.h"

class CAnnotationTemplateManager {
 public:
  // Resets the refreshed event and starts "CAnnotationTemplateManager::_AsyncRefreshThread".
  static void AsyncRefresh();
  // Lists the stored templates of type 28 ("Name,Modality,ProfileType", every scope) and
  // signals the refreshed event; a failed listing leaves the list empty.
  static void Refresh();

  // The listed templates plus the off entry (the last index).
  static int GetCount();
  static std::wstring GetName(int index);
  static std::wstring GetModalities(int index);
  static bool Exists(const std::wstring& name);
  static std::wstring GetTemplateNameForModality(int modalityCode);
  static CAnnotationTemplateRef GetTemplateForModality(int modalityCode);
  static CAnnotationTemplateRef GetTemplate(const std::wstring& name);
  static bool LoadTemplate(CAnnotationTemplate* templ);
  static bool SaveTemplate(CAnnotationTemplate* templ);
  static bool DeleteTemplate(const std::wstring& name);
  static std::wstring GetNextTemplateName(const std::wstring& current, int modalityCode);

  static CAnnotationTemplateRef GetDefaultTemplate(int modalityCode);
  static CAnnotationTemplateRef GetDocumentTemplate();
  static CAnnotationTemplateRef GetKeyImageSeriesTemplate();
  // Plane kinds 0 to 3; none for others.
  static CAnnotationTemplateRef GetMprTemplate(int planeKind);
  static CAnnotationTemplateRef GetOffTemplate();

  // Waits at most the time for the refreshed event (tests and diagnostics); true when set.
  static bool WaitRefreshed(unsigned long milliseconds);

 private:
  static int _AsyncRefreshThread(void* unused);
};

// The name of the document series' template.
inline constexpr const wchar_t* kDocumentTemplateName = L"doc_ann_template";

// What the image viewport knows of its image when it applies a template to its pane.
struct SImageTemplateChoice {
  bool hasImageInformation = true;
  // A key-image or screenshot capture shown in a print-page view.
  bool captureInPrintView = false;
  // The series' first image: its series description and image type values.
  bool seriesHasImages = true;
  std::wstring firstSeriesDescription;
  std::vector<std::wstring> firstImageType;
  bool printPageView = false;
  bool keyImageGroupView = false;
  // The template named in the series' display state (empty: none).
  std::wstring seriesTemplateName;
  int modalityCode = 0;
};

// The template for the image: none when the pane keeps its template (keep is set), the
// key-image series template, the series' template when it applies to the modality, else the
// first listed template for the modality (none when there is none).
CAnnotationTemplateRef ChooseImageTemplate(const SImageTemplateChoice& choice, bool& keep);
// The template name a series' display state gets when its study loads: "doc_ann_template" for a
// document series, else the first listed template of the modality (empty: left unset).
std::wstring TemplateNameForSeries(int modalityCode, bool documentSeries);

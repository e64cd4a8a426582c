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

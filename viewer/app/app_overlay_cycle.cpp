/*
 * Supplies the overlay cycle command of a view and the check of study rights. The command finds
 * the view's active image each time it runs or is asked whether it is disabled, and its target
 * turns that image index into the key under which the overlay registry is queried. The rights
 * check walks from view to document to study and refuses when a link is missing.
 */
#include "viewer/app/app_key_services.h"

#include <algorithm>
#include <string>

#include "platform/ui/window.h"
#include "viewer/commands/image_view_cmds.h"
#include "viewer/commands/overlay_commands.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/overlay_settings.h"
#include "viewer/model/slice.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"
#include "viewer/series/envelope_views.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace {

bool LiveView(CZor2View* view) {
  return view && CZor2View::IsLiveView(view) && plat::ui::IsWindow(view->m_hWnd);
}

// The overlay registry of the images of a view's document: the overlays of an image are
// registered under its study's key (the study number, else the slice's study).
class CViewOverlayTarget final : public IOverlayCycleTarget {
 public:
  explicit CViewOverlayTarget(CZor2Doc* document) : m_document(document) {}
  // An empty key means that there is no such image, that it has no envelope, or that neither
  // source names a study.
  std::wstring SeriesKeyAt(int imageIndex) override {
    auto* image = m_document ? dynamic_cast<CEnvelopeViewImage*>(m_document->GetImage(imageIndex)) : nullptr;
    CImageEnvelope* envelope = image ? image->GetEnvelope() : nullptr;
    if (!envelope) return {};
    std::wstring key = envelope->GetStudy() ? envelope->GetStudy()->GetStudyIdNumber() : std::wstring();
    // The slice is asked only when the study is absent or its number is empty.
    if (key.empty())
      if (const CSlice* slice = image->GetModelSlice()) key = slice->GetStudyId();
    return key;
  }
  int HighestOverlayIndex(const std::wstring& key) override { return OverlayRegistry::GetMaxIndex(key); }
  bool ExecuteOverlayCommand(const std::wstring& key, std::uint32_t id) override {
    return ::ExecuteOverlayCommand(key, id);
  }
  void RepaintOverlaySeries(const std::wstring&) override {
    // The key is ignored: the views of this one document are refreshed whatever series is named.
    if (m_document) m_document->RefreshViews();
  }

 private:
  CZor2Doc* m_document;
};

// The overlay cycle of the view's active image.
struct SOverlayTargetHolder {
  CViewOverlayTarget target;
};
// The holder comes first among the bases so that target is built before its address goes to
// COverlayCycleCmd.
class CViewOverlayCycleCmd final : private SOverlayTargetHolder, public COverlayCycleCmd {
 public:
  CViewOverlayCycleCmd(CZor2View* view, CZor2Doc* document)
      : SOverlayTargetHolder{CViewOverlayTarget(document)}, COverlayCycleCmd(&target), m_view(view) {}
  void ThreadProc() override { Execute(ActiveIndex()); }
  bool IsDisabled() override { return IsDisabledAt(ActiveIndex()); }

 private:
  // A dead view or a negative index, meaning no active image, falls back to image 0.
  int ActiveIndex() { return LiveView(m_view) ? std::max(0, m_view->GetActiveImageIndex()) : 0; }
  CZor2View* m_view;
};

}  // namespace

bool StudyHasRight(CZor2View* view, const std::wstring& right) {
  // The replacement may be null as well, so the live test has to follow it.
  if (!view) view = CZor2View::GetFocusedView();
  if (!LiveView(view)) return false;
  CZor2Doc* doc = view->GetZor2Doc();
  IViewStudy* study = doc ? doc->GetStudyEnvelope() : nullptr;
  CStudyEnvelope* envelope = study ? study->GetModelStudy() : nullptr;
  return envelope && envelope->GetPermissions().Contains(right);
}

CCommand* NewOverlayCycleCommand(CZor2View* view, CZor2Doc* document) {
  return new CViewOverlayCycleCmd(view, document);
}

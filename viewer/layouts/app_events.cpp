/*
 * Delivers application events synchronously to study documents and turns palette events into
 * requests on a series or slice. A single send casts its document to IStudyDocumentEvents and
 * calls the handler; Broadcast does so for the open documents and then for the targets registered
 * through SetBroadcastTargets, a global pointer that is not owned here. Handlers run inside the
 * send, so the set of open documents can change while a broadcast is under way. The palette
 * methods share MakeRequest, which decides whether the event carries a request at all.
 */
#include "viewer/layouts/app_events.h"

#include <cmath>

#include "viewer/imaging/filter_list.h"

using plat::ui::Document;
using plat::ui::Object;

namespace {

IBroadcastTargets* g_broadcastTargets = nullptr;

std::vector<Document*> OpenDocuments() {
  std::vector<Document*> docs;
  plat::ui::App* app = plat::ui::GetApp();
  if (!app || !app->m_pDocManager) return docs;
  for (plat::ui::DocTemplate* tmpl : app->m_pDocManager->Templates()) {
    plat::ui::POSITION pos = tmpl->GetFirstDocPosition();
    while (pos) docs.push_back(tmpl->GetNextDoc(pos));
  }
  return docs;
}

// Compares addresses without touching the document, so a pointer to a document closed in the
// meantime may be passed.
bool IsOpen(const Document* doc) {
  for (Document* open : OpenDocuments())
    if (open == doc) return true;
  return false;
}

// A null study switches the filter off; otherwise only documents showing exactly that study get
// the event.
void Deliver(CBaseMsg* event, Object* sender, Document* doc, CStudyEnvelope* study) {
  auto* target = dynamic_cast<IStudyDocumentEvents*>(doc);
  if (!target) return;
  if (study && target->GetEventStudy() != study) return;
  target->OnAppMessage(sender, 0, event);
}

}  // namespace

void SetBroadcastTargets(IBroadcastTargets* targets) {
  g_broadcastTargets = targets;
}

void CBaseMsg::SendToDocument(Object* sender, Document* document) {
  if (auto* target = dynamic_cast<IStudyDocumentEvents*>(document))
    target->OnAppMessage(sender, 0, this);
}

void CBaseMsg::SendToFirstDocument(Object* sender) {
  plat::ui::App* app = plat::ui::GetApp();
  if (!app || !app->m_pDocManager || app->m_pDocManager->Templates().empty()) return;
  // Only the first template is asked: if it has no document, nothing is sent, even when a later
  // template has one.
  plat::ui::DocTemplate* first = app->m_pDocManager->Templates().front();
  plat::ui::POSITION pos = first->GetFirstDocPosition();
  if (pos) SendToDocument(sender, first->GetNextDoc(pos));
}

void CBaseMsg::SendToView(plat::ui::View* view) {
  if (view) SendToDocument(view, view->GetDocument());
}

// A receiver may close documents (a deleted source series closes frames): the documents are
// taken as a snapshot and each is looked up among the open ones before it is reached.
void CBaseMsg::Broadcast(Object* sender, CStudyEnvelope* study) {
  for (Document* doc : OpenDocuments())
    if (IsOpen(doc)) Deliver(this, sender, doc, study);

  if (!g_broadcastTargets) return;
  if (Document* prior = g_broadcastTargets->GetPriorSeriesDocument())
    if (IsOpen(prior)) SendToDocument(sender, prior);

  if (!g_broadcastTargets->RunsStudyContainers()) return;
  for (const auto& container : g_broadcastTargets->GetStudyContainerWindows()) {
    for (plat::ui::Hwnd hwnd : container) {
      if (!plat::ui::IsWindow(hwnd)) continue;
      auto* frame = dynamic_cast<plat::ui::FrameWnd*>(plat::ui::Window::FromHandlePermanent(hwnd));
      if (!frame) continue;
      Document* doc = frame->GetActiveDocument();
      if (doc && IsOpen(doc)) Deliver(this, sender, doc, study);
    }
  }
}

// The destructor deletes the list m_filters points to at that time if m_ownsList is set, so code
// that swaps the pointer must settle the flag and the first list too.
CFiltersEvent::CFiltersEvent() : m_filters(new CFilterList) {
  m_ownsList = m_filters != nullptr;
}

CFiltersEvent::~CFiltersEvent() {
  if (m_ownsList) delete m_filters;
}

CZoomEvent& CZoomEvent::operator=(const CZoomEvent& other) {
  m_mode = other.m_mode;
  m_factor = other.m_factor;
  m_percentH = other.m_percentH;
  m_percentV = other.m_percentV;
  m_second = other.m_second;
  return *this;
}

bool CZoomEvent::Differs(const CZoomEvent& other) const {
  // A NaN compares unequal to everything, itself included.
  return m_mode != other.m_mode || !(m_factor == other.m_factor) ||
         !(m_second == other.m_second) || m_percentH != other.m_percentH ||
         m_percentV != other.m_percentV;
}

bool CPaletteEvent::MakeRequest(SPaletteRequest* request, bool forSlice) const {
  // Kinds 0 and 1 swap their numbers on the way to the request mode. Kind 0 with values {400, 40,
  // 5} gives mode 1, first 400, second 40 and third 5, or third 0 for a slice. When false is
  // returned the request is left untouched.
  static const int kModes[4] = {1, 0, 2, 3};
  if (m_kind < 0 || m_kind > 3 || m_values[0] == 0) return false;
  request->mode = kModes[m_kind];
  request->second = m_values[1];
  request->first = m_values[0];
  request->third = forSlice ? 0 : m_values[2];
  return true;
}

void CPaletteEvent::ApplyToSequence(CSequence* series, bool flag) {
  SPaletteRequest request;
  if (!series || !MakeRequest(&request, false)) return;
  // The request goes to the series before the loop, so the slices are refreshed with it already
  // made; indexes without an image or slice are passed over.
  series->RequestPalette(request, flag);
  for (int i = 0; i < series->GetImageCount(); ++i)
    if (series->HasImage(i))
      if (void* slice = series->GetSliceAt(i)) series->RefreshSlice(slice);
}

void CPaletteEvent::ApplyToFusionSequence(CSequence* series) {
  SPaletteRequest request;
  if (!series || !MakeRequest(&request, false)) return;
  series->RequestFusionPalette(request);
  for (int i = 0; i < series->GetImageCount(); ++i)
    if (series->HasImage(i))
      if (void* slice = series->GetSliceAt(i)) series->RefreshSlice(slice);
}

void CPaletteEvent::ApplyToSlice(IPaletteSlice* slice) {
  SPaletteRequest request;
  if (!slice || !MakeRequest(&request, true)) return;
  slice->RequestPalette(request);
  slice->RefreshInOwnerRenderer();
}

/*
 * Edits an automatic window/level preset through a working copy: SetPreset fills the copy and the
 * controls, and the control handlers write a change into the copy and on into the preset at once.
 * Learn derives alpha and beta from sample images and puts them into the fields. Test swaps the
 * palettes of the series for one built from the copy, and ReleaseTest has to follow to bring them
 * back. The region of interest goes out to the images as broadcast events, and SetRoi takes in a
 * region that comes back.
 */
#include "viewer/editors/gl_auto_page.h"

#include "platform/ui/controls/controls.h"
#include "platform/ui/window.h"
#include "viewer/editors/filter_editors.h"
#include "viewer/editors/wait_cursor.h"
#include "viewer/model/palette.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = gl_auto_page;

namespace {

// Caption of the Test button while a test runs; kTestText replaces it when the test ends.
constexpr unsigned kRestoreText = editor_text::kRestore;
constexpr unsigned kTestText = 47330;

}  // namespace

UI_IMPLEMENT_DYNAMIC(CGLEditAuto, CTransDialogEx)

const ui::MessageMap& CGLEditAuto::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CGLEditAuto, CTransDialogEx>({
      ui::OnControl(win::BN_CLICKED, ids::kAllInSeries, &CGLEditAuto::OnAllInSeries),
      ui::OnControl(win::BN_CLICKED, ids::kVisible, &CGLEditAuto::OnVisible),
      ui::OnControl(win::BN_CLICKED, ids::kSelected, &CGLEditAuto::OnSelected),
      ui::OnControl(win::BN_CLICKED, ids::kLearn, &CGLEditAuto::OnLearn),
      ui::OnControl(win::BN_CLICKED, ids::kTest, &CGLEditAuto::OnTest),
      ui::On(win::WM_DESTROY, &CGLEditAuto::OnDestroyPage),
      ui::On(win::WM_SHOWWINDOW, &CGLEditAuto::OnShowWindow),
      ui::OnControl(win::BN_CLICKED, ids::kFullImage, &CGLEditAuto::OnFullImageRoi),
      ui::OnControl(win::BN_CLICKED, ids::kPixelRange, &CGLEditAuto::OnPixelRange),
      ui::OnControl(win::BN_CLICKED, ids::kCollective, &CGLEditAuto::OnCollective),
      ui::OnControl(win::BN_CLICKED, ids::kResetRoi, &CGLEditAuto::OnResetRoi),
      ui::OnControl(win::EN_CHANGE, ids::kAlfa, &CGLEditAuto::OnAlfaChanged),
      ui::OnControl(win::EN_CHANGE, ids::kBeta, &CGLEditAuto::OnBetaChanged),
  });
  return map;
}

CGLEditAuto::CGLEditAuto(IGLLearningView* view)
    : CTransDialogEx(ids::kTemplate, nullptr), m_view(view) {
  EnsureEditorResources();
}

CGLEditAuto::~CGLEditAuto() = default;

// A null preset leaves the working copy with its former values and shows those. Before the window
// exists LoadControls does nothing, and OnInitDialog fills the controls later from the same copy.
void CGLEditAuto::SetPreset(SPalette* preset) {
  m_preset = preset;
  if (preset) m_working.LoadFromPreset(*preset);
  LoadControls();
  m_saved = true;
}

// An edit reaches the preset object immediately, not just on saving; m_saved records whether that
// object has been edited since it was shown or last marked saved.
void CGLEditAuto::StorePreset(bool edited) {
  if (m_preset) m_working.StoreToPreset(*m_preset);
  m_saved = !edited;
}

// Regions that arrive while OnShowWindow is broadcasting are dropped; otherwise merely showing the
// page could mark an untouched preset as edited.
void CGLEditAuto::SetRoi(double top, double bottom, double left, double right) {
  if (m_sendingRoi) return;
  m_working.roiTop = top;
  m_working.roiBottom = bottom;
  m_working.roiLeft = left;
  m_working.roiRight = right;
  StorePreset(true);
}

win::BOOL CGLEditAuto::OnInitDialog() {
  CTransDialogEx::OnInitDialog();
  LoadControls();
  return win::TRUE;
}

bool CGLEditAuto::Checked(int id) const {
  return ui::IsDlgButtonChecked(m_hWnd, id) == win::BST_CHECKED;
}

void CGLEditAuto::Enable(int id, bool enable) {
  if (ui::Window* control = GetDlgItem(id)) control->EnableWindow(enable ? win::TRUE : win::FALSE);
}

void CGLEditAuto::LoadControls() {
  if (!m_hWnd) return;
  // A running test ends before the fields change, so the images do not keep a palette built from
  // the previous values.
  if (m_testing) ReleaseTest();
  // Setting the text of an edit control sends EN_CHANGE, whose handler could otherwise store the
  // displayed text as a user's edit.
  m_loading = true;
  ui::SetDlgItemText(m_hWnd, ids::kAlfa, FormatDecimal2(m_working.alpha).c_str());
  ui::SetDlgItemText(m_hWnd, ids::kBeta, FormatDecimal2(m_working.beta).c_str());
  ui::SetDlgItemText(m_hWnd, ids::kName, m_working.name.c_str());
  m_imagesSelected = m_view && m_view->HasSelectedImages();
  m_singleImage = !m_view || m_view->GetSeriesImageCount() < 2;
  ui::CheckRadioButton(m_hWnd, ids::kAllInSeries, ids::kSelected, ids::kVisible);
  // An automaticScope of 2 means collective normalisation; OnCollective writes 1 when the box is
  // cleared.
  m_collective = m_working.automaticScope == 2;
  ui::CheckDlgButton(m_hWnd, ids::kCollective, m_collective ? win::BST_CHECKED : win::BST_UNCHECKED);
  ui::CheckDlgButton(m_hWnd, ids::kPixelRange,
                     m_working.pixelRange ? win::BST_CHECKED : win::BST_UNCHECKED);
  m_loading = false;
  UpdateEnabling();
}

// Reads m_testing and the pixel range box, so it has to run after either changes. During a test
// the fields and scope buttons are locked, while Test stays enabled so that it can be released.
// With pixel range checked, alpha, beta, collective and Learn are disabled.
void CGLEditAuto::UpdateEnabling() {
  const bool hasView = m_view != nullptr;
  const bool pixelRange = Checked(ids::kPixelRange);
  Enable(ids::kAllInSeries, !m_testing && hasView);
  Enable(ids::kVisible, !m_testing && hasView);
  Enable(ids::kSelected, !m_testing && hasView && m_imagesSelected);
  Enable(ids::kAlfa, !m_testing && !pixelRange);
  Enable(ids::kBeta, !m_testing && !pixelRange);
  Enable(ids::kCollective, !m_testing && !m_singleImage && !pixelRange);
  Enable(ids::kPixelRange, !m_testing);
  Enable(ids::kResetRoi, !m_testing && hasView);
  Enable(ids::kTest, hasView);
  Enable(ids::kLearn, !pixelRange);
}

void CGLEditAuto::OnLearningScope(int scope) {
  m_learningScope = scope;
  ShowRoi();
  StorePreset(true);
}

void CGLEditAuto::OnAlfaChanged() {
  if (m_loading) return;
  const double alpha = AlphaFromField(ui::GetDlgItemText(m_hWnd, ids::kAlfa));
  // A change notice that leaves the parsed value as it was does not mark the preset edited.
  if (alpha == m_working.alpha) return;
  m_working.alpha = alpha;
  StorePreset(true);
}

void CGLEditAuto::OnBetaChanged() {
  if (m_loading) return;
  const double beta = BetaFromField(ui::GetDlgItemText(m_hWnd, ids::kBeta));
  if (beta == m_working.beta) return;
  m_working.beta = beta;
  StorePreset(true);
}

void CGLEditAuto::OnPixelRange() {
  m_working.pixelRange = Checked(ids::kPixelRange);
  StorePreset(true);
  UpdateEnabling();
}

void CGLEditAuto::OnCollective() {
  m_collective = Checked(ids::kCollective);
  m_working.automaticScope = m_collective ? 2 : 1;
  StorePreset(true);
}

// The region becomes the middle half in both directions, as fractions of the image: on a 512 by
// 512 image 128 to 384 each way, a quarter of the area.
void CGLEditAuto::OnResetRoi() {
  m_working.roiLeft = 0.25;
  m_working.roiRight = 0.75;
  m_working.roiTop = 0.25;
  m_working.roiBottom = 0.75;
  ShowRoi();
  StorePreset(true);
}

void CGLEditAuto::OnLearn() {
  if (!m_view) return;
  const std::vector<SLearnSample> samples = m_view->GetSamples(
      m_learningScope, m_working.roiLeft, m_working.roiRight, m_working.roiTop, m_working.roiBottom);
  if (samples.empty()) return;
  // Learning works on local copies, so a failure leaves the working values and the fields
  // untouched.
  double alpha = m_working.alpha, beta = m_working.beta;
  bool learned = false;
  if (m_collective) {
    int width = 0, height = 0;
    SPixelRect rect;
    // Without an image size or a usable rectangle, null is passed below and the series window
    // covers the whole images.
    const bool hasRect = m_view->GetFirstImageSize(width, height) &&
                         CollectiveRoi(m_working.roiLeft, m_working.roiRight, m_working.roiTop,
                                       m_working.roiBottom, width, height, rect);
    double low = 0, high = 0;
    learned = m_view->GetSeriesAutoWindow(hasRect ? &rect : nullptr, low, high) &&
              LearnCollective(samples, low, high, alpha, beta);
  } else {
    learned = LearnImageByImage(samples, alpha, beta);
  }
  // Zero-width automatic windows: beta would not be finite, nothing changes.
  if (!learned) return;
  // The change handlers store the values as written.
  ui::SetDlgItemText(m_hWnd, ids::kAlfa, FormatDecimal2(alpha).c_str());
  ui::SetDlgItemText(m_hWnd, ids::kBeta, FormatDecimal2(beta).c_str());
  // The change handlers return early when a learned value equals the old one, so the page is
  // marked edited here in either case.
  StorePreset(true);
}

void CGLEditAuto::OnTest() {
  if (!m_view || m_view->GetSeriesImageCount() < 1) {
    ui::CheckDlgButton(m_hWnd, ids::kTest, win::BST_UNCHECKED);
    return;
  }
  // The button has already toggled when the click arrives, so its check state tells whether to
  // start or end the test.
  const bool pressed = Checked(ids::kTest);
  if (!pressed) {
    ReleaseTest();
    return;
  }
  const CWaitCursorScope wait;
  m_testing = true;
  UpdateEnabling();
  ui::SetDlgItemText(m_hWnd, ids::kTest, EditorText(kRestoreText).c_str());
  m_working.alpha = AlphaFromField(ui::GetDlgItemText(m_hWnd, ids::kAlfa));
  m_working.beta = BetaFromField(ui::GetDlgItemText(m_hWnd, ids::kBeta));
  for (double& value : m_working.trim) value = 0.05;
  // Has to be taken before the test palette is applied, because ReleaseTest restores from this
  // list.
  m_savedPalettes = m_view->GetDisplayPalettes();
  SPalette test(0, 255);
  test.SetManual();
  test.SetWindow(0, 255);
  test.automaticKind = m_working.automaticScope;
  test.roiLeft = m_working.roiLeft;
  test.roiRight = m_working.roiRight;
  test.roiTop = m_working.roiTop;
  test.roiBottom = m_working.roiBottom;
  for (int i = 0; i < 4; ++i) test.trim.values[i] = m_working.trim[i];
  test.tuneExpand = m_working.beta;
  test.tuneShift = m_working.alpha;
  m_view->ApplyPaletteToDocument(test);
  m_view->RefreshDocument();
}

// Also runs when the page is hidden, destroyed or refilled. Palettes go back by position, so they
// are restored only if the series has as many images as were saved: with 10 saved and 12 images
// now, none is restored and the list is dropped.
void CGLEditAuto::ReleaseTest() {
  const CWaitCursorScope wait;
  m_testing = false;
  if (m_hWnd) {
    ui::CheckDlgButton(m_hWnd, ids::kTest, win::BST_UNCHECKED);
    ui::SetDlgItemText(m_hWnd, ids::kTest, EditorText(kTestText).c_str());
    UpdateEnabling();
  }
  if (m_view) {
    if (m_view->GetSeriesImageCount() == static_cast<int>(m_savedPalettes.size()))
      m_view->RestorePalettes(m_savedPalettes);
    m_view->RefreshDocument();
  }
  m_savedPalettes.clear();
}

// WM_DESTROY reaches a window before its children are destroyed, so the fields can still be read
// here. The values stay in the working copy and are not written to the preset.
void CGLEditAuto::OnDestroyPage() {
  // The working copy keeps what the fields hold; a running test gives the palettes back.
  m_working.name = ui::GetDlgItemText(m_hWnd, ids::kName);
  m_working.alpha = AlphaFromField(ui::GetDlgItemText(m_hWnd, ids::kAlfa));
  m_working.beta = BetaFromField(ui::GetDlgItemText(m_hWnd, ids::kBeta));
  if (m_testing) ReleaseTest();
  CGLRoiEvent remove = RoiEvent(1);
  BroadcastRoi(remove);
  CTransDialogEx::OnDestroy();
}

CGLRoiEvent CGLEditAuto::RoiEvent(int mode) const {
  CGLRoiEvent event;
  event.mode = mode;
  event.top = m_working.roiTop;
  event.bottom = m_working.roiBottom;
  event.left = m_working.roiLeft;
  event.right = m_working.roiRight;
  return event;
}

void CGLEditAuto::BroadcastRoi(CGLRoiEvent& event) { event.Broadcast(this, nullptr); }

void CGLEditAuto::ShowRoi() {
  CGLRoiEvent remove = RoiEvent(1);
  BroadcastRoi(remove);
  CGLRoiEvent show = RoiEvent(0);
  show.show = 1;
  if (m_view) show.images = m_view->GetTargetImages(m_learningScope);
  BroadcastRoi(show);
}

// The working copy is left alone here. m_sendingRoi stays false, so SetRoi accepts the region when
// it returns and marks the preset edited.
void CGLEditAuto::OnFullImageRoi() {
  CGLRoiEvent event = RoiEvent(2);
  event.top = 0;
  event.bottom = 1;
  event.left = 0;
  event.right = 1;
  BroadcastRoi(event);
}

void CGLEditAuto::OnShowWindow(win::BOOL show, win::UINT) {
  if (show) {
    m_sendingRoi = true;
    CGLRoiEvent event = RoiEvent(0);
    event.show = 1;
    if (m_view) event.images = m_view->GetTargetImages(m_learningScope);
    BroadcastRoi(event);
    m_sendingRoi = false;
  } else {
    // Hiding the page ends the test, so the images do not keep the test palette while its button
    // is out of sight.
    if (m_testing) ReleaseTest();
    CGLRoiEvent remove = RoiEvent(1);
    BroadcastRoi(remove);
  }
  Default();
}

/*
 * Turns a fixed list of command ids and kinds into the rows that the key executor runs. The table
 * is built from the specs on first use, with one generated function per row, and then handed over
 * as mutable storage that the executor may sort. When an action runs, its function passes its own
 * spec and the possibly null view to one dispatcher, which picks the service call by kind. The
 * dispatcher reads the registered services at that moment, so the table can be installed before
 * the services exist, but actions do nothing until they are set.
 */
#include "viewer/editors/key_actions.h"

#include <array>
#include <utility>

namespace {

// Not owned: nothing here deletes it, so the object must stay alive until SetKeyActionServices is
// given another pointer or null.
IKeyActionServices* g_services = nullptr;

// The kind decides the service call, the checks before it and whether a null view is accepted. A
// new kind needs a case in one of the two switches of RunRow; without one it compiles and silently
// does nothing.
enum class Kind {
  kUserCommand,        // through the pool, no view
  kViewUserCommand,    // through the pool, with the view
  kInsertRightCommand, // through the pool with "PrState_Insert", else the beep
  kPostMain,           // the row's id to the main window
  kPostOtherMain,      // another id to the main window
  kPriors,
  kPostView,           // the row's id to the view
  kPostViewAllowed,    // ... when the view allows it
  kModeNoView,
  kModeWithView,
  kViewCommand,
  kZoom,
  kNativeMammo,
  kPageSeries,
  kNextSeries,
  kPrevSeries,
  kViewHandler,        // needs a view
  kViewHandlerNoCardio,
  kSaveImage,
  kSaveToDisc,
  kTriangulation,
  kApplyHangingProtocol,
  kFrameHandler,
  kFrameHandlerNoCardio,
  kFrameQcRight,
  kFrameInsertRight,
  kApplication,
  kResetPerfCounters,
  kNothing,
};

// The constant part of a row. The id serves twice: it is published in the executor's table and it
// is the command that gets sent, except for kPostOtherMain. The row with id 6629, for instance,
// posts 65235 instead.
struct SRowSpec {
  int id;
  Kind kind;
  int other;  // the posted id of kPostOtherMain
};

// The position in this list is the template argument of the row's function. General rows may be
// placed anywhere before the native block, but adding or removing one also means changing
// kKeyActionRows and kKeyActionGeneralRows, or the assertions below stop the build.
constexpr SRowSpec kSpecs[] = {
    // Through the user-command pool with no view.
    {32946, Kind::kUserCommand, 0}, {32787, Kind::kUserCommand, 0}, {32829, Kind::kUserCommand, 0},
    {762, Kind::kUserCommand, 0}, {32870, Kind::kUserCommand, 0}, {44112, Kind::kUserCommand, 0},
    {44126, Kind::kUserCommand, 0}, {36504, Kind::kUserCommand, 0}, {36505, Kind::kUserCommand, 0},
    {36506, Kind::kUserCommand, 0}, {36502, Kind::kUserCommand, 0}, {36512, Kind::kUserCommand, 0},
    {36511, Kind::kUserCommand, 0}, {36509, Kind::kUserCommand, 0}, {36508, Kind::kUserCommand, 0},
    {36507, Kind::kUserCommand, 0}, {36514, Kind::kUserCommand, 0}, {36510, Kind::kUserCommand, 0},
    // Through the pool with the view.
    {32840, Kind::kViewUserCommand, 0}, {32815, Kind::kViewUserCommand, 0},
    {36515, Kind::kViewUserCommand, 0}, {36516, Kind::kViewUserCommand, 0},
    {52019, Kind::kViewUserCommand, 0},
    {33099, Kind::kInsertRightCommand, 0},
    // Posted to the main window.
    {32789, Kind::kPostMain, 0}, {33837, Kind::kPostMain, 0}, {37115, Kind::kPostMain, 0},
    {37179, Kind::kPostMain, 0}, {46052, Kind::kPostMain, 0}, {38507, Kind::kPostMain, 0},
    {33334, Kind::kPostMain, 0}, {32797, Kind::kPostMain, 0}, {33195, Kind::kPostMain, 0},
    {5019, Kind::kPostMain, 0}, {33071, Kind::kPostMain, 0}, {33130, Kind::kPostMain, 0},
    {33131, Kind::kPostMain, 0}, {57601, Kind::kPostMain, 0}, {32978, Kind::kPostMain, 0},
    {32981, Kind::kPostMain, 0}, {32984, Kind::kPostMain, 0}, {32933, Kind::kPostMain, 0},
    {57608, Kind::kPostMain, 0}, {32970, Kind::kPostMain, 0}, {32963, Kind::kPostMain, 0},
    {32900, Kind::kPostMain, 0}, {36579, Kind::kPostMain, 0}, {33388, Kind::kPostMain, 0},
    {33389, Kind::kPostMain, 0}, {33391, Kind::kPostMain, 0}, {33392, Kind::kPostMain, 0},
    {33398, Kind::kPostMain, 0}, {33401, Kind::kPostMain, 0}, {36501, Kind::kPostMain, 0},
    {36581, Kind::kPostMain, 0}, {36580, Kind::kPostMain, 0}, {33079, Kind::kPostMain, 0},
    {33198, Kind::kPostMain, 0}, {33022, Kind::kPostMain, 0}, {33386, Kind::kPostMain, 0},
    {33881, Kind::kPostMain, 0}, {33618, Kind::kPostMain, 0}, {33617, Kind::kPostMain, 0},
    {33028, Kind::kPostMain, 0}, {33037, Kind::kPostMain, 0}, {33882, Kind::kPostMain, 0},
    {33883, Kind::kPostMain, 0}, {32773, Kind::kPostMain, 0}, {33322, Kind::kPostMain, 0},
    {32778, Kind::kPostMain, 0}, {32780, Kind::kPostMain, 0}, {33379, Kind::kPostMain, 0},
    {33321, Kind::kPostMain, 0}, {32958, Kind::kPostMain, 0}, {32988, Kind::kPostMain, 0},
    {828, Kind::kPostMain, 0}, {33720, Kind::kPostMain, 0}, {32872, Kind::kPostMain, 0},
    {32875, Kind::kPostMain, 0}, {32874, Kind::kPostMain, 0}, {32873, Kind::kPostMain, 0},
    {32876, Kind::kPostMain, 0}, {33829, Kind::kPostMain, 0}, {643, Kind::kPostMain, 0},
    {647, Kind::kPostMain, 0}, {648, Kind::kPostMain, 0}, {33835, Kind::kPostMain, 0},
    {33836, Kind::kPostMain, 0}, {733, Kind::kPostMain, 0}, {37246, Kind::kPostMain, 0},
    {37095, Kind::kPostMain, 0}, {52538, Kind::kPostMain, 0}, {37250, Kind::kPostMain, 0},
    {37252, Kind::kPostMain, 0},
    {6629, Kind::kPostOtherMain, 65235}, {6630, Kind::kPostOtherMain, 65231},
    {33215, Kind::kPriors, 0},
    // Posted to the view.
    {33194, Kind::kPostView, 0}, {33319, Kind::kPostView, 0}, {32824, Kind::kPostView, 0},
    {33412, Kind::kPostView, 0}, {36563, Kind::kPostView, 0}, {36564, Kind::kPostView, 0},
    {36567, Kind::kPostView, 0}, {65396, Kind::kPostView, 0},
    {32945, Kind::kPostViewAllowed, 0}, {32927, Kind::kPostViewAllowed, 0},
    {32929, Kind::kPostViewAllowed, 0}, {32792, Kind::kPostViewAllowed, 0},
    {32799, Kind::kPostViewAllowed, 0}, {37105, Kind::kPostViewAllowed, 0},
    {37106, Kind::kPostViewAllowed, 0}, {37107, Kind::kPostViewAllowed, 0},
    {37108, Kind::kPostViewAllowed, 0}, {37109, Kind::kPostViewAllowed, 0},
    {37110, Kind::kPostViewAllowed, 0}, {37111, Kind::kPostViewAllowed, 0},
    {37112, Kind::kPostViewAllowed, 0}, {37113, Kind::kPostViewAllowed, 0},
    {37114, Kind::kPostViewAllowed, 0}, {37090, Kind::kPostViewAllowed, 0},
    // Mode commands.
    {32790, Kind::kModeNoView, 0}, {32776, Kind::kModeNoView, 0}, {32794, Kind::kModeNoView, 0},
    {33013, Kind::kModeNoView, 0}, {32899, Kind::kModeNoView, 0},
    {33381, Kind::kModeWithView, 0},
    // The view's command objects: flip, mirror, rotations; zoom.
    {32788, Kind::kViewCommand, 0}, {32786, Kind::kViewCommand, 0}, {33014, Kind::kViewCommand, 0},
    {37256, Kind::kViewCommand, 0},
    {33000, Kind::kZoom, 0}, {33001, Kind::kZoom, 0}, {33002, Kind::kZoom, 0},
    {33003, Kind::kZoom, 0}, {33212, Kind::kZoom, 0}, {33213, Kind::kZoom, 0},
    {33214, Kind::kZoom, 0}, {33004, Kind::kZoom, 0},
    // Paging.
    {32989, Kind::kPageSeries, 0}, {32990, Kind::kPageSeries, 0}, {33016, Kind::kPageSeries, 0},
    {33017, Kind::kPageSeries, 0}, {33019, Kind::kPageSeries, 0}, {33018, Kind::kPageSeries, 0},
    {33340, Kind::kPageSeries, 0}, {33341, Kind::kPageSeries, 0},
    {65204, Kind::kNextSeries, 0}, {65203, Kind::kPrevSeries, 0},
    // View handlers.
    {33403, Kind::kViewHandler, 0}, {577, Kind::kViewHandler, 0}, {33193, Kind::kViewHandler, 0},
    {32791, Kind::kViewHandler, 0}, {65329, Kind::kViewHandler, 0}, {33223, Kind::kViewHandler, 0},
    {33199, Kind::kViewHandler, 0}, {33221, Kind::kViewHandler, 0},
    {32795, Kind::kViewHandler, 0}, {33378, Kind::kViewHandler, 0}, {33523, Kind::kViewHandler, 0},
    {33020, Kind::kSaveImage, 0}, {33204, Kind::kSaveToDisc, 0}, {33054, Kind::kTriangulation, 0},
    {32901, Kind::kViewHandlerNoCardio, 0}, {32922, Kind::kViewHandlerNoCardio, 0},
    {33077, Kind::kViewHandler, 0}, {36562, Kind::kApplyHangingProtocol, 0},
    // Main frame.
    {33010, Kind::kFrameHandler, 0}, {32999, Kind::kFrameHandler, 0},
    {32985, Kind::kFrameHandlerNoCardio, 0}, {33385, Kind::kFrameQcRight, 0},
    {4634, Kind::kFrameInsertRight, 0}, {42022, Kind::kFrameHandler, 0},
    {35002, Kind::kFrameHandler, 0}, {32986, Kind::kFrameHandlerNoCardio, 0},
    // Application and counters.
    {33196, Kind::kApplication, 0}, {33336, Kind::kApplication, 0},
    {33832, Kind::kResetPerfCounters, 0}, {33831, Kind::kNothing, 0}, {32975, Kind::kNothing, 0},
    // Native mammography, in this order.
    {37265, Kind::kNativeMammo, 0}, {37266, Kind::kNativeMammo, 0}, {37268, Kind::kNativeMammo, 0},
    {37269, Kind::kNativeMammo, 0}, {5401, Kind::kNativeMammo, 0}, {5404, Kind::kNativeMammo, 0},
    {5402, Kind::kNativeMammo, 0}, {5403, Kind::kNativeMammo, 0}, {5405, Kind::kNativeMammo, 0},
    {5406, Kind::kNativeMammo, 0}, {5407, Kind::kNativeMammo, 0}, {5408, Kind::kNativeMammo, 0},
    {5409, Kind::kNativeMammo, 0}, {5410, Kind::kNativeMammo, 0}, {5411, Kind::kNativeMammo, 0},
    {5413, Kind::kNativeMammo, 0}, {5412, Kind::kNativeMammo, 0}, {5414, Kind::kNativeMammo, 0},
    {5415, Kind::kNativeMammo, 0}, {5416, Kind::kNativeMammo, 0}, {5417, Kind::kNativeMammo, 0},
    {5418, Kind::kNativeMammo, 0}, {5419, Kind::kNativeMammo, 0}, {5420, Kind::kNativeMammo, 0},
    {5421, Kind::kNativeMammo, 0},
};
// The table is generated from kKeyActionRows, not from the length of this list. A shorter list
// would be indexed past its end, and surplus entries would get no row.
static_assert(std::size(kSpecs) == kKeyActionRows);

// Compares two truths per row, "is native" and "lies at or past the general rows", and demands
// that they agree. With 180 general rows, a native row at index 179 fails and so does a general
// row at index 180. The executor sorts the first 180 rows in place, so a native row among them
// would lose its listed order.
constexpr bool NativeRowsLast() {
  for (std::size_t i = 0; i < std::size(kSpecs); ++i)
    if ((kSpecs[i].kind == Kind::kNativeMammo) != (i >= kKeyActionGeneralRows)) return false;
  return true;
}
static_assert(NativeRowsLast());

// Checks each pair of rows once at compile time, the inner loop starting after the outer index.
// Listing 33198 a second time, even under another kind, stops the build.
constexpr bool IdsUnique() {
  for (std::size_t i = 0; i < std::size(kSpecs); ++i)
    for (std::size_t j = i + 1; j < std::size(kSpecs); ++j)
      if (kSpecs[i].id == kSpecs[j].id) return false;
  return true;
}
static_assert(IdsUnique());

// Dispatches in two stages. The first switch holds the kinds that work without a view and returns
// from each of them; the remaining kinds leave through its default, pass the null check and reach
// the second switch. A case that uses the view belongs in the second switch unless its service
// accepts null.
void RunRow(const SRowSpec& row, CZor2View* view) {
  IKeyActionServices* s = g_services;
  if (!s) return;
  const int id = row.id;
  switch (row.kind) {
    case Kind::kUserCommand:
      // The view is withheld even when there is one. With null the pool posts the command to the
      // main window, and no view gets the chance to refuse it.
      s->ExecuteViewerCommand(id, nullptr);
      return;
    case Kind::kViewUserCommand:
      s->ExecuteViewerCommand(id, view);
      return;
    case Kind::kInsertRightCommand:
      // The right is asked for before the pool is involved, and a refusal is audible. As with
      // kUserCommand, the pool gets no view.
      if (s->HasStudyRight(L"PrState_Insert"))
        s->ExecuteViewerCommand(id, nullptr);
      else
        s->WarningBeep();
      return;
    case Kind::kPostMain:
      s->PostMainCommand(id);
      return;
    case Kind::kPostOtherMain:
      s->PostMainCommand(row.other);
      return;
    case Kind::kPriors:
      // Two hand-offs from one key: the command with the row's id goes out first, then the priors
      // message to the frame.
      s->PostMainCommand(id);
      s->PostPriorsFrameMessage();
      return;
    case Kind::kModeNoView:
      // Null here means that no view can refuse the mode command; kModeWithView below passes the
      // view so that it can.
      s->ActivateModeCommand(nullptr, id);
      return;
    case Kind::kModeWithView:
      s->ActivateModeCommand(view, id);
      return;
    case Kind::kNativeMammo:
      // Goes through the public function so that the native mode test exists in one place. Outside
      // that mode the key does nothing and gives no beep.
      SendNativeMammoCommand(id);
      return;
    case Kind::kFrameHandler:
      // The view may still be null here and is passed on as it is. The handler's result, false
      // without a main frame, is dropped because a key press has nobody to report it to.
      s->RunFrameHandler(view, id);
      return;
    case Kind::kFrameHandlerNoCardio:
      // In cardiology mode the key is ignored silently, unlike a missing right, which beeps.
      if (!s->IsCardiologyMode()) s->RunFrameHandler(view, id);
      return;
    case Kind::kFrameQcRight:
    case Kind::kFrameInsertRight:
      // The two kinds differ just in the right they ask for: row 33385 needs "Mark_QC" and row
      // 4634 needs "PrState_Insert".
      if (s->HasStudyRight(row.kind == Kind::kFrameQcRight ? L"Mark_QC" : L"PrState_Insert"))
        s->RunFrameHandler(view, id);
      else
        s->WarningBeep();
      return;
    case Kind::kApplication:
      s->RunApplicationHandler(view, id);
      return;
    case Kind::kResetPerfCounters:
      s->ResetPerfCounters();
      return;
    case Kind::kNothing:
      return;
    default:
      break;
  }
  // The rest need a view.
  if (!view) return;
  switch (row.kind) {
    case Kind::kPostView:
      s->PostViewCommand(view, id);
      return;
    case Kind::kPostViewAllowed:
      // The view is asked first, and a refusal drops the command silently. kPostView above skips
      // this question.
      if (s->IsViewCommandAllowed(view, id)) s->PostViewCommand(view, id);
      return;
    case Kind::kViewCommand:
      s->RunViewCommand(view, id);
      return;
    case Kind::kZoom:
      s->RunZoomCommand(view, id);
      return;
    case Kind::kPageSeries:
      s->PageSeries(view, id);
      return;
    case Kind::kNextSeries:
    case Kind::kPrevSeries:
      // One service call covers both directions, and the flag carries the difference: row 65204
      // passes true for next, row 65203 passes false for previous.
      s->StepSeries(view, row.kind == Kind::kNextSeries);
      return;
    case Kind::kViewHandler:
      s->RunViewHandler(view, id);
      return;
    case Kind::kViewHandlerNoCardio:
      if (!s->IsCardiologyMode()) s->RunViewHandler(view, id);
      return;
    case Kind::kSaveImage:
      // This kind and the next two share the allowed test but end in different places: the view's
      // command here, the application's handler for kSaveToDisc and the view's handler for
      // kTriangulation. That is why they are separate kinds.
      if (s->IsViewCommandAllowed(view, id)) s->RunViewCommand(view, id);
      return;
    case Kind::kSaveToDisc:
      if (s->IsViewCommandAllowed(view, id)) s->RunApplicationHandler(view, id);
      return;
    case Kind::kTriangulation:
      if (s->IsViewCommandAllowed(view, id)) s->RunViewHandler(view, id);
      return;
    case Kind::kApplyHangingProtocol:
      s->ShowApplyHangingProtocolDialog(view);
      return;
    default:
      return;
  }
}

// One distinct function per row: the executor tells actions apart by their address.
template <std::size_t Row>
void RowAction(CZor2View* view) {
  // The spec is bound at compile time, so sorting the table moves the id and the function together
  // and the function still finds its own spec in the unsorted list.
  RunRow(kSpecs[Row], view);
}

// Expands the index pack into one initializer per row. Index 0 gives {32946, &RowAction<0>}, index
// 1 gives {32787, &RowAction<1>}, and so on to the last row.
template <std::size_t... Rows>
std::array<SKeyActionRow, sizeof...(Rows)> MakeTable(std::index_sequence<Rows...>) {
  return {SKeyActionRow{kSpecs[Rows].id, &RowAction<Rows>}...};
}

// The one table of the process, built on the first call and kept until exit. It is not const
// because the executor reorders it, so later callers see the order it left behind.
std::array<SKeyActionRow, kKeyActionRows>& Table() {
  static std::array<SKeyActionRow, kKeyActionRows> table =
      MakeTable(std::make_index_sequence<kKeyActionRows>());
  return table;
}

}  // namespace

// Replaces the pointer without touching the table. Null switches the actions off again.
void SetKeyActionServices(IKeyActionServices* services) { g_services = services; }

SKeyActionRow* KeyActionTable() { return Table().data(); }

void InstallKeyActionTable() { SetKeyActionTable(KeyActionTable()); }

// Callable from outside the table as well, so it repeats the null test that RunRow has already
// made for its own rows.
void SendNativeMammoCommand(int id) {
  if (g_services && g_services->IsNativeMammoMode()) g_services->PostMainCommand(id);
}

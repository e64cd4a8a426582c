// The image blocks of the style descriptions: where each block stands in the description,
// the bitmap it slices ("IDB_OFFICE2007_" + name, loaded with the style prefix), the number
// of states stacked vertically in the bitmap, the cell size the shipped descriptions give
// it, and the bitmaps each own style carries itself (the others come from its base style).
// The tab section's "3D" block is written "_3D" (an XML name cannot start with a digit).
// Header only: the resource generator reads it too.
#pragma once

#include <cstring>

namespace style_schema {

// What a bitmap shows (for the artwork generator).
enum class Art { Frame, Caption, Glyph, Face, Marker, Line, Strip, Grip };
// Glyphs of the caption buttons.
enum class Glyph { None, Close, Restore, Maximize, Minimize };

// One row of the table: a bitmap made of equal cells, one per state, stacked from top to bottom.
// The whole bitmap is therefore cx wide and states * cy high; MAINBORDER_CAPTION with 2 states of
// 24 x 30 is 24 x 60. StyleImage::States works the other way and divides the bitmap's height by
// the cell height, 60 / 30 = 2, so states, cy and the real artwork must be changed together. The
// rows are filled by position, so a new field in the middle shifts the values of each row.
struct ImageBlock {
  // Tag names joined by "/", the form CStyleDescription::Find takes. Names are compared exactly,
  // so the mixed case of "MENU/ItemBack" matters, and each part has to be a valid XML tag name.
  const char* path;    // section path of the block, from STYLE
  // The key FindImage compares. It does not follow from the path: "MENU/Highlighted" uses
  // "MENU_BTN", and "RIBBON/MAIN_BUTTON" uses "RIBBON_BTN_MAIN" while "RIBBON/MAIN/BUTTON" uses
  // "RIBBON_MAIN_BTN".
  const char* bitmap;  // without "IDB_OFFICE2007_"
  // At least 1 in each row. State n starts at the pixel row n * cy; StyleImage clamps a higher
  // state to the last one, so with 3 states a request for state 3 draws state 2.
  int states;
  // In pixels, for a single state and not for the whole bitmap: TEAR has 2 states of 16 x 8, so
  // its bitmap is 16 x 16.
  int cx, cy;          // one cell
  // The width in pixels of the edge that keeps its size when a cell is stretched over a larger
  // area. Twice the inset stays below both cx and cy in each row, which leaves a centre to
  // stretch: RIBBON_KEYTIP_BACK, 12 x 12 with inset 3, keeps a 6 x 6 centre. With 0 the whole cell
  // is the centre. The Frame and Face rows have an inset; the Glyph, Marker, Line and Grip rows
  // have 0.
  int corner;          // the CORNERS insets (all four)
  // Selects the kind of drawing only; size, inset and number of states come from the other fields,
  // so two rows of one kind may differ in all of these.
  Art art;
  // Set to something other than None exactly in the rows whose art is Art::Glyph; a new row should
  // keep the two in step.
  Glyph glyph;
  // False only for the R, O and Y context groups, which makes 12 rows; the other rows, including
  // the shared context separator, are true.
  bool aqua;           // the aqua style carries it
};

// ZOR_CONTEXT adds four rows for each context letter. Its first argument must be a string literal,
// since it is joined to its neighbours at compile time: "R" gives the path
// "RIBBON/CONTEXT/R/BTN_DEFAULT" and the bitmap "RIBBON_CONTEXT_R_BTN_DEFAULT". The second
// argument goes into the aqua field of all four rows. The macro ends without a comma, so each use
// supplies its own, and it is undefined again inside the initializer so that it does not leak into
// files that include this header. Bitmap names must stay unique, because FindImage stops at the
// first match.
inline constexpr ImageBlock kImages[] = {
    {"MAINWND/CAPTION/BORDER", "MAINBORDER_CAPTION", 2, 24, 30, 6, Art::Caption, Glyph::None, true},
    {"MAINWND/CAPTION/BUTTONS/NORMAL/CLOSE", "SYS_BTN_CLOSE", 4, 12, 12, 0, Art::Glyph, Glyph::Close, true},
    {"MAINWND/CAPTION/BUTTONS/NORMAL/RESTORE", "SYS_BTN_RESTORE", 4, 12, 12, 0, Art::Glyph, Glyph::Restore, true},
    {"MAINWND/CAPTION/BUTTONS/NORMAL/MAXIMIZE", "SYS_BTN_MAXIMIZE", 4, 12, 12, 0, Art::Glyph, Glyph::Maximize, true},
    {"MAINWND/CAPTION/BUTTONS/NORMAL/MINIMIZE", "SYS_BTN_MINIMIZE", 4, 12, 12, 0, Art::Glyph, Glyph::Minimize, true},
    {"MAINWND/CAPTION/BUTTONS/NORMAL/BACK", "SYS_BTN_BACK", 2, 26, 22, 3, Art::Face, Glyph::None, true},
    {"MAINWND/CAPTION/BUTTONS/SMALL/CLOSE", "SYS_BTN_CLOSE_S", 4, 9, 9, 0, Art::Glyph, Glyph::Close, true},
    {"MAINWND/CAPTION/BUTTONS/SMALL/RESTORE", "SYS_BTN_RESTORE_S", 4, 9, 9, 0, Art::Glyph, Glyph::Restore, true},
    {"MAINWND/CAPTION/BUTTONS/SMALL/MAXIMIZE", "SYS_BTN_MAXIMIZE_S", 4, 9, 9, 0, Art::Glyph, Glyph::Maximize, true},
    {"MAINWND/CAPTION/BUTTONS/SMALL/MINIMIZE", "SYS_BTN_MINIMIZE_S", 4, 9, 9, 0, Art::Glyph, Glyph::Minimize, true},
    {"MAINWND/CAPTION/BUTTONS/SMALL/BACK", "SYS_BTN_BACK_S", 2, 18, 16, 3, Art::Face, Glyph::None, true},
    {"MAINWND/BORDER", "MAINBORDER", 2, 16, 16, 4, Art::Frame, Glyph::None, true},
    {"MAINWND/BORDER_MDICHILD", "MDICHILDBORDER", 2, 16, 16, 4, Art::Frame, Glyph::None, true},
    {"MENU/ItemBack", "MENU_ITEM_BACK", 1, 32, 22, 0, Art::Strip, Glyph::None, true},
    {"MENU/ItemCheck", "MENU_ITEM_MARKER_C", 2, 16, 16, 0, Art::Marker, Glyph::None, true},
    {"MENU/ItemRadio", "MENU_ITEM_MARKER_R", 2, 16, 16, 0, Art::Marker, Glyph::None, true},
    {"MENU/ItemShowAll", "MENU_ITEM_SHOWALL", 1, 16, 16, 0, Art::Marker, Glyph::None, true},
    {"MENU/Highlighted", "MENU_BTN", 1, 24, 22, 3, Art::Face, Glyph::None, true},
    {"MENU/HighlightedDisabled", "MENU_BTN_DISABLED", 1, 24, 22, 3, Art::Face, Glyph::None, true},
    {"MENU/ButtonBorder", "MENU_BTN_VERT_SEPARATOR", 1, 4, 22, 0, Art::Line, Glyph::None, true},
    {"MENU/ScrollBtn_T", "MENU_BTN_SCROLL_T", 3, 16, 12, 2, Art::Face, Glyph::None, true},
    {"MENU/ScrollBtn_B", "MENU_BTN_SCROLL_B", 3, 16, 12, 2, Art::Face, Glyph::None, true},
    {"BARS/TOOLBAR/GRIPPER", "GRIPPER", 1, 4, 4, 0, Art::Grip, Glyph::None, true},
    {"BARS/TOOLBAR/TEAR", "TEAR", 2, 16, 8, 0, Art::Grip, Glyph::None, true},
    {"BARS/TOOLBAR/BUTTON", "TOOLBAR_BTN", 4, 24, 22, 3, Art::Face, Glyph::None, true},
    {"BARS/TOOLBAR/BORDER", "TOOLBAR_BORDER", 1, 12, 12, 4, Art::Frame, Glyph::None, true},
    {"BARS/MENUBAR/BUTTON", "MENUBAR_BTN", 3, 24, 22, 3, Art::Face, Glyph::None, true},
    {"BARS/POPUPBAR/BORDER", "POPUPMENU_BORDER", 1, 12, 12, 4, Art::Frame, Glyph::None, true},
    {"BARS/POPUPBAR/RESIZEBAR/BACK", "POPUPMENU_RESIZEBAR", 1, 16, 10, 0, Art::Strip, Glyph::None, true},
    {"BARS/POPUPBAR/RESIZEBAR/ICON_HV", "POPUPMENU_RESIZEBAR_ICON_HV", 1, 8, 8, 0, Art::Grip, Glyph::None, true},
    {"BARS/POPUPBAR/RESIZEBAR/ICON_HVT", "POPUPMENU_RESIZEBAR_ICON_HVT", 1, 8, 8, 0, Art::Grip, Glyph::None, true},
    {"BARS/POPUPBAR/RESIZEBAR/ICON_V", "POPUPMENU_RESIZEBAR_ICON_V", 1, 8, 8, 0, Art::Grip, Glyph::None, true},
    {"BARS/STATUSBAR/BACK", "STATUSBAR_BACK", 1, 16, 22, 2, Art::Strip, Glyph::None, true},
    {"BARS/STATUSBAR/BACK_EXT", "STATUSBAR_BACK_EXT", 1, 16, 22, 2, Art::Strip, Glyph::None, true},
    {"BARS/STATUSBAR/PANEBORDER", "STATUSBAR_PANEBORDER", 1, 2, 22, 0, Art::Line, Glyph::None, true},
    {"BARS/STATUSBAR/SIZEBOX", "STATUSBAR_SIZEBOX", 1, 12, 12, 0, Art::Grip, Glyph::None, true},
    {"COMBO/IMAGE", "COMBOBOX_BTN", 4, 14, 20, 2, Art::Face, Glyph::None, true},
    {"TASK/SCROLL_BUTTON", "TASKPANE_SCROLL_BTN", 2, 16, 12, 2, Art::Face, Glyph::None, true},
    {"TABS/_3D/BUTTON", "TAB_3D", 3, 24, 20, 3, Art::Face, Glyph::None, true},
    {"TABS/FLAT/BUTTON", "TAB_FLAT", 3, 24, 20, 3, Art::Face, Glyph::None, true},
    {"OUTLOOK/PAGEBUTTON/IMAGE", "OUTLOOK_BTN_PAGE", 3, 24, 24, 2, Art::Face, Glyph::None, true},
    {"OUTLOOK/BAR/IMAGE", "OUTLOOK_BAR_BACK", 1, 16, 16, 0, Art::Strip, Glyph::None, true},
    {"RIBBON/CATEGORY/BACK", "RIBBON_CATEGORY_BACK", 1, 24, 24, 4, Art::Frame, Glyph::None, true},
    {"RIBBON/CATEGORY/TAB", "RIBBON_CATEGORY_TAB", 3, 24, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/CATEGORY/TAB_SEPARATOR", "RIBBON_CATEGORY_TAB_SEP", 1, 2, 22, 0, Art::Line, Glyph::None, true},
    {"RIBBON/CATEGORY/BUTTON_PAGE_L", "RIBBON_BTN_PAGE_L", 3, 12, 20, 2, Art::Face, Glyph::None, true},
    {"RIBBON/CATEGORY/BUTTON_PAGE_R", "RIBBON_BTN_PAGE_R", 3, 12, 20, 2, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BACK/TOP", "RIBBON_PANEL_BACK_T", 2, 24, 24, 4, Art::Frame, Glyph::None, true},
    {"RIBBON/PANEL/BACK/BOTTOM", "RIBBON_PANEL_BACK_B", 2, 24, 16, 4, Art::Frame, Glyph::None, true},
    {"RIBBON/PANEL/CAPTION/LAUNCH_BTN", "RIBBON_BTN_LAUNCH", 3, 14, 14, 2, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/CAPTION/LAUNCH_ICON", "RIBBON_BTN_LAUNCH_ICON", 2, 8, 8, 0, Art::Marker, Glyph::None, true},
    {"RIBBON/PANEL/SEPARATOR", "RIBBON_PANEL_SEPARATOR", 1, 2, 24, 0, Art::Line, Glyph::None, true},
    {"RIBBON/PANEL/QAT", "RIBBON_PANEL_QAT", 1, 24, 24, 4, Art::Frame, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_GROUP_F", "RIBBON_BTN_GROUP_F", 4, 12, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_GROUP_M", "RIBBON_BTN_GROUP_M", 4, 12, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_GROUP_L", "RIBBON_BTN_GROUP_L", 4, 12, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_GROUP_S", "RIBBON_BTN_GROUP_S", 4, 12, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_GROUPMENU_F_C", "RIBBON_BTN_GROUPMENU_F_C", 4, 12, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_GROUPMENU_F_M", "RIBBON_BTN_GROUPMENU_F_M", 4, 12, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_GROUPMENU_M_C", "RIBBON_BTN_GROUPMENU_M_C", 4, 12, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_GROUPMENU_M_M", "RIBBON_BTN_GROUPMENU_M_M", 4, 12, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_GROUPMENU_L_C", "RIBBON_BTN_GROUPMENU_L_C", 4, 12, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_GROUPMENU_L_M", "RIBBON_BTN_GROUPMENU_L_M", 4, 12, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_NORMAL_S", "RIBBON_BTN_NORMAL_S", 4, 22, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_NORMAL_B", "RIBBON_BTN_NORMAL_B", 4, 32, 66, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_DEFAULT", "RIBBON_BTN_DEFAULT", 4, 32, 66, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_DEFAULT_ICON", "RIBBON_BTN_DEFAULT_ICON", 1, 32, 32, 4, Art::Frame, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_DEFAULT_IMAGE", "RIBBON_BTN_DEFAULT_IMAGE", 1, 16, 16, 0, Art::Marker, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_DEFAULT_QAT", "RIBBON_BTN_DEFAULT_QAT", 4, 22, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_DEFAULT_QAT_ICON", "RIBBON_BTN_DEFAULT_QAT_ICON", 1, 16, 16, 0, Art::Marker, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_MENU_H_C", "RIBBON_BTN_MENU_H_C", 4, 22, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_MENU_H_M", "RIBBON_BTN_MENU_H_M", 4, 12, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_MENU_V_C", "RIBBON_BTN_MENU_V_C", 4, 32, 36, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_MENU_V_M", "RIBBON_BTN_MENU_V_M", 4, 32, 30, 3, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_CHECK", "RIBBON_BTN_CHECK", 4, 14, 14, 2, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_PNL_T", "RIBBON_BTN_PNL_T", 4, 22, 12, 2, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_PNL_M", "RIBBON_BTN_PNL_M", 4, 22, 12, 2, Art::Face, Glyph::None, true},
    {"RIBBON/PANEL/BUTTONS/BUTTON_PNL_B", "RIBBON_BTN_PNL_B", 4, 22, 12, 2, Art::Face, Glyph::None, true},
#define ZOR_CONTEXT(C, A)                                                                        \
  {"RIBBON/CONTEXT/" C "/BTN_DEFAULT", "RIBBON_CONTEXT_" C "_BTN_DEFAULT", 4, 32, 66, 3,         \
   Art::Face, Glyph::None, A},                                                                   \
  {"RIBBON/CONTEXT/" C "/CATEGORY_TAB", "RIBBON_CONTEXT_" C "_CATEGORY_TAB", 3, 24, 22, 3,       \
   Art::Face, Glyph::None, A},                                                                   \
  {"RIBBON/CONTEXT/" C "/CATEGORY_CAPTION", "RIBBON_CONTEXT_" C "_CATEGORY_CAPTION", 1, 24, 22, \
   3, Art::Strip, Glyph::None, A},                                                               \
  {"RIBBON/CONTEXT/" C "/CATEGORY_BACK", "RIBBON_CONTEXT_" C "_CATEGORY_BACK", 1, 24, 24, 4,     \
   Art::Frame, Glyph::None, A}
    ZOR_CONTEXT("R", false), ZOR_CONTEXT("O", false), ZOR_CONTEXT("Y", false),
    ZOR_CONTEXT("G", true), ZOR_CONTEXT("B", true), ZOR_CONTEXT("I", true), ZOR_CONTEXT("V", true),
#undef ZOR_CONTEXT
    {"RIBBON/CONTEXT/SEPARATOR", "RIBBON_CONTEXT_SEPARATOR", 1, 2, 24, 0, Art::Line, Glyph::None, true},
    {"RIBBON/MAIN_BUTTON", "RIBBON_BTN_MAIN", 3, 36, 36, 0, Art::Marker, Glyph::None, true},
    {"RIBBON/MAIN/BACK", "RIBBON_MAIN_BACK", 1, 24, 24, 4, Art::Frame, Glyph::None, true},
    {"RIBBON/MAIN/BORDER", "RIBBON_MAIN_BORDER", 1, 24, 24, 4, Art::Frame, Glyph::None, true},
    {"RIBBON/MAIN/BUTTON", "RIBBON_MAIN_BTN", 3, 22, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/CAPTION/QA", "RIBBON_CAPTION_QA", 1, 24, 26, 4, Art::Frame, Glyph::None, true},
    {"RIBBON/CAPTION/QA_GLASS", "RIBBON_CAPTION_QA_GLASS", 1, 24, 26, 4, Art::Frame, Glyph::None, true},
    {"RIBBON/STATUS/PANE_BUTTON", "RIBBON_STATUS_PANE_BTN", 3, 22, 22, 3, Art::Face, Glyph::None, true},
    {"RIBBON/STATUS/SLIDER/THUMB", "RIBBON_SLIDER_THUMB", 3, 10, 14, 0, Art::Marker, Glyph::None, true},
    {"RIBBON/STATUS/SLIDER/PLUS", "RIBBON_SLIDER_PLUS", 3, 12, 12, 0, Art::Marker, Glyph::None, true},
    {"RIBBON/STATUS/SLIDER/MINUS", "RIBBON_SLIDER_MINUS", 3, 12, 12, 0, Art::Marker, Glyph::None, true},
    {"RIBBON/STATUS/PROGRESS/BACK", "RIBBON_PROGRESS_BACK", 1, 16, 12, 2, Art::Strip, Glyph::None, true},
    {"RIBBON/STATUS/PROGRESS/NORMAL", "RIBBON_PROGRESS_NORMAL", 1, 16, 10, 0, Art::Strip, Glyph::None, true},
    {"RIBBON/STATUS/PROGRESS/NORMAL_EXT", "RIBBON_PROGRESS_NORMAL_EXT", 1, 16, 10, 0, Art::Strip, Glyph::None, true},
    {"RIBBON/STATUS/PROGRESS/INFINITY", "RIBBON_PROGRESS_INFINITY", 1, 16, 10, 0, Art::Strip, Glyph::None, true},
    {"RIBBON/BORDERS/QAT", "RIBBON_BORDER_QAT", 1, 12, 12, 4, Art::Frame, Glyph::None, true},
    {"RIBBON/BORDERS/FLOATY", "RIBBON_BORDER_FLOATY", 1, 12, 12, 4, Art::Frame, Glyph::None, true},
    {"RIBBON/KEYTIP/BACK", "RIBBON_KEYTIP_BACK", 1, 12, 12, 3, Art::Frame, Glyph::None, true},
};

// Counted from the array itself, so added rows and the ones ZOR_CONTEXT expands to are included
// without a number to maintain. The cast makes it comparable with int indexes.
inline constexpr int kImageCount = static_cast<int>(sizeof(kImages) / sizeof(kImages[0]));

// Searches the table from the front for a row by its bitmap name and returns null when there is
// none. The name goes in without the "IDB_OFFICE2007_" part and in the same case: "TEAR" is found,
// "IDB_OFFICE2007_TEAR" is not. It must not be null, since strcmp reads it at once. The result
// points into the constant table, so it stays valid for the whole run and is not to be freed.
inline const ImageBlock* FindImage(const char* bitmap) {
  for (const ImageBlock& b : kImages)
    if (std::strcmp(b.bitmap, bitmap) == 0) return &b;
  return nullptr;
}

// The own styles' own bitmaps (the rest are their base style's).
inline constexpr const char* kZorLightOwn[] = {
    "MAINBORDER",      "MAINBORDER_CAPTION", "MDICHILDBORDER",     "MENUBAR_BTN",
    "MENU_BTN",        "MENU_BTN_VERT_SEPARATOR", "MENU_ITEM_BACK", "MENU_ITEM_MARKER_C",
    "MENU_ITEM_MARKER_R", "RIBBON_BTN_DEFAULT", "TOOLBAR_BTN"};
// The names are spelled as in the bitmap field of kImages, and nothing checks this at compile
// time: a misspelled entry would simply match no row. What is left out matters as much as what is
// listed. MENU_BTN_SCROLL_T is here and MENU_BTN_SCROLL_B is not, so the lower scroll button is
// taken from the base style.
inline constexpr const char* kCoreOwn[] = {
    "GRIPPER", "MAINBORDER", "MAINBORDER_CAPTION", "MDICHILDBORDER", "MENUBAR_BTN", "MENU_BTN",
    "MENU_BTN_DISABLED", "MENU_BTN_SCROLL_T", "MENU_ITEM_BACK", "MENU_ITEM_MARKER_C",
    "MENU_ITEM_MARKER_R", "POPUPMENU_BORDER", "POPUPMENU_RESIZEBAR_ICON_HV",
    "POPUPMENU_RESIZEBAR_ICON_HVT", "POPUPMENU_RESIZEBAR_ICON_V", "RIBBON_BTN_DEFAULT",
    "SYS_BTN_BACK", "SYS_BTN_BACK_S", "SYS_BTN_CLOSE", "SYS_BTN_CLOSE_S", "SYS_BTN_MAXIMIZE",
    "SYS_BTN_MAXIMIZE_S", "SYS_BTN_MINIMIZE", "SYS_BTN_MINIMIZE_S", "SYS_BTN_RESTORE",
    "SYS_BTN_RESTORE_S", "TEAR", "TOOLBAR_BTN"};

// The styles: index, prefix, base style index for the own styles (-1 for the four framework
// styles; index 5 ships nothing).
struct StyleEntry {
  // The style's number, which is not its position in kStyles: because 5 is skipped, style 6 stands
  // at position 5 and style 7 at position 6. Look a style up by comparing this field, not by
  // subscripting the array.
  int index;
  // Ends with its underscore, so it can be joined to a name without a separator.
  const char* prefix;
  // Refers to the index field of another entry, not to an array position. Test for -1 before using
  // it in a lookup.
  int base;
};
// Each base named here is a framework style with base -1, so a search for a missing bitmap needs
// one step at most: ZORLIGHT_ and COREDARK_ fall back to BLACK_ (1), CORELIGHT_ to BLUE_ (0). An
// own style based on another own style would need a longer search.
inline constexpr StyleEntry kStyles[] = {{0, "BLUE_", -1},      {1, "BLACK_", -1},
                                         {2, "AQUA_", -1},      {3, "SILVER_", -1},
                                         {4, "ZORLIGHT_", 1},   {6, "CORELIGHT_", 0},
                                         {7, "COREDARK_", 1}};

}  // namespace style_schema

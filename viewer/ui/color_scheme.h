// The program's colour schemes: colour ids resolved to COLORREF values. An id below 0x80000000
// is a system colour index (COLOR_*), an id with the high bit set a private colour of the
// scheme. Two schemes live for the whole process, the standard one (kind 0, from the system
// colours) and the dark one (kind 1); one of them is current.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/ui/types.h"

// One palette: a colour per known id and a cache of solid brushes owned by the scheme.
class SColorScheme {
 public:
  explicit SColorScheme(int kind);
  virtual ~SColorScheme();
  SColorScheme(const SColorScheme&) = delete;
  SColorScheme& operator=(const SColorScheme&) = delete;

  // Fills every colour of the kind's table for the present host-desktop flag.
  virtual void Initialize(int kind);
  // The colour of a known id; any other id is answered by GetSysColor of the same number.
  plat::ui::win::COLORREF GetColor(std::uint32_t id) const;
  // The cached brush of the id, made from GetColor on first use (null, nothing cached, when
  // the brush cannot be made). A cached brush keeps the colour it was made with.
  plat::ui::win::HBRUSH GetBrush(std::uint32_t id);

  // Sets the colours that depend on the host-desktop flag.
  void ApplyHostColors(bool host);
  bool Knows(std::uint32_t id) const { return colors_.count(id) != 0; }

 private:
  void Set(std::uint32_t id, plat::ui::win::COLORREF color) { colors_[id] = color; }
  bool dark_ = false;
  std::map<std::uint32_t, plat::ui::win::COLORREF> colors_;
  std::map<std::uint32_t, plat::ui::win::HBRUSH> brushes_;
  mutable std::mutex mutex_;
};

// The current scheme's colour and brush.
plat::ui::win::COLORREF SchemeColor(std::uint32_t id);
plat::ui::win::HBRUSH SchemeBrush(std::uint32_t id);
// The current scheme's when useCurrent, else the standard scheme's.
plat::ui::win::COLORREF SchemeColorFor(bool useCurrent, std::uint32_t id);
plat::ui::win::HBRUSH SchemeBrushFor(bool useCurrent, std::uint32_t id);
plat::ui::win::COLORREF StandardSchemeColor(std::uint32_t id);
plat::ui::win::COLORREF DarkSchemeColor(std::uint32_t id);
SColorScheme& StandardColorScheme();
SColorScheme& DarkColorScheme();
bool IsDarkSchemeCurrent();
// The colour brightened by the factor (ScaleColor) while the dark scheme is current.
plat::ui::win::COLORREF ShadeForScheme(plat::ui::win::COLORREF color, double factor);
// The colour id of a note window of the kind.
std::uint32_t NoteKindColorId(int kind);
bool IsHostDesktopMode();
// The value of the host-desktop command-line option: the flag is on when the trimmed value
// holds "quillmoor" in any case; a change resets the host-dependent colours of both schemes.
void SetHostDesktopName(std::string_view value);

// A test seam: a registered source answers in place of the schemes above (tests that tell
// which id fed a pixel). Production code registers none.

// The scheme's tables: the built-in light (default) and dark (alternate) tables and which one
// is active.
class IColorSchemeSource {
 public:
  virtual ~IColorSchemeSource() = default;
  // The colour of an id in the dark (alternate) or light (default) built-in table; false
  // when the table has no such id.
  virtual bool LookupColor(bool dark, int id, plat::ui::win::COLORREF& color) const = 0;
  // Whether schemes are on and the alternate table is the active one.
  virtual bool IsSchemeOn() const = 0;
  virtual bool IsAlternate() const = 0;
  virtual void SelectAlternate(bool alternate) = 0;
};

// Registers the scheme (null: none). The source stays the caller's.
void SetColorSchemeSource(IColorSchemeSource* source);
IColorSchemeSource* GetColorSchemeSource();

// The colour of an id: from the alternate table when it is active, else system colours for
// ids of 0 or more and the default table for scheme ids; an id the table does not know is
// answered by the system colour.
plat::ui::win::COLORREF GetSchemeColor(int id);
// With the schemed flag and schemes on, the active scheme's colour; with the flag and an id
// of 0 or more, the system colour; otherwise the default table's colour.
plat::ui::win::COLORREF GetSchemeColorFor(bool schemed, int id);
// The colour of an id in the light or the dark built-in table, read directly.
plat::ui::win::COLORREF GetBuiltInSchemeColor(bool dark, int id);
// Makes the dark scheme (or the source's alternate table) current, else the standard one. Only
// the pointer changes; the callers repaint.
void SelectColorScheme(bool alternate);
bool IsAlternateColorScheme();
// A solid brush of the id's colour (GetSchemeColor), kept for the process's life; one brush
// per colour.
plat::ui::win::HBRUSH GetSchemeBrush(int id);
// The colour scaled by the factor (ScaleColor) while schemes are on and the alternate table is
// active, else unchanged.
plat::ui::win::COLORREF AdjustSchemeColor(plat::ui::win::COLORREF color, double factor);

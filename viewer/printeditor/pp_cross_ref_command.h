// The cross-reference tool: while it runs, clicks flag a cell's lines as its own; when it ends,
// the tool that was active before it comes back.
#pragma once

#include <cstdint>

#include "viewer/scene/radio_command.h"

class CPpCrossRefCommand : public CRadioCommandID {
 public:
  static constexpr std::uint32_t kId = 32900;
  explicit CPpCrossRefCommand(CCommandList* list) : CRadioCommandID(kId, list) {}
  // Remembers the first active tool of "Page/Scroll", "W/L", "Zoom", "Pan", "Select", "Add to
  // Key Images" and "Scissors" (else "Page/Scroll"), then starts.
  void ThreadProc() override;
  // Ends and starts the remembered tool again.
  void RestoreCursor() override;
  std::uint32_t GetRememberedId() const { return m_remembered; }

 private:
  std::uint32_t m_remembered = 0;
};

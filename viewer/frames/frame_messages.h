// The main frame's mailbox: its private and registered messages, the heap records they carry
// and the posting helper that frees them when posting fails.
#pragma once

#include <atomic>
#include <string>

#include "platform/ui/types.h"

// A record passed by pointer in a posted message: allocated by the sender, freed by the
// frame's handler, or by the sender when posting fails.
class CFrameRecord {
 public:
  CFrameRecord() { ++s_live; }
  CFrameRecord(const CFrameRecord&) { ++s_live; }
  CFrameRecord& operator=(const CFrameRecord&) = default;
  virtual ~CFrameRecord() { --s_live; }
  // Records alive in the process.
  static int LiveCount() { return s_live.load(); }

 private:
  static inline std::atomic<int> s_live{0};
};

// A text carried by a message (0x70D, 0x720, 0x72E, 0x730, 0x731).
class CFrameTextRecord : public CFrameRecord {
 public:
  explicit CFrameTextRecord(std::wstring text) : m_strText(std::move(text)) {}
  std::wstring m_strText;
};

// Which parameters of a message are owned records.
enum : unsigned { kRecordNone = 0, kRecordW = 1, kRecordL = 2 };

struct SFrameMessage {
  unsigned int id;     // private number; 0 for a registered message
  const wchar_t* name; // registered name, or null
  unsigned records;    // kRecordW / kRecordL
};

// The table of the main frame's non-command messages that other threads post.
const SFrameMessage* FrameMessages(int* count);
// The number of a message of the table (registered ones by name).
unsigned int FrameMessageNumber(const SFrameMessage& message);

// Posts the message; when posting fails, frees the records the table says it carries.
bool PostFrameMessage(plat::ui::Hwnd frame, const SFrameMessage& message,
                      plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam);
// Frees the records a message of the number carries (the handler's part).
void FreeFrameRecords(unsigned int number, plat::ui::win::WPARAM wParam,
                      plat::ui::win::LPARAM lParam);

/*
 * Keeps one table of the messages posted to the main frame and uses it to decide who frees the
 * heap records they carry. A sender posts through PostFrameMessage, which consults the row's
 * records flags only when posting fails. The receiving handler calls FreeFrameRecords, which finds
 * the row again by message number. The flags drive both ends, so they must match what the senders
 * put in wParam and lParam.
 */
#include "viewer/frames/frame_messages.h"

#include "platform/ui/window.h"

namespace ui = plat::ui;

namespace {

// The order of the named rows counts: the main frame picks them by position among the names, so a
// new name belongs after the others. The two CZorStateManager rows have kRecordNone although
// lParam carries a list: the frame's handler takes it as an SNewStudyList and deletes it without
// asking this table, and a failed PostFrameMessage leaves it with the sender.
const SFrameMessage kMessages[] = {
    {0x552, nullptr, kRecordNone}, {0x553, nullptr, kRecordNone}, {0x55E, nullptr, kRecordNone},
    {0x6FD, nullptr, kRecordNone}, {0x6FE, nullptr, kRecordNone}, {0x6FF, nullptr, kRecordNone},
    {0x700, nullptr, kRecordNone}, {0x702, nullptr, kRecordNone}, {0x703, nullptr, kRecordNone},
    {0x704, nullptr, kRecordNone}, {0x705, nullptr, kRecordNone}, {0x706, nullptr, kRecordNone},
    {0x707, nullptr, kRecordW},    {0x708, nullptr, kRecordNone}, {0x709, nullptr, kRecordNone},
    {0x70A, nullptr, kRecordNone}, {0x70B, nullptr, kRecordNone}, {0x70C, nullptr, kRecordNone},
    {0x70D, nullptr, kRecordL},    {0x70E, nullptr, kRecordNone}, {0x70F, nullptr, kRecordNone},
    {0x710, nullptr, kRecordW},    {0x711, nullptr, kRecordNone}, {0x712, nullptr, kRecordW},
    {0x713, nullptr, kRecordNone}, {0x714, nullptr, kRecordNone}, {0x715, nullptr, kRecordW},
    {0x716, nullptr, kRecordW},    {0x717, nullptr, kRecordL},    {0x718, nullptr, kRecordW},
    {0x719, nullptr, kRecordNone}, {0x71A, nullptr, kRecordNone}, {0x71B, nullptr, kRecordNone},
    {0x71C, nullptr, kRecordNone}, {0x71D, nullptr, kRecordNone}, {0x71E, nullptr, kRecordNone},
    {0x71F, nullptr, kRecordNone}, {0x720, nullptr, kRecordL},    {0x721, nullptr, kRecordNone},
    {0x722, nullptr, kRecordNone}, {0x723, nullptr, kRecordL},    {0x724, nullptr, kRecordNone},
    {0x725, nullptr, kRecordNone}, {0x72B, nullptr, kRecordNone}, {0x72C, nullptr, kRecordL},
    {0x72D, nullptr, kRecordW | kRecordL}, {0x72E, nullptr, kRecordL},    {0x72F, nullptr, kRecordNone},
    {0x730, nullptr, kRecordW | kRecordL}, {0x731, nullptr, kRecordW},
    {0x732, nullptr, kRecordNone}, {0x733, nullptr, kRecordNone}, {0x734, nullptr, kRecordNone},
    {0x735, nullptr, kRecordNone}, {0x737, nullptr, kRecordNone},
    {0, L"ZOR2_AsyncApplyLayout", kRecordW | kRecordL},
    {0, L"ZOR2_AsyncOpenSeries", kRecordL},
    {0, L"ZOR2_AsyncCloseDocs", kRecordL},
    {0, L"ZOR2_SETACTIVEIMAGEASYNC", kRecordL},
    {0, L"ZOR2_AsyncPetCtRefreshLayout", kRecordNone},
    {0, L"ZOR2_AsyncTransformCreated", kRecordNone},
    {0, L"On Quick Bring Study To Glass", kRecordNone},
    {0, L"CZorStateManager::MSG_CZorStateManager_NEW_EXAMS", kRecordNone},
    {0, L"CZorStateManager::MSG_CZorStateManager_NEW_COMPARISON", kRecordNone},
    {0, L"CThumbnailAddWindowInteractor::KEYIMAGE_NAVIGATOR_WINDOW", kRecordNone},
};

// Walks the table and resolves registered names on the way; null for a number that has no row.
const SFrameMessage* Find(unsigned int number) {
  for (const SFrameMessage& m : kMessages)
    if (FrameMessageNumber(m) == number) return &m;
  return nullptr;
}

// Deletes through CFrameRecord, whose virtual destructor reaches the real record type, so the
// parameter must hold the address of that base. A zero parameter does no harm, as deleting null
// does nothing.
void Free(unsigned records, ui::win::WPARAM w, ui::win::LPARAM l) {
  if (records & kRecordW) delete reinterpret_cast<CFrameRecord*>(w);
  if (records & kRecordL) delete reinterpret_cast<CFrameRecord*>(l);
}

}  // namespace

const SFrameMessage* FrameMessages(int* count) {
  *count = static_cast<int>(sizeof(kMessages) / sizeof(kMessages[0]));
  return kMessages;
}

// RegisterWindowMessage answers the same number for the same name throughout the session, so
// sender and receiver can each ask for it.
unsigned int FrameMessageNumber(const SFrameMessage& message) {
  return message.name ? ui::RegisterWindowMessage(message.name) : message.id;
}

bool PostFrameMessage(ui::Hwnd frame, const SFrameMessage& message, ui::win::WPARAM wParam,
                      ui::win::LPARAM lParam) {
  if (ui::PostMessage(frame, FrameMessageNumber(message), wParam, lParam)) return true;
  // After false the records are gone and the caller must not touch them; after true they belong to
  // the frame.
  Free(message.records, wParam, lParam);
  return false;
}

// Call it once for a message, after the last use of its records. A number outside the table frees
// nothing.
void FreeFrameRecords(unsigned int number, ui::win::WPARAM wParam, ui::win::LPARAM lParam) {
  if (const SFrameMessage* m = Find(number)) Free(m->records, wParam, lParam);
}

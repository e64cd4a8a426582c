/*
 * Keeps two independent stacks of scopes per thread, linked through m_next from a thread-local
 * head. Destructors restore the saved head, so scopes have to be destroyed in reverse order on the
 * thread that made them. With an empty stack, Current returns a static bottom scope that the
 * threads share.
 */
#include "viewer/model/display_scopes.h"

#include <atomic>

#include "platform/sync/thread.h"

namespace {

SDisplayScope*& DisplayHead() {
  thread_local SDisplayScope* head = nullptr;
  return head;
}

SLayoutContextScope*& LayoutHead() {
  thread_local SLayoutContextScope* head = nullptr;
  return head;
}

std::atomic<std::uint64_t> g_layoutOwner{0};

}  // namespace

SDisplayScope::SDisplayScope(Bottom) {}

SDisplayScope* SDisplayScope::Current() {
  static SDisplayScope bottom{Bottom{}};
  SDisplayScope* head = DisplayHead();
  return head ? head : &bottom;
}

SDisplayScope::SDisplayScope(bool inherit) : m_threadId(plat::CurrentThreadId()) {
  SDisplayScope* head = Current();
  if (inherit) {
    m_loadWindowNames = head->m_loadWindowNames;
    m_applyPalettes = head->m_applyPalettes;
  }
  // Takes the raw head, not Current(), so the bottom scope isn't linked in and the head returns to
  // null after the last pop.
  m_next = DisplayHead();
  DisplayHead() = this;
  m_linked = true;
}

SDisplayScope::~SDisplayScope() {
  if (m_linked) DisplayHead() = m_next;
}

SLayoutContextScope::SLayoutContextScope(Bottom) {}

SLayoutContextScope* SLayoutContextScope::Current() {
  static SLayoutContextScope bottom{Bottom{}};
  SLayoutContextScope* head = LayoutHead();
  return head ? head : &bottom;
}

std::uint64_t SLayoutContextScope::OwnerThreadId() { return g_layoutOwner; }

SLayoutContextScope::SLayoutContextScope(bool inherit, bool detached)
    : m_threadId(plat::CurrentThreadId()) {
  if (inherit) {
    SLayoutContextScope* head = Current();
    m_layoutMode = head->m_layoutMode;
    m_commandFlag = head->m_commandFlag;
  }
  // A detached scope has its values but isn't reachable through Current.
  if (detached) return;
  m_next = LayoutHead();
  LayoutHead() = this;
  m_linked = true;
  std::uint64_t none = 0;
  // Succeeds only while the owner is 0, so later threads don't replace the first.
  g_layoutOwner.compare_exchange_strong(none, m_threadId);
}

SLayoutContextScope::~SLayoutContextScope() {
  if (m_linked) LayoutHead() = m_next;
}

// Two per-thread scope stacks that switch display behaviour for the duration of an
// operation: a scope object pushes itself when constructed and pops itself when destroyed.
#pragma once

#include <cstdint>

// Whether setting a series palette applies it and whether window names are loaded.
struct SDisplayScope {
  // With inherit the flags are copied from the current head, else both are set.
  explicit SDisplayScope(bool inherit = false);
  ~SDisplayScope();
  SDisplayScope(const SDisplayScope&) = delete;
  SDisplayScope& operator=(const SDisplayScope&) = delete;

  // The thread's current scope (a static bottom scope with both flags set when none).
  static SDisplayScope* Current();

  std::uint64_t m_threadId = 0;
  bool m_loadWindowNames = true;
  bool m_applyPalettes = true;
  SDisplayScope* m_next = nullptr;

 private:
  struct Bottom {};
  explicit SDisplayScope(Bottom);
  bool m_linked = false;
};

// The layout mode (default 2) and command flag of the running layout operation.
struct SLayoutContextScope {
  explicit SLayoutContextScope(bool inherit = false, bool detached = false);
  ~SLayoutContextScope();
  SLayoutContextScope(const SLayoutContextScope&) = delete;
  SLayoutContextScope& operator=(const SLayoutContextScope&) = delete;

  static SLayoutContextScope* Current();
  // The id of the first thread that pushed a scope (0 while none did).
  static std::uint64_t OwnerThreadId();

  std::int32_t m_layoutMode = 2;
  bool m_commandFlag = false;
  std::uint64_t m_threadId = 0;
  SLayoutContextScope* m_next = nullptr;

 private:
  struct Bottom {};
  explicit SLayoutContextScope(Bottom);
  bool m_linked = false;
};

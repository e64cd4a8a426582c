// Owns one reference on an engine interface for the length of a test scope.
#pragma once

template <class I>
struct Held {
  I* p = nullptr;
  ~Held() { Reset(); }
  void Reset() {
    if (p) p->Release();
    p = nullptr;
  }
  I* operator->() const { return p; }
  I** out() { return &p; }
};

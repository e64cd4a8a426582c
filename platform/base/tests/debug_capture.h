// Collects the debugger output (plat::DebugOutput) while it lives, for tests. Header-only, so
// the tests of every module can use it.
#pragma once

#include <mutex>
#include <string>

#include "platform/base/debug.h"

namespace plat::test {

class DebugCapture {
 public:
  DebugCapture() { plat::SetDebugHandler(&DebugCapture::Handle, this); }
  ~DebugCapture() { plat::SetDebugHandler(nullptr, nullptr); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::wstring Text() const {
    std::lock_guard<std::mutex> g(lock_);
    return text_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    text_.clear();
  }

 private:
  static void Handle(void* self, const std::wstring& text) {
    auto* c = static_cast<DebugCapture*>(self);
    std::lock_guard<std::mutex> g(c->lock_);
    c->text_ += text;
  }
  mutable std::mutex lock_;
  std::wstring text_;
};

}  // namespace plat::test

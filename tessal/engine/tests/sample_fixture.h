// The file-backed heap of the sample tests, and a count of the process's mappings of sample
// memory (from /proc/self/maps).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tessal/engine/media_sample.h"
#include "tessal/engine/tests/heap_fixture.h"

namespace sampletest {

// Lines of /proc/self/maps that name `part` (the page-file mappings are "memfd:zor-mapping").
inline int MappingsNamed(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) n += line.find(part) != std::string::npos;
  return n;
}
inline int PageFileMappings() {
  return MappingsNamed("zor-mapping");
}

using SampleTest = memtest::HeapTest;

// A sample held by the test through its non-delegating unknown.
struct Held {
  explicit Held(tsl::CMediaSample* s) : s(s) { s->NonDelegatingAddRef(); }
  ~Held() { s->NonDelegatingRelease(); }
  tsl::CMediaSample* operator->() const { return s; }
  tsl::IMediaSample* I() const { return s; }
  tsl::CMediaSample* s;
};

}  // namespace sampletest

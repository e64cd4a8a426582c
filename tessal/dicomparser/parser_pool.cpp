/*
 * Pairs each pooled object with one COM parser component; the build flag is read only at
 * construction, so existing parsers keep their build.
 */
#include "tessal/dicomparser/parser_pool.h"

#include <atomic>

namespace {
std::atomic<bool> g_serverBuild{false};
}  // namespace

CReusableParser::CReusableParser(IUnknown* outer, long* result)
    : CZorUnknown(L"CReusableParser", outer, result) {
  const HRESULT hr = CreateObjectParser(g_serverBuild.load(), &m_pComponent);
  if (result) *result = hr;
}

CReusableParser::~CReusableParser() {
  if (m_pComponent) m_pComponent->Release();
}

void CReusableParser::UseServerBuild(bool server) { g_serverBuild.store(server); }

CCachedAllocator<CReusableParser>& GetParserPool() {
  // Built on the first call; C++ makes that initialisation thread-safe.
  static CCachedAllocator<CReusableParser> pool(kParserPoolLimit);
  return pool;
}

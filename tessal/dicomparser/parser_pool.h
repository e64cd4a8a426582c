// The process-wide pool of DICOM parser components: parsing work items take a parser, parse
// one object and give it back. At most 500 idle parsers are kept.
#pragma once

#include "tessal/base/zor_unknown.h"
#include "tessal/dicomparser/parser_component.h"
#include "tessal/engine/cache_list.h"

class CReusableParser : public CZorUnknown, public CReusable<CReusableParser> {
 public:
  // Creates the component; on failure *result receives the HRESULT and the parser has none.
  CReusableParser(IUnknown* outer, long* result);
  ~CReusableParser() override;

  IObjectParser* Component() const { return m_pComponent; }
  // A parser without a component is never kept.
  bool IsReusable() const override { return m_pComponent != nullptr; }

  // The component build new parsers use (the viewer's unless the server sets its own).
  static void UseServerBuild(bool server);

 private:
  IObjectParser* m_pComponent = nullptr;
};

inline constexpr std::int32_t kParserPoolLimit = 500;

CCachedAllocator<CReusableParser>& GetParserPool();

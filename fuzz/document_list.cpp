// The document manager's reader of a document server's list page (XML, no DTD, no external
// entities), as the reports manager and the base read it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/base/text.h"
#include "viewer/priors/model/document_mngr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  std::wstring text;
  if (!plat::TryUtf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size), text)) return 0;
  CDMSDocumentMngr reports;
  DocList docs;
  reports.ParseWebContent(text, docs);
  for (const DocPtr& d : docs) (void)(d->GetLink().size() + d->GetTitle().size());
  return 0;
}

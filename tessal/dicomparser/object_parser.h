// The parse operation of the DICOM parser component: walks one DICOM file and reports its
// elements, as wide text, to the streaming engine's element callback, followed by elements
// that describe the file itself (groups 3333 and 3113, (6001,0102), (60xx,3001)-(60xx,3003)).
// The element text forms and the element selection are described in README.md.
#pragma once

#include <cstdint>

#include "platform/base/status.h"

namespace dicomparser {

class ByteSource;

// Both callbacks run on the calling thread before the parse returns. A non-zero result of the
// element callback stops the parse.
using ElementCallback = std::int32_t (*)(const wchar_t* text, const wchar_t* elementText,
                                         void* context);
using ErrorCallback = std::int32_t (*)(std::int32_t code, const wchar_t* message, void* context);

enum class ElementTextForm {
  kNested,  // tag U+0002 value U+0005, or U+0003 nested elements U+0004 U+0005 (viewer build)
  kFlat,    // "(gggg,eeee)" U+0003 value, sequences as item texts (server build)
};

class CObjectParser {
 public:
  explicit CObjectParser(ElementTextForm form = ElementTextForm::kNested) : form_(form) {}

  // Parses the file named by path (a file name, or a file name, an offset and a length joined
  // by "," or ";" for a byte range of a larger file) and reports the elements that request
  // asks for (empty or null: all). Returns S_OK with *objectCount 1, or the failure code with
  // *objectCount 0, *errorCode set to the same code and one call of onError (when given).
  HRESULT Parse(const wchar_t* path, const wchar_t* request, ElementCallback onElement,
                std::int32_t* objectCount, void* context, ErrorCallback onError,
                std::int32_t* errorCode) const;

  // The same over bytes already at hand; name is the element callback's first text.
  HRESULT ParseSource(ByteSource& source, const wchar_t* name, const wchar_t* request,
                      ElementCallback onElement, std::int32_t* objectCount, void* context,
                      ErrorCallback onError, std::int32_t* errorCode) const;

  ElementTextForm form() const { return form_; }

 private:
  ElementTextForm form_;
};

}  // namespace dicomparser

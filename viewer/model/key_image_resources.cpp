// The study's key-image resources sorted into key-image objects and stored key-image notes.
#include <exception>
#include <string>

#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/study_envelope.h"

namespace {

// A text shorter than the prefix cannot match; an equal one does, so callers check for what
// follows.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && plat::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Both lists are appended to, not cleared, and the return value is the number of resources given,
// not of those sorted in. An exception ends the loop and is only traced; what was collected before
// it stays.
int CStudyEnvelope::GetKeyImageObjList(const std::vector<CBasicControlSection*>& resources,
                                       const std::wstring& prefix,
                                       std::vector<std::unique_ptr<CKeyImage>>& keyImages,
                                       std::vector<CBasicControlSection*>& dicomObjects) {
  IStudyEnvelopeFactory* factory = GetStudyEnvelopeFactory();
  try {
    for (CBasicControlSection* resource : resources) {
      if (!resource) continue;
      const std::wstring name = resource->GetName();
      // This test comes first, so a "DICOMOBJ" name is not tried against the prefix even when its
      // type is not "KIN".
      if (StartsWithNoCase(name, L"DICOMOBJ")) {
        const std::wstring type = resource->GetData(L"TYPE", L"");
        if (type.empty() || !plat::EqualNoCase(type, L"KIN")) continue;
        // "DICOMOBJ" has 8 characters, so index 8 is the one after it: "DICOMOBJ#1" is taken,
        // plain "DICOMOBJ" is not.
        if (name.size() > 8 && name[8] == L'#') dicomObjects.push_back(resource);
      } else if (StartsWithNoCase(name, prefix) && name.size() > prefix.size() &&
                 name[prefix.size()] == L'#') {
        if (factory)
          if (std::unique_ptr<CKeyImage> image = factory->CreateKeyImage(*this, *resource))
            keyImages.push_back(std::move(image));
      }
    }
  } catch (const std::exception& e) {
    DebugTrace(L"Description = %s\n", plat::Utf8ToWide(e.what()).c_str());
  } catch (const std::string&) {
    DebugTrace(L"%s std::string Exception caught in %s", std::to_wstring(__LINE__).c_str(),
               L"CStudyEnvelope::GetKeyImageObjList");
  }
  return static_cast<int>(resources.size());
}

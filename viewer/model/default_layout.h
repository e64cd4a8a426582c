// The key under which a study's resolved default layout sits in the control-file cache.
#pragma once

#include <string>

#include "viewer/model/cached_control_file_loader.h"

// Resource "default", key name "default:" and the study identifier, over the loader's settings.
CCachedControlFileLoader::SKey DefaultLayoutCacheKey(const SServerZavazuInfo& info,
                                                     const std::wstring& studyId);

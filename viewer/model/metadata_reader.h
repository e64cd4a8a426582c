// An image's metadata read from DICOM bytes through the streaming DICOM reader: every element
// with its text (several values joined by "\", attribute tags as "(gggg,eeee)"), sequences
// with their items, group 0002 included; bulk data keeps the name of its value representation.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/status.h"
#include "viewer/model/metadata.h"

// A file named in UTF-8. On a failure what was read before it stays in metadata; message
// (optional) tells what went wrong.
HRESULT ReadMetaDataFile(const std::string& path, CMetaData& metadata,
                         std::string* message = nullptr);
HRESULT ReadMetaDataBytes(const void* data, std::size_t size, CMetaData& metadata,
                          std::string* message = nullptr);

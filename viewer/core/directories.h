// Creating the folders of a path.
#pragma once

#include <string>

// Creates every missing folder of the path's folder part; the last component is a file name
// and is never created. True when all of them exist as folders afterwards (also for a path
// without a folder part); false at the first one that can neither be made nor found.
bool CreatePathDirectories(const std::wstring& path);

// An object's DICOM header as a tree of tag, representation, description and value for the
// header dialog: file meta, group lengths and pixel data are left out; texts are decoded in
// the header's character set, or taken from the viewer's model where it holds them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "viewer/dicom/dicom_elements.h"

struct SHeaderTreeNode {
  std::uint32_t tag = 0;
  std::wstring vr;           // CTN's two-letter name; "SI" for items
  std::wstring description;  // "Private Tag" for odd groups, "Unknown Tag" without an entry
  std::wstring value;
  std::vector<std::unique_ptr<SHeaderTreeNode>> children;
  SHeaderTreeNode* parent = nullptr;
};

// The tree of an imported object (its character set element normalised first). modelTexts,
// used only with a character set, replace the decoded values of their tags.
std::unique_ptr<SHeaderTreeNode> BuildHeaderTreeFromObject(
    CtnObject* object, unsigned long options,
    const std::map<std::uint32_t, std::wstring>* modelTexts = nullptr);

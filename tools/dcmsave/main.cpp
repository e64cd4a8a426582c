// dcmsave: DICOM objects as the series save writes them. So far:
//   dcmsave tree FILE     the header tree of an image (tag, representation, description, value)
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/base/text.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/header_tree.h"

namespace {

void Print(const SHeaderTreeNode& node, int depth) {
  for (const auto& child : node.children) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "(%04x,%04x)", child->tag >> 16, child->tag & 0xFFFF);
    std::cout << std::string(static_cast<std::size_t>(depth) * 2, ' ') << tag << " "
              << plat::WideToUtf8(child->vr) << " " << plat::WideToUtf8(child->description) << " ["
              << plat::WideToUtf8(child->value) << "]\n";
    Print(*child, depth + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "tree") {
    std::cerr << "usage: dcmsave tree FILE\n";
    return 2;
  }
  CtnObject object = DicomOpenFile(plat::Utf8ToWide(argv[2]));
  if (!object) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 1;
  }
  const auto root = BuildHeaderTreeFromObject(&object, 0x84);
  DicomCloseObject(&object);
  if (!root) return 1;
  Print(*root, 0);
  return 0;
}

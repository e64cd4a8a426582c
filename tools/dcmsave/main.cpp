// dcmsave: DICOM objects as the series save writes them. So far:
//   dcmsave tree FILE     the header tree of an image (tag, representation, description, value)
//   dcmsave image HEADER PIXELS BITS OUT [--colour] [--drop-private]
//                         one image from its header file and raw frames as a DICOM file
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <fstream>
#include <sstream>

#include "platform/base/text.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/header_tree.h"
#include "viewer/dicom/image_dicom_writer.h"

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

int Image(int argc, char** argv) {
  SObjectPreparationValues values;
  values.hasSlice = true;
  bool dropPrivate = false;
  for (int i = 6; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--colour") values.colourKind = 2;
    else if (option == "--drop-private") dropPrivate = true;
    else return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[3] << "\n";
    return 1;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string raw = bytes.str();
  SImageDicomPixels pixels;
  pixels.bytes.assign(raw.begin(), raw.end());
  pixels.bitsPerPixel = std::atoi(argv[4]);
  std::wstring error;
  if (!WriteImageDicomFile(plat::Utf8ToWide(argv[2]), values, pixels, dropPrivate,
                           plat::Utf8ToWide(argv[5]), &error)) {
    std::cerr << plat::WideToUtf8(error) << "\n";
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "image") {
    const int result = Image(argc, argv);
    if (result == 2) std::cerr << "usage: dcmsave image HEADER PIXELS BITS OUT [--colour] [--drop-private]\n";
    return result;
  }
  if (argc != 3 || std::string(argv[1]) != "tree") {
    std::cerr << "usage: dcmsave tree FILE\n"
                 "       dcmsave image HEADER PIXELS BITS OUT [--colour] [--drop-private]\n";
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

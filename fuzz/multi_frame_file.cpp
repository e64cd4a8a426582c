// The frames of a pixel data value: CDICOMMultiFrameFile (native frames, encapsulated frames
// with and without a basic offset table) and CVirtualFrameFile (fragments joined), each frame
// read whole and in small pieces.
//
// Input: one byte of parameters (bit 0: native rather than encapsulated; bits 1-3: the frame
// count hint), then the value's bytes. Native frames are 8 x 8 samples of 16 bits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_input.h"
#include "tessal/engine/file_link.h"
#include "tessal/graph/multi_frame_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::InputReader in(data, size);
  const std::uint8_t parameters = in.Byte();
  const std::wstring path = zorfuzz::WriteScratch("multi_frame", in.Rest(), in.RestSize());
  auto* link = new tsl::CFileLink(path.c_str());
  link->NonDelegatingAddRef();
  tsl::IFileZavazuor* value = nullptr;
  std::size_t total = 0;
  if (link->GetZavazuor(&value) == S_OK && value) {
    tsl::SMediaType mt;
    mt.kind = (parameters & 1) ? 6 : 15;
    mt.width = 8;
    mt.height = 8;
    mt.bits = 16;
    mt.samples = 1;
    auto* parser = new tsl::CDICOMMultiFrameFile(nullptr, mt, (parameters >> 1) & 7);
    parser->NonDelegatingAddRef();
    parser->AddZavazuor(nullptr, value);
    for (int n = 0; n < 64; ++n) {
      tsl::IFileZavazuor* frame = nullptr;
      std::uint32_t number = 0;
      bool last = false;
      if (parser->GetNextFrame(&frame, &number, &last) != S_OK || !frame) break;
      const std::uint64_t frameSize = frame->GetSize();
      if (frameSize <= zorfuzz::kMaxInput) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frameSize) + 16);
        total += frame->ReadAt(bytes.data(), 0, static_cast<std::uint32_t>(bytes.size()));
        std::uint8_t piece[7];
        frame->SetFilePointer(0, tsl::FILE_BEGIN);
        for (std::uint32_t got; (got = frame->Read(piece, sizeof piece)) != 0;) total += got;
      }
      frame->Release();
      if (last) break;
    }
    parser->NonDelegatingRelease();
    value->Release();
  }
  link->NonDelegatingRelease();
  zorfuzz::Consume(total);
  return 0;
}

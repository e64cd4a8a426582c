// The byte range of each frame inside an uncompressed multi-frame pixel block: frames of
// equal size, one after another.
#pragma once

#include <cstdint>

class IPixelParser {
 public:
  virtual ~IPixelParser() = default;
  // The place of frame index; false when the block holds no such frame.
  virtual bool GetFrame(int index, std::uint64_t* offset, std::uint64_t* size) = 0;
  virtual void SetFrameSize(std::uint32_t size) = 0;
  virtual void SetFrameCount(int count) = 0;
  virtual void SetBlock(std::int32_t offset, std::uint64_t totalLength) = 0;
};

class CPixelParser : public IPixelParser {
 public:
  static constexpr int kUncompressed = 21;

  explicit CPixelParser(int kind = kUncompressed) : m_kind(kind) {}
  // Checks the range with the frame size held (that of the previous call or the one set),
  // then takes total length / frame count as the frame size. Refused: a frame count of 0 or
  // less, and a frame that would end beyond the block.
  bool GetFrame(int index, std::uint64_t* offset, std::uint64_t* size) override;
  void SetFrameSize(std::uint32_t size) override { m_frameSize = size; }
  void SetFrameCount(int count) override { m_frameCount = count; }
  void SetBlock(std::int32_t offset, std::uint64_t totalLength) override {
    m_blockOffset = offset;
    m_totalLength = totalLength;
  }
  int GetKind() const { return m_kind; }
  std::uint32_t GetFrameSize() const { return m_frameSize; }

 private:
  std::int32_t m_frameCount = 0;
  int m_kind;
  std::uint32_t m_frameSize = 0;
  std::int32_t m_blockOffset = 0;
  std::uint64_t m_totalLength = 0;
};

// Common base of the Clarvex lossless compressor-expanders and the factory that makes them.
#pragma once

#include <cstddef>
#include <cstdint>

class ImageInfo;

// Compressor types (cr_ex_type) that CEManager::GetCE builds.
enum : int32_t {
  kCe16Unsigned = 20,
  kCe8Unsigned = 21,
  kCe16Signed = 22,
  kCe8Signed = 23,
  kCeArc12 = 24,
  kCeArc16 = 25,
  // The numbering has gaps: GetCE answers 26 and 28 with null, like any other number outside this
  // list.
  kCeMultiResolution = 27,
  kCePlanarRgb = 29,
};

// Error codes of a compressor-expander (texts by GetErrorText).
enum : int32_t {
  // The values are positions in the text table that ErrorText reads, so a new code belongs at the
  // end together with its text.
  kCeNoError = 0,
  kCeGeneral = 1,
  kCeNoMemory = 2,
  kCeBadStream = 3,
  kCeNullParameter = 4,
  kCeNotPrepared = 5,
  kCeResultTooLarge = 6,
  kCeBadSourcePointer = 7,
  kCeBadDestinationPointer = 8,
  kCeBadSourceSize = 9,
  kCeBadDestinationSize = 10,
  kCeBadState = 11,
  kCeInputEnded = 12,
  kCeOutputEnded = 13,
  kCeEndOfBlock = 14,
  kCeNewerStream = 15,
  kCeEndOfFrame = 16,
  kCeBadChecksum = 17,
  kCeTooSmallForMultiResolution = 18,
  kCeOutOfRange = 19,
  kCeSourceTooSmall = 20,
  kCeDestinationTooSmall = 21,
};

// Common state and fallbacks of one compressor-expander; a concrete class supplies the five
// prepare, process and end steps. The bool results tell success, and the reason for a failure is
// read separately through GetErrorCode or GetErrorText. The image is borrowed, not owned: the size
// queries read through the pointer at each call, so the ImageInfo must outlive this object.
class MCompressorExpander {
 public:
  explicit MCompressorExpander(ImageInfo* image);
  MCompressorExpander(const MCompressorExpander&) = delete;
  MCompressorExpander& operator=(const MCompressorExpander&) = delete;
  // Virtual because CEManager::GetCE hands out derived objects through a base pointer that the
  // caller deletes.
  virtual ~MCompressorExpander();

  virtual bool PrepareCompress() = 0;
  // Sizes are in/out: offered bytes in, consumed (source) or written (destination) bytes out,
  // unless the concrete class states otherwise.
  virtual bool Compress(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) = 0;
  virtual bool EndCompress(void* dst, size_t* dstBytes) = 0;
  virtual bool PrepareExpand() = 0;
  virtual bool Expand(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) = 0;
  virtual bool ExpandLevel(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes,
                           int level);
  virtual bool Reserved7(const void*, size_t*, void*, size_t*, int, int, int);
  virtual int GetLevelCount();
  virtual uint32_t GetLevelDataSize(int level);
  virtual int FindLevel(int rows, int columns);
  virtual int GetRows(int level);
  virtual int GetColumns(int level);
  virtual bool SetLevel(int level);
  virtual bool Reserved14(int);
  virtual bool Reserved15(int);
  virtual bool Reserved16(int);
  virtual bool GetExpandedSize(int* rows, int* columns, int* x, int* y, bool* flag);
  virtual const char* GetErrorText();
  virtual void* Reserved19();
  virtual void SetType(int type);
  // The base gives 0 whatever was compressed; the nominal ratio is a separate stored figure that
  // starts at 1.
  virtual float GetCompressionRatio();
  virtual float GetExpandRatio();

  int GetErrorCode() const { return m_error; }
  int GetType() const { return m_type; }
  int GetRequestedLevel() const { return m_level; }
  float GetNominalRatio() const { return m_nominalRatio; }
  const char* GetDescription() const { return m_description; }
  ImageInfo* GetImageInfo() const { return m_image; }

  static const char* ErrorText(int code);

 protected:
  // Not freed by this class, so a derived class must assign text that outlives the object, such as
  // a string literal.
  const char* m_description = "Unknown";
  int32_t m_reserved = 0;
  // The base only initialises and reads this; setting and clearing it is left to the derived
  // classes.
  int32_t m_error = kCeNoError;
  int32_t m_type = 0;
  int32_t m_flag = 0;
  // Last level given to the base SetLevel; the base GetRows and GetColumns do not consult it.
  int32_t m_level = 0;
  float m_nominalRatio = 1.0f;
  ImageInfo* m_image = nullptr;
};

// Keeps no record of the objects it makes, only the last error code. That code is shared by all
// users of the process-wide manager.
class CEManager {
 public:
  CEManager();
  CEManager(const CEManager&) = delete;
  CEManager& operator=(const CEManager&) = delete;
  virtual ~CEManager();

  // The process-wide manager, created on first use.
  static CEManager* GetCEManager();
  // A new compressor-expander for `type` that the caller deletes, or null.
  MCompressorExpander* GetCE(int type, ImageInfo* image);

  int GetErrorCode() const { return m_error; }
  virtual const char* GetErrorText();

 private:
  int32_t m_error = 0;
};

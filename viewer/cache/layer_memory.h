// The bytes behind a cache layer: plain heap memory, a mapping backed by memory and swap (the
// paging file), or a mapping backed by a temporary file that is deleted when closed. Mapped
// kinds are reached through a view that exists only while someone holds the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plat {
class FileMapping;
class MappedView;
class LockedFile;
}  // namespace plat

enum ELayerMemoryMode : int { MEMORY_HEAP = 0, MEMORY_PAGING = 1, MEMORY_TEMP_FILE = 2 };

// The layers' own memory blocks live in a namespace of their own: the viewer core's memory
// blocks carry the same class name, and one program links both.
namespace layers {

class CMappedMemory {
 public:
  CMappedMemory();
  virtual ~CMappedMemory();
  CMappedMemory(const CMappedMemory&) = delete;
  CMappedMemory& operator=(const CMappedMemory&) = delete;

  // A size of 0 fails. A change of kind or size releases the old block (its bytes are kept
  // up to the smaller size). Views must be unmapped first.
  virtual bool Resize(std::size_t size, bool useHeap);
  virtual void Free();
  // Maps the whole block (heap memory needs no mapping); null when empty or on failure.
  void* Map();
  void Unmap();
  std::size_t Size() const { return m_size; }
  bool IsHeap() const { return m_heap != nullptr; }
  // Appends the block to the file ("ab"); throws std::wstring "fopen" or "fwrite".
  void AppendToFile(const std::wstring& path);

 protected:
  // The mapping to make views of after a resize; false on failure (nothing changed).
  virtual bool MakeMapping(std::size_t size, std::unique_ptr<plat::FileMapping>& out);

  std::unique_ptr<std::uint8_t[]> m_heap;
  std::unique_ptr<plat::FileMapping> m_mapping;
  std::unique_ptr<plat::MappedView> m_view;
  std::size_t m_size = 0;
};

// Backed by a temporary file in the system temporary folder's "ViewerMappedMemory" folder,
// named after the record's path (escaped to one file name), the layer number and the object.
class CTempFileMappedMemory : public CMappedMemory {
 public:
  CTempFileMappedMemory(const std::wstring& recordPath, int layerNumber);
  ~CTempFileMappedMemory() override;
  bool Resize(std::size_t size, bool useHeap) override;
  void Free() override;
  // The path the file was created under (it is deleted at once; empty before the first
  // resize).
  const std::wstring& GetFileName() const { return m_fileName; }

 protected:
  bool MakeMapping(std::size_t size, std::unique_ptr<plat::FileMapping>& out) override;

 private:
  std::wstring m_recordPath;
  int m_layerNumber;
  std::wstring m_fileName;
  std::unique_ptr<plat::LockedFile> m_file;
};

}  // namespace layers

using layers::CTempFileMappedMemory;

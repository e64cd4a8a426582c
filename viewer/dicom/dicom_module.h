// DICOM modules: named, lockable groups of properties ordered by tag, themselves properties,
// read from and written to CTN objects, streams and files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/dicom/dicom_property.h"

class IDicomModule : public IDicomProperty {
 public:
  virtual bool AddProperty(IDicomProperty* property, bool owned) = 0;
  virtual bool RemoveProperty(IDicomProperty* property) = 0;
  virtual void ClearProperties() = 0;
  virtual std::size_t GetPropertyCount() const = 0;
  virtual bool ImportFromFile(const std::wstring& path, unsigned long options) = 0;
  virtual bool ImportFromCFile(std::FILE* file, unsigned long options) = 0;
  virtual bool ImportFromMemory(const std::uint8_t* bytes, std::size_t length,
                                unsigned long options) = 0;
  virtual bool ExportToFile(const std::wstring& path, unsigned long options) = 0;
  virtual bool ExportToCFile(std::FILE* file, unsigned long options) = 0;
  virtual bool ExportToMemory(std::vector<std::uint8_t>* bytes, unsigned long options) = 0;
  virtual IDicomProperty* FindProperty(std::uint32_t tag) = 0;
  virtual const IDicomProperty* FindProperty(std::uint32_t tag) const = 0;
  virtual CDicomModule* CreateInstance() const = 0;
};

// Modules nested under a virtual tag answer lookups of their own properties.
class IVirtualPropertyContainer {
 public:
  virtual IDicomProperty* FindProperty(std::uint32_t tag) = 0;
  virtual const IDicomProperty* FindProperty(std::uint32_t tag) const = 0;

 protected:
  ~IVirtualPropertyContainer() = default;
};

class CDicomModule : public IDicomModule {
 public:
  explicit CDicomModule(const std::wstring& name);
  ~CDicomModule() override;
  CDicomModule(const CDicomModule&) = delete;
  CDicomModule& operator=(const CDicomModule&) = delete;

  std::uint32_t GetTag() const override { return 0xFFFFFFFFu; }
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override { return m_name; }
  void Dump(int level) const override;
  bool IsNull() const override;
  void SetNull(bool null) override;
  bool IsEqualTo(const IDicomProperty&) const override { return false; }
  bool IsLessThan(const IDicomProperty&) const override { return false; }
  void SetCharacterSet(const std::wstring& characterSet) override;
  std::wstring GetCharacterSet() const override;

  bool AddProperty(IDicomProperty* property, bool owned) override;
  bool RemoveProperty(IDicomProperty* property) override;
  void ClearProperties() override;
  std::size_t GetPropertyCount() const override { return m_properties.size(); }
  bool ImportFromFile(const std::wstring& path, unsigned long options) override;
  bool ImportFromCFile(std::FILE* file, unsigned long options) override;
  bool ImportFromMemory(const std::uint8_t* bytes, std::size_t length,
                        unsigned long options) override;
  bool ExportToFile(const std::wstring& path, unsigned long options) override;
  bool ExportToCFile(std::FILE* file, unsigned long options) override;
  bool ExportToMemory(std::vector<std::uint8_t>* bytes, unsigned long options) override;
  IDicomProperty* FindProperty(std::uint32_t tag) override;
  const IDicomProperty* FindProperty(std::uint32_t tag) const override;
  CDicomModule* CreateInstance() const override { return nullptr; }

  virtual int GetDefaultOrderCode() const { return 2; }
  virtual unsigned long GetFileOptions(const std::wstring& path) const;
  virtual bool IsValid() const { return true; }
  virtual bool IsEqual(const CDicomModule& other) const;
  virtual bool IsLess(const CDicomModule& other) const;
  virtual bool IsNotEqual(const CDicomModule& other) const { return !IsEqual(other); }
  // Adds a property for every attribute of the groups (0xFFFF: all) that the module does not
  // declare; true when one was added.
  virtual bool ImportUnknownElements(CtnObject* object, unsigned long options,
                                     std::uint16_t group);

  bool ImportCharacterSet(CtnObject* object, unsigned long options);
  const std::wstring& GetName() const { return m_name; }
  // The properties in tag order.
  std::vector<IDicomProperty*> Properties() const;

 protected:
  mutable std::recursive_mutex m_lock;
  std::map<std::uint32_t, IDicomProperty*> m_properties;
  std::wstring m_name;
  std::wstring m_characterSet;
  std::vector<std::pair<bool, IDicomProperty*>> m_owned;
};

// A module standing in its parent's list under a virtual tag (odd groups 0003 and 0009).
class CDicomModuleProperty : public CDicomModule, public IVirtualPropertyContainer {
 public:
  CDicomModuleProperty(const std::wstring& name, std::uint32_t virtualTag, CDicomModule* parent);
  std::uint32_t GetTag() const override { return m_virtualTag; }
  void Dump(int level) const override { CDicomModule::Dump(level - 1); }
  IDicomProperty* FindProperty(std::uint32_t tag) override { return CDicomModule::FindProperty(tag); }
  const IDicomProperty* FindProperty(std::uint32_t tag) const override {
    return CDicomModule::FindProperty(tag);
  }
  virtual bool IsEqualModuleProperty(const CDicomModuleProperty& other) const;
  virtual bool IsLessModuleProperty(const CDicomModuleProperty& other) const;
  virtual bool IsNotEqualModuleProperty(const CDicomModuleProperty& other) const;

 protected:
  std::uint32_t m_virtualTag;
};

// The file meta attributes a presentation state carries.
struct SMetaHeader : public CDicomModuleProperty {
  explicit SMetaHeader(CDicomModule* parent = nullptr);
  TDicomBinary fileMetaInformationVersion;
  TDicomString transferSyntaxUid;
};

// Closes a CTN object when it goes.
class DcmObjectCleanup {
 public:
  explicit DcmObjectCleanup(CtnObject object = nullptr) : m_object(object) {}
  ~DcmObjectCleanup();
  DcmObjectCleanup(const DcmObjectCleanup&) = delete;
  DcmObjectCleanup& operator=(const DcmObjectCleanup&) = delete;
  CtnObject* Address() { return &m_object; }
  CtnObject Get() const { return m_object; }

 private:
  CtnObject m_object;
};

// The stream's elements, items and fragments all lie inside it (checked before CTN reads it).
bool IsWellFormedStream(const std::uint8_t* bytes, std::size_t length);
// A new empty CTN object with the options; null (traced) on failure.
CtnObject CreateDcmObject(unsigned long options);
// The option word of a file: 1 without a meta header, a Part 10 word from its transfer
// syntax, 0 when it cannot be read.
unsigned long DetectFileOptions(const std::wstring& path);
// A copy of the object with the study, series and a new SOP Instance UID; null on failure.
CtnObject CopyObjectWithNewUids(CtnObject* object, const std::wstring& studyUid,
                                const std::wstring& seriesUid, std::wstring* newSopUid);
// A new module of the module's class, equal to it but for the three UIDs; null on failure.
CDicomModule* DuplicateWithNewUids(const CDicomModule* module, const std::wstring& studyUid,
                                   const std::wstring& seriesUid, std::wstring* newSopUid);
// A new UID from the process-wide generator; empty without one or when it fails.
std::wstring NewUid();
// The generator NewUid asks (not owned); null: none.
class CGuidManager;
void SetUidGenerator(CGuidManager* generator);
// The outside converter (DCMTK's dcmconv, "Dcmconv.exe" of the system) re-encodes a stream
// with the switch ("+te", "+tb"); false when it is missing or fails.
bool ConvertWithOutsideTool(std::vector<std::uint8_t>& bytes, const std::wstring& switches);

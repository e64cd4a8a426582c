// What the template manager asks of the resource store: the list of stored resources of a
// type, their deletion, and the control-file loaders and request texts of one resource. The
// default store goes to the server through the data model's loaders and the image cache; tests
// and the application may install another.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CConfigFileLoader;

// One listed resource: its stored name, display name and scope, and the listed attribute
// values in the order of the request.
struct SResData {
  std::wstring escapedName;
  std::wstring name;
  int scope = 5;
  int resourceType = -1;
  std::vector<std::wstring> values;
};

class IAnnotationTemplateStore {
 public:
  virtual ~IAnnotationTemplateStore() = default;
  // Appends one record per stored resource of the type; answers the number appended. The
  // attribute list is comma-separated; scope 5 asks for every scope.
  virtual int LoadList(int resourceType, const std::wstring& attributes, std::vector<SResData>& out,
                       int scope) = 0;
  // Sends the delete request; the reply is not read.
  virtual bool DeleteResource(const std::wstring& name, int resourceType, int scope) = 0;
  // The request text of one resource.
  virtual std::wstring FormatRequest(int resourceType, bool save, int scope,
                                     const std::wstring& name) = 0;
  // A new cached control-file loader for the type.
  virtual std::unique_ptr<CConfigFileLoader> CreateLoader(int resourceType) = 0;
  virtual bool LoadFile(CConfigFileLoader& loader, const std::wstring& request) = 0;
  virtual bool SaveFile(CConfigFileLoader& loader, const std::wstring& request) = 0;
};

// The installed store (the server store when none is installed).
IAnnotationTemplateStore& GetAnnotationTemplateStore();
// Installs a store (not owned); null restores the server store.
void SetAnnotationTemplateStore(IAnnotationTemplateStore* store);

// The request texts of the server store: "ResourceType", "Action" ("LoadList" with
// "ListAttributes", or "Delete" with "ResourceName") and "ProfileType" (the scope's name, empty
// for every scope), one line each.
std::wstring ListRequestText(int resourceType, const std::wstring& attributes, int scope);
std::wstring DeleteRequestText(const std::wstring& name, int resourceType, int scope);

// The list reply of the resource servlet read into records: unless the kind is 6 everything up
// to and including the first "endHeaderMark" is skipped (no marker: no records); each
// non-empty line is "name=value,value,..." (an "=" after the name is ordinary text).
int ParseResourceList(const std::wstring& reply, int transportKind, int resourceType, int scope,
                      std::vector<SResData>& out);

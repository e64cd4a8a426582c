// The DICOM parser component: a COM class over CObjectParser, in its two builds. The viewer
// build reports elements in the nested text form, the server build in the flat form.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "tessal/dicomparser/object_parser.h"

// {CD677F70-65E4-49BA-8322-B6FE72D59B19}
extern const CLSID CLSID_ObjectParser;
// {5B3E55E8-44DB-4F9D-BB55-EE91711C1B2E}
extern const IID IID_IObjectParser;
// {F65CD444-FA7F-4EFD-BF87-981D82B03036}
extern const CLSID CLSID_ObjectParserServer;
// {FDA4970A-48E5-434A-860D-6F3C7ADAF4FC}
extern const IID IID_IObjectParserServer;

// A dual interface: the four automation slots come first (not supported here), then Parse at
// position 7 and Configure at position 8.
struct IObjectParser : IUnknown {
  virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t locale, void** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, const wchar_t** names, std::uint32_t count,
                                std::uint32_t locale, std::int32_t* ids) = 0;
  virtual HRESULT Invoke(std::int32_t id, REFIID iid, std::uint32_t locale, std::uint16_t flags,
                         void* params, void* result, void* exception, std::uint32_t* argError) = 0;
  // (path, request, element callback, 0, out object count, context, error callback, out error
  // code). The object count is 0 for a failed parse.
  virtual HRESULT Parse(const wchar_t* path, const wchar_t* request,
                        dicomparser::ElementCallback onElement, std::intptr_t reserved,
                        std::int32_t* objectCount, void* context,
                        dicomparser::ErrorCallback onError, std::int32_t* errorCode) = 0;
  // The metadata configuration's name/value text, once at start-up; *value receives 0.
  virtual HRESULT Configure(const wchar_t* text, std::int32_t* value) = 0;

 protected:
  ~IObjectParser() = default;
};

// Supplies both builds' classes to COM activation.
void RegisterObjectParserClasses();

// Creates a component as the engine does on the calling thread: initialise COM, create the
// class as IUnknown in every server context, run it, ask for IObjectParser (of the server
// build when `server`). *out is null on failure and the failing HRESULT is returned.
HRESULT CreateObjectParser(bool server, IObjectParser** out);

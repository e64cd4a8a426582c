// The streaming image collection a series publishes for the streaming engine: its main
// interface and the parameter, property and property-setting interfaces reached through
// QueryInterface, with the factory the engine's owner installs.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

// {1F321511-FCA7-4943-9233-14A916AD1E9C}
extern const IID IID_IImageCollectionParameters;
// {49500025-8D91-40A1-893F-CF95AC1F53CB}
extern const IID IID_IImageCollectionProperties;
// {94FB60B2-CFF7-4B08-BC44-7299F6F1B4A8}
extern const IID IID_IImageCollectionPropertySetter;

struct IImageCollection : IUnknown {
  virtual HRESULT Initialize(int frameCount, int option) = 0;
  virtual int GetFrameCount() = 0;
  virtual HRESULT AddFrame(const GUID& identity, int index, int flag) = 0;
  virtual HRESULT RemoveFrame(int index) = 0;
  // The three settings and the list of values copied on rebuild.
  virtual void GetSettings(int settings[3]) = 0;
  virtual void SetSettings(const int settings[3]) = 0;
  virtual std::vector<int> GetValues() = 0;
  virtual void SetValues(const std::vector<int>& values) = 0;
  // Leaves the streaming engine's viewer adapter.
  virtual void Detach() = 0;
  virtual void SendOverlayCommand(int command, bool show) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetPresentationMode(int code) = 0;
  virtual void AddToState(int value) = 0;

 protected:
  ~IImageCollection() = default;
};

struct IImageCollectionParameters : IUnknown {
  // A parameter source of a frame under a parameter number (39, 41) or a second identity.
  virtual HRESULT AttachParameter(int index, int number, const void* source) = 0;
  virtual HRESULT AttachIdentity(int index, long long identity) = 0;

 protected:
  ~IImageCollectionParameters() = default;
};

struct IImageCollectionProperties : IUnknown {
  virtual void GetProperties(std::map<std::wstring, std::wstring>& out) = 0;

 protected:
  ~IImageCollectionProperties() = default;
};

struct IImageCollectionPropertySetter : IUnknown {
  virtual HRESULT SetProperty(const std::wstring& name, const std::wstring& value) = 0;

 protected:
  ~IImageCollectionPropertySetter() = default;
};

// Creates a collection with one reference (null when none can be made).
using ImageCollectionFactory = IImageCollection* (*)();
void SetImageCollectionFactory(ImageCollectionFactory factory);
IImageCollection* CreateImageCollection();

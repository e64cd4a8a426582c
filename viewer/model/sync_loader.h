// The synchronous-loader interface of the look-up-table and metadata loaders: reference
// counted (the object goes with its last reference), with one synchronous load step that the
// signal-processing thread runs.
#pragma once

class ISyncLoader {
 public:
  virtual unsigned long AddRef() = 0;
  virtual unsigned long Release() = 0;
  // One synchronous load step, under the loader's own lock.
  virtual void LoadSync() = 0;

 protected:
  virtual ~ISyncLoader() = default;
};

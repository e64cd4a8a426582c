// The base of every object that hears that an image's metadata has been loaded (the series
// and the DICOM image-information records). Each live notifier is in a process-wide registry.
#pragma once

class CSlice;

class CMetaDataNotifier {
 public:
  // Registers the object (a copy is a notifier of its own).
  CMetaDataNotifier();
  CMetaDataNotifier(const CMetaDataNotifier& other);
  CMetaDataNotifier& operator=(const CMetaDataNotifier&) { return *this; }
  // Leaves the registry.
  virtual ~CMetaDataNotifier();

  virtual void OnMetaDataReady(CSlice* slice) = 0;

  // Calls the notifier's OnMetaDataReady on this thread once a registration or removal in
  // progress has completed; nothing for a null notifier.
  static void NotifyMetaDataReady(CMetaDataNotifier* notifier, CSlice* slice);
  // Whether the object is a live notifier.
  static bool IsRegistered(const CMetaDataNotifier* notifier);
};

// The overlay layer of an image as the image envelope fills it: the overlay descriptions read
// from the study file go in under the layer's lock, then the layer loads their bits. The
// volume data model's overlay slice implements it and installs the factory at start-up.
#pragma once

#include <memory>
#include <mutex>

class CImageEnvelope;
class SImageOverlaySection;
struct SImageOwnerRecord;

class IOverlayLayer {
 public:
  virtual ~IOverlayLayer() = default;
  // Held while descriptions go in: the layer's loader threads see none or all of them.
  virtual std::recursive_mutex& GetLock() = 0;
  // The layer keeps the description and its reference.
  virtual void AddOverlay(SImageOverlaySection* section) = 0;
  virtual void SetOwner(const SImageOwnerRecord& record, CImageEnvelope* envelope) = 0;
  // Starts loading the overlays' bits with the load kind.
  virtual void StartLoading(int kind) = 0;
  // A flag of the layer the views ask for.
  virtual bool GetFlag() const { return false; }
};

// Makes the overlay layer of an envelope's image; null when it has none.
using OverlayLayerFactory = std::unique_ptr<IOverlayLayer> (*)(CImageEnvelope& envelope);
// Installs the factory (null removes it).
void SetOverlayLayerFactory(OverlayLayerFactory factory);
OverlayLayerFactory GetOverlayLayerFactory();

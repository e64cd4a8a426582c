/*
 * Defines the interface identifiers of the streaming image collection and keeps one process-wide
 * factory pointer; creating a collection calls the installed factory, and gives null while none is
 * set.
 */
#include "viewer/model/image_collection.h"

#include <atomic>

const IID IID_IImageCollectionParameters = {
    0x1F321511, 0xFCA7, 0x4943, {0x92, 0x33, 0x14, 0xA9, 0x16, 0xAD, 0x1E, 0x9C}};
const IID IID_IImageCollectionProperties = {
    0x49500025, 0x8D91, 0x40A1, {0x89, 0x3F, 0xCF, 0x95, 0xAC, 0x1F, 0x53, 0xCB}};
const IID IID_IImageCollectionPropertySetter = {
    0x94FB60B2, 0xCFF7, 0x4B08, {0xBC, 0x44, 0x72, 0x99, 0xF6, 0xF1, 0xB4, 0xA8}};

namespace {
std::atomic<ImageCollectionFactory> g_factory{nullptr};
}

void SetImageCollectionFactory(ImageCollectionFactory factory) { g_factory = factory; }

IImageCollection* CreateImageCollection() {
  // Read once, so the pointer tested is the pointer called even when another thread replaces the
  // factory.
  ImageCollectionFactory f = g_factory;
  return f ? f() : nullptr;
}

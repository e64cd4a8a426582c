// The annotations of one loaded study, grouped by image key, with the id counter the callers
// number new annotations from. Lists and annotations are handed out as copies: another thread
// may change the stored ones at any time.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "viewer/model/graffity.h"

// The annotation store's face, shared with the study's default store.
class CGraffityManagerModel {
 public:
  virtual ~CGraffityManagerModel() = default;

  // Bring every annotation of the key to the state, then mirror top to bottom / left to right,
  // or turn it a quarter turn; width and height are the image's in the target orientation.
  virtual void FlipVertical(const std::wstring&, int, int, const SSliceOrientation&) {}
  virtual void FlipHorizontal(const std::wstring&, int, int, const SSliceOrientation&) {}
  virtual void Rotate(const std::wstring&, int, int, const SSliceOrientation&) {}
  // An empty annotation for an unknown key or index.
  virtual CGraffity GetGraffity(const std::wstring&, int) { return CGraffity(); }
  virtual int FindIndexByUID(const std::wstring&, const std::wstring&) { return -1; }
  virtual std::optional<CGraffity> FindById(const std::wstring&, int) { return std::nullopt; }
  virtual int GetCount(const std::wstring&) { return 0; }
  // Appends a copy in the state (with the colour when setColor); answers its index.
  virtual int Add(const std::wstring&, const CGraffity&, const SSliceOrientation&, bool,
                  unsigned int) {
    return -1;
  }
  // index -1 empties the key's list (the key stays).
  virtual void Remove(const std::wstring&, int) {}
  // Replace / append copies, each brought from its stored form to the state.
  virtual void SetList(const std::wstring&, const GraffityList&, bool, int, int,
                       const SSliceOrientation&, const SSliceOrientation&, bool) {}
  virtual void AppendList(const std::wstring&, const GraffityList&, bool, int, int,
                          const SSliceOrientation&, const SSliceOrientation&, bool) {}
  virtual void RequestLabelRefresh(const std::wstring&) {}
  virtual void ArmRecalculation(const std::wstring&) {}
  virtual void ReplaceList(const std::wstring&, const GraffityList&) {}
  // A copy of the key's list; empty for an unknown key.
  virtual GraffityList GetList(const std::wstring&) { return {}; }
  // Keeps one annotation per id, in id order.
  virtual void SortById(const std::wstring&) {}
  virtual int GetLastId() { return 0; }
  virtual int NextId() { return 0; }
  virtual void SetLastId(int) {}
  virtual void Clear() {}
  // True when the key has a list (filled once, perhaps emptied since).
  virtual bool HasKey(const std::wstring&) { return false; }
};

// The inactive store of a study without annotations: the model's bodies, doing nothing.
class CDefaultGraffityManager : public CGraffityManagerModel {};
CGraffityManagerModel& DefaultGraffityManager();

class CGraffityManager : public CGraffityManagerModel {
 public:
  CGraffityManager() = default;
  ~CGraffityManager() override = default;
  CGraffityManager(const CGraffityManager&) = delete;
  CGraffityManager& operator=(const CGraffityManager&) = delete;

  void FlipVertical(const std::wstring& key, int width, int height,
                    const SSliceOrientation& state) override;
  void FlipHorizontal(const std::wstring& key, int width, int height,
                      const SSliceOrientation& state) override;
  void Rotate(const std::wstring& key, int width, int height,
              const SSliceOrientation& state) override;
  CGraffity GetGraffity(const std::wstring& key, int index) override;
  int FindIndexByUID(const std::wstring& key, const std::wstring& uid) override;
  std::optional<CGraffity> FindById(const std::wstring& key, int id) override;
  int GetCount(const std::wstring& key) override;
  int Add(const std::wstring& key, const CGraffity& graffity, const SSliceOrientation& state,
          bool setColor, unsigned int color) override;
  void Remove(const std::wstring& key, int index) override;
  void SetList(const std::wstring& key, const GraffityList& list, bool changed, int width,
               int height, const SSliceOrientation& stored, const SSliceOrientation& state,
               bool pending) override;
  void AppendList(const std::wstring& key, const GraffityList& list, bool changed, int width,
                  int height, const SSliceOrientation& stored, const SSliceOrientation& state,
                  bool pending) override;
  void RequestLabelRefresh(const std::wstring& key) override;
  void ArmRecalculation(const std::wstring& key) override;
  void ReplaceList(const std::wstring& key, const GraffityList& list) override;
  GraffityList GetList(const std::wstring& key) override;
  void SortById(const std::wstring& key) override;
  int GetLastId() override { return m_lastId.load(); }
  int NextId() override { return m_lastId.fetch_add(1) + 1; }
  void SetLastId(int id) override { m_lastId.store(id); }
  void Clear() override;
  bool HasKey(const std::wstring& key) override;

 private:
  enum class Turn { FlipV, FlipH, Rotate };
  void Transform(const std::wstring& key, int width, int height, const SSliceOrientation& state,
                 Turn turn);
  void Normalise(CGraffity& g, bool changed, int width, int height,
                 const SSliceOrientation& stored, const SSliceOrientation& state, bool pending,
                 bool fillLine);

  std::mutex m_mutex;
  std::map<std::wstring, GraffityList> m_images;
  std::atomic<int> m_lastId{0};
};

// Test helper: a server-side collection rebuilt from the mirrored commands against the
// client's own.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tessal/adapter/image_collection.h"
#include "tessal/adapter/viewer_adapter_impl.h"

namespace adaptertest {

inline RQS::IImageCollectionAnalysis* Analysis(RQS::IImageCollection* c) {
  void* p = nullptr;
  c->QueryInterface(RQS::IID_IImageCollectionAnalysis, &p);
  return static_cast<RQS::IImageCollectionAnalysis*>(p);
}

// The client collections of the mirroring tests, one per case (visible sets, directions 0-2,
// "VDSLOPE", state flag bits 0 and 2): six positions each, every one with a token of `host`
// ("<host key>?Rk:...") of its own.
inline void MakeCaseCollections(RQS::CViewerAdapter* client, const std::wstring& host) {
  const struct {
    std::vector<std::int32_t> visible;
    std::int32_t direction;
    const wchar_t* slope;
    std::int32_t flags;
  } cases[] = {
      {{}, 0, nullptr, 0},     {{2, 3}, 0, L"0.5", 0}, {{4}, 1, L"0.0", 1},
      {{0, 5}, 2, nullptr, 4}, {{1}, 2, L"2", 5},
  };
  for (const auto& k : cases) {
    RQS::IImageCollection* c = nullptr;
    ASSERT_EQ(client->CreateImageCollection(&c, 6, 9, 0), S_OK);
    std::vector<tsl::SObjectId> ids;
    std::vector<std::int32_t> pos;
    for (int i = 0; i < 6; ++i) {
      const std::wstring token = host + L"?Rk:node*arch*st" +
                                 std::to_wstring(100 + c->GetCollectionId()) + L"*sop*1*" +
                                 std::to_wstring(i);
      ids.push_back(client->RegisterToken(token.c_str()));
      pos.push_back(i);
    }
    c->PlaceImages(ids.data(), pos.data(), 6, true);
    c->SetVisiblePositions(k.visible.data(), static_cast<std::int32_t>(k.visible.size()));
    c->SetDirection(k.direction);
    c->SetStateFlags(k.flags);
    if (k.slope) {
      void* p = nullptr;
      c->QueryInterface(tsl::IID_IParameter, &p);
      static_cast<tsl::IParameter*>(p)->SetParameter(L"VDSLOPE", k.slope);
      static_cast<tsl::IParameter*>(p)->Release();
    }
    c->Release();
  }
}

// Equal committed visible sets, flags, directions and parameters, equal images at the first
// `positions` positions, and equal priority keys after a full refresh of both.
inline void ExpectSameCollection(RQS::IImageCollection* c, RQS::IImageCollection* s,
                                 int positions) {
  RQS::IImageCollectionAnalysis* ca = Analysis(c);
  RQS::IImageCollectionAnalysis* sa = Analysis(s);
  ASSERT_TRUE(ca && sa);
  std::vector<std::int32_t> cv, sv;
  ca->GetCommittedVisible(cv);
  sa->GetCommittedVisible(sv);
  EXPECT_EQ(cv, sv);
  std::int32_t cf = 0, sf = 0, cd = 0, sd = 0;
  ca->GetCommittedStateFlags(&cf);
  sa->GetCommittedStateFlags(&sf);
  ca->GetCommittedDirection(&cd);
  sa->GetCommittedDirection(&sd);
  EXPECT_EQ(cf, sf);
  EXPECT_EQ(cd, sd);
  std::map<std::wstring, std::wstring> cp, sp;
  ca->GetCommittedParameters(cp);
  sa->GetCommittedParameters(sp);
  EXPECT_EQ(cp, sp);
  for (int i = 0; i < positions; ++i) EXPECT_TRUE(c->GetImageAt(i) == s->GetImageAt(i)) << i;
  ca->MarkPrioritiesDirty();
  sa->MarkPrioritiesDirty();
  ca->UpdatePriorities(0);
  sa->UpdatePriorities(0);
  for (int i = 0; i < positions; ++i) {
    __int128 ck = 0, sk = 1;
    ca->GetPriorityKey(i, &ck);
    sa->GetPriorityKey(i, &sk);
    EXPECT_TRUE(ck == sk) << "collection " << c->GetCollectionId() << " position " << i;
  }
  ca->Release();
  sa->Release();
}

}  // namespace adaptertest

// Test helper: a server-side collection rebuilt from the mirrored commands against the
// client's own.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tessal/adapter/image_collection.h"

namespace adaptertest {

inline RQS::IImageCollectionAnalysis* Analysis(RQS::IImageCollection* c) {
  void* p = nullptr;
  c->QueryInterface(RQS::IID_IImageCollectionAnalysis, &p);
  return static_cast<RQS::IImageCollectionAnalysis*>(p);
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

// Directory replies of the pipe transport split into their objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "viewer/model/pipe_directory.h"

namespace {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A reply of the given sizes (header as written), objects filled with their index + 1.
std::vector<std::uint8_t> Reply(const std::vector<std::uint32_t>& sizes, std::uint32_t header = 0,
                                std::size_t dataShort = 0) {
  std::vector<std::uint8_t> out;
  Put32(out, header ? header : static_cast<std::uint32_t>(8 + 4 * sizes.size()));
  Put32(out, static_cast<std::uint32_t>(sizes.size()));
  for (std::uint32_t s : sizes) Put32(out, s);
  if (header > out.size()) out.resize(header, 0xEE);
  for (std::size_t i = 0; i < sizes.size(); ++i) out.insert(out.end(), sizes[i], static_cast<std::uint8_t>(i + 1));
  out.resize(out.size() - dataShort);
  return out;
}

}  // namespace

TEST(PipeDirectory, SizesSplitTheObjectsAndEmptyOnesGiveNone) {
  const auto reply = Reply({10, 0, 20});
  const auto objects = SplitPipeDirectory(reply.data(), reply.size());
  ASSERT_TRUE(objects);
  ASSERT_EQ(objects->size(), 2u);
  EXPECT_EQ((*objects)[0], std::vector<std::uint8_t>(10, 1));
  EXPECT_EQ((*objects)[1], std::vector<std::uint8_t>(20, 3));
  // A header larger than the size list: the objects start at the header size.
  const auto padded = Reply({3}, 24);
  const auto one = SplitPipeDirectory(padded.data(), padded.size());
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0], std::vector<std::uint8_t>(3, 1));
  const auto none = Reply({});
  EXPECT_TRUE(SplitPipeDirectory(none.data(), none.size())->empty());
}

TEST(PipeDirectory, RepliesWhoseSizesRunPastTheDataFail) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> reply;
  };
  std::vector<std::uint8_t> huge;
  Put32(huge, 8);
  Put32(huge, 0x40000000);
  // Two sizes whose sum wraps a 32-bit count, over 48 bytes of data.
  std::vector<std::uint8_t> wrap;
  Put32(wrap, 16);
  Put32(wrap, 2);
  Put32(wrap, 0xFFFFFFF0u);
  Put32(wrap, 0x20);
  wrap.resize(64, 7);
  const Case cases[] = {
      {"short object", Reply({10, 20}, 0, 1)},
      {"header past the data", Reply({1}, 4096, 4096)},
      {"header inside the sizes", Reply({1, 2}, 12)},
      {"count past the data", huge},
      {"sizes that wrap", wrap},
      {"no header", {1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_FALSE(SplitPipeDirectory(c.reply.data(), c.reply.size())) << c.what;
  EXPECT_FALSE(SplitPipeDirectory(nullptr, 0));
}

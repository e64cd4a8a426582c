// Memory sources and targets, the JP2 signature test, message routing and the kit's
// argument and attribute readers.
#include "tessal/codecs/j2k_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tessal/codecs/tests/j2k_test_util.h"

namespace {

using j2ktest::Catch;
using kdu::kdu_byte;

// Drives the kit's byte sources, byte targets, messages and parsers directly, without coding an
// image. Capture stands in for a message sink: it gathers text and marks the end of a message, so
// a test can tell a finished message from a mere flush. Error and warning sinks are global state,
// so a test that sets its own Capture must clear it before that object goes out of scope. Tests
// that expect a kit error install handlers and run the call inside Catch.
class Capture : public kdu::kdu_message {
 public:
  void put_text(const char* text) override { text_ += text; }
  void flush(bool end) override {
    // A flush with end false leaves no trace, so the marker shows where a message was really
    // closed.
    if (end) text_ += "<end>";
  }
  std::string text_;
};

TEST(J2kKitMemorySource, ReadsInPiecesThenReportsTheEnd) {
  kdu_byte data[10];
  for (int i = 0; i < 10; ++i) data[i] = static_cast<kdu_byte>(i);
  zorkdu::zor_buffer_file_source src(data, 10);
  EXPECT_EQ(src.get_capabilities(), 11);
  kdu_byte buf[4];
  EXPECT_EQ(src.read(buf, 4), 4);
  EXPECT_EQ(src.read(buf, 4), 4);
  EXPECT_EQ(buf[0], 4);
  // Eight of ten bytes are gone, so a read of 4 is cut to 2 and delivers bytes 8 and 9. At the end
  // a read returns 0, not an error.
  EXPECT_EQ(src.read(buf, 4), 2);
  EXPECT_EQ(buf[1], 9);
  EXPECT_EQ(src.read(buf, 4), 0);
  EXPECT_EQ(src.get_pos(), 10);
}

TEST(J2kKitMemorySource, SeeksInsideTheDataOnly) {
  kdu_byte data[10] = {};
  zorkdu::zor_buffer_file_source src(data, 10);
  EXPECT_TRUE(src.seek(9));
  EXPECT_EQ(src.get_pos(), 9);
  // Position 10 equals the size and is already outside: valid targets are 0 to 9. A refused seek
  // leaves the position at 9.
  EXPECT_FALSE(src.seek(10));
  EXPECT_FALSE(src.seek(-1));
  EXPECT_EQ(src.get_pos(), 9);
  kdu_byte b;
  EXPECT_EQ(src.read(&b, 1), 1);
  EXPECT_TRUE(src.close());  // rewinds
  EXPECT_EQ(src.get_pos(), 0);
  // The source can still be read after close, from the first byte again.
  EXPECT_EQ(src.read(&b, 1), 1);
  EXPECT_EQ(src.get_pos(), 1);
  kdu::kdu_long pos = 0;
  kdu_byte* lim = nullptr;
  EXPECT_EQ(src.access_memory(pos, lim), nullptr);
  EXPECT_FALSE(src.set_tileheader_scope(0, 1));
}

TEST(J2kKitMemorySource, RefusesMissingData) {
  kdu_byte data[1] = {0};
  // Data can be missing in two ways: a null pointer with a size, or a good pointer with size 0.
  for (auto [ptr, size] : {std::pair<const kdu_byte*, kdu::kdu_long>{nullptr, 10}, {data, 0}}) {
    zorkdu::install_expand_handlers();
    // The bindings are copied into p and n because C++17 does not let a lambda capture structured
    // bindings directly.
    auto r = Catch([&, p = ptr, n = size] { zorkdu::zor_buffer_file_source src(p, n); });
    EXPECT_TRUE(r.thrown);
    EXPECT_EQ(r.exception, "kdu_error");
    EXPECT_NE(r.err.find("Unable to create zor_buffer_file_source without data !"),
              std::string::npos);
  }
}

TEST(J2kKitMemoryTarget, GrowsByDoubling) {
  struct Case {
    std::vector<int> writes;
    // Capacity doubles from 100 until the data fits: 1000 bytes take 200, 400, 800, 1600. Three
    // writes of 60 grow once, at 120 bytes, and the total of 180 still fits in 200. An exact fit
    // of 100 does not grow.
    kdu::kdu_uint32 capacity;
  };
  const Case cases[] = {{{100}, 100}, {{100, 1}, 200}, {{1000}, 1600}, {{60, 60, 60}, 200}};
  for (const Case& c : cases) {
    zor_buf_compressed_target t(100);
    kdu::kdu_uint32 total = 0;
    for (int n : c.writes) {
      // The fill value is the length cut to a byte, 232 for 1000, so the last byte tells which
      // write it came from.
      std::vector<kdu_byte> bytes(static_cast<std::size_t>(n), static_cast<kdu_byte>(n));
      EXPECT_TRUE(t.write(bytes.data(), n));
      total += static_cast<kdu::kdu_uint32>(n);
    }
    EXPECT_EQ(t.capacity(), c.capacity);
    EXPECT_EQ(t.written(), total);
    EXPECT_EQ(t.buffer()[total - 1], static_cast<kdu_byte>(c.writes.back()));
  }
}

TEST(J2kKitMemoryTarget, KeepsTheBytesInOrderAcrossGrowth) {
  // Starting from 3, fifty single bytes pass through capacities 6, 12, 24, 48 and 96, so earlier
  // bytes are carried over five times.
  zor_buf_compressed_target t(3);
  for (int i = 0; i < 50; ++i) {
    const kdu_byte b = static_cast<kdu_byte>(i);
    t.write(&b, 1);
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(t.buffer()[i], i);
  // The target can only be appended to: going back over written bytes is refused.
  EXPECT_FALSE(t.start_rewrite(10));
  EXPECT_FALSE(t.end_rewrite());
}

TEST(J2kKitMemoryTarget, HandsOverItsBuffer) {
  kdu_byte* taken = nullptr;
  {
    zor_buf_compressed_target t(16);
    const kdu_byte text[] = "handed over";
    // sizeof counts the closing zero, so 12 bytes are written and the result can be compared as a
    // C string.
    t.write(text, sizeof text);
    // After release the target no longer owns the array. It must outlive the scope below and be
    // freed here with delete[].
    taken = t.release();
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(taken), "handed over");
  delete[] taken;
}

TEST(J2kKitMemoryTarget, ACapacityOfZeroCannotGrow) {
  zorkdu::install_compress_handlers();
  auto r = Catch([] {
    // Twice zero is still zero, so doubling never makes room for the first byte and the write ends
    // in an error.
    zor_buf_compressed_target t(0);
    const kdu_byte b = 1;
    t.write(&b, 1);
  });
  EXPECT_TRUE(r.thrown);
  EXPECT_NE(r.err.find("Could not allocate 0 bytes"), std::string::npos);
}

TEST(J2kKitMemory, TellsJp2FilesFromCodestreams) {
  const kdu_byte jp2[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  const kdu_byte raw[] = {0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0, 0, 0, 0, 64};
  // The first six bytes of jp2. The source runs out before the signature is complete, which must
  // give a plain false.
  const kdu_byte shorty[] = {0, 0, 0, 12, 'j', 'P'};
  struct Case {
    const kdu_byte* data;
    int size;
    bool jp2;
  } cases[] = {{jp2, sizeof jp2, true}, {raw, sizeof raw, false}, {shorty, sizeof shorty, false}};
  for (const Case& c : cases) {
    zorkdu::zor_buffer_file_source src(c.data, c.size);
    EXPECT_EQ(zorkdu::is_jp2_stream(&src), c.jp2);
  }
}

TEST(J2kKitMessages, ErrorsEndTheMessageAndThrowTheText) {
  Capture errors, warnings;
  kdu::kdu_customize_errors(&errors);
  kdu::kdu_customize_warnings(&warnings);
  // A warning is delivered and control returns; an error, below, also throws.
  kdu::kdu_raise_warning("careful");
  EXPECT_NE(warnings.text_.find("careful<end>"), std::string::npos);
  const char* thrown = nullptr;
  try {
    kdu::kdu_raise_error("broken");
  } catch (const char* text) {
    thrown = text;
  }
  // The address itself is compared: what is thrown is the shared kdu_error_text pointer, not a
  // copy of the text or the message.
  EXPECT_EQ(thrown, kdu::kdu_error_text);
  EXPECT_STREQ(thrown, "kdu_error");
  EXPECT_NE(errors.text_.find("broken<end>"), std::string::npos);
  // The sinks are local objects, so the global pointers must be cleared before they are destroyed.
  kdu::kdu_customize_errors(nullptr);
  kdu::kdu_customize_warnings(nullptr);
}

TEST(J2kKitMessages, FormatterBreaksLongLines) {
  Capture sink;
  kdu::kdu_message_formatter f(&sink, 20);
  f.put_text("one two three four five six seven eight\nshort");
  f.flush(true);
  // With a limit of 20, the first line stops at 18 characters because " five" would make 23, and
  // the second fills exactly 20. The newline in the text is kept, and the flush closes the open
  // line.
  EXPECT_EQ(sink.text_, "one two three four\nfive six seven eight\nshort\n<end>");
}

TEST(J2kKitArgs, ConsumesFoundWordsAndReportsTheRest) {
  const char* argv[] = {"prog", "-i", "", "-o", "x", "Sdims={1,2}", "-extra"};
  kdu::kdu_args args(7, argv, "-s");
  EXPECT_STREQ(args.get_prog_name(), "prog");
  ASSERT_NE(args.find("-o"), nullptr);
  // Advancing removes the current word and returns the one after it, so this takes "-o" away and
  // the next call takes "x".
  EXPECT_STREQ(args.advance(), "x");
  args.advance();
  EXPECT_EQ(args.find("-o"), nullptr);
  EXPECT_STREQ(args.get_first(), "-i");
  Capture left;
  // Four words remain. The empty one counts too and prints as a blank line.
  EXPECT_EQ(args.show_unrecognized(left), 4);
  EXPECT_EQ(left.text_, "-i\n\nSdims={1,2}\n-extra\n");
}

TEST(J2kKitArgs, ReadsSwitchFiles) {
  j2ktest::TempDir dir;
  const std::string path = dir.File("switches");
  j2ktest::WriteFile(path, {'-', 'a', ' ', '1', '\n', '\t', 'B', '=', '2', '\n'});
  // The words in the file take the place of "-s" and its path, so they come before "-c". Spaces,
  // tabs and line ends all separate words.
  const char* argv[] = {"", "-s", path.c_str(), "-c"};
  kdu::kdu_args args(4, argv, "-s");
  std::vector<std::string> words;
  // Passing false steps on without removing the word.
  for (const char* w = args.get_first(); w != nullptr; w = args.advance(false))
    words.emplace_back(w);
  EXPECT_EQ(words, (std::vector<std::string>{"-a", "1", "B=2", "-c"}));

  zorkdu::install_expand_handlers();
  const std::string missing = dir.File("none");
  const char* bad[] = {"", "-s", missing.c_str()};
  EXPECT_TRUE(Catch([&] { kdu::kdu_args a(3, bad, "-s"); }).thrown);
}

TEST(J2kKitParams, AcceptsTheirAttributesInEveryForm) {
  kdu::kdu_params siz("SM");
  EXPECT_TRUE(siz.parse_string("Sdims={480,640}"));
  EXPECT_TRUE(siz.parse_string("Sprecision=12"));
  EXPECT_TRUE(siz.parse_string("Sprecision:C2=8"));
  EXPECT_TRUE(siz.parse_string("Ssigned=yes"));
  // A word that is not this object's returns false without an error, so a caller can offer it
  // elsewhere.
  EXPECT_FALSE(siz.parse_string("Clayers=3"));  // another group
  EXPECT_FALSE(siz.parse_string("Sfoo=1"));
  EXPECT_FALSE(siz.parse_string("-o"));
  int v = 0;
  EXPECT_TRUE(siz.get("Sdims", 0, 0, 1, v));
  EXPECT_EQ(v, 640);
  // Component 1 has no value of its own and falls back to the general 12, while component 2 keeps
  // the 8 set by ":C2".
  EXPECT_TRUE(siz.get("Sprecision", 1, 0, 0, v));
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(siz.get("Sprecision", 2, 0, 0, v));
  EXPECT_EQ(v, 8);
  bool s = false;
  EXPECT_TRUE(siz.get("Ssigned", 0, 0, 0, s));
  EXPECT_TRUE(s);
  // The name is a valid query, but nothing has set it, so get returns false.
  EXPECT_FALSE(siz.get("Scomponents", -1, 0, 0, v));

  kdu::kdu_params cod("CQ");
  EXPECT_TRUE(cod.parse_string("Corder=RPCL"));
  EXPECT_TRUE(cod.parse_string("Cprecincts={256,256},{128,128}"));
  EXPECT_TRUE(cod.parse_string("Cmodes=RESET|ERTERM"));
  EXPECT_TRUE(cod.parse_string("Cband_weights:C1={0.5},{1}"));
  EXPECT_TRUE(cod.get("Corder", -1, 0, 0, v));
  EXPECT_EQ(v, 2);
  EXPECT_EQ(cod.get_num_records("Cprecincts", -1), 2);
  EXPECT_TRUE(cod.get("Cmodes", -1, 0, 0, v));
  // Flags joined by "|" are stored as the OR of their values, here 18.
  EXPECT_EQ(v, 2 | 16);
  // Attributes come out in the order they were set. Braces stay on records of two fields and are
  // dropped for single fields: {0.5},{1} becomes 0.5,1.
  EXPECT_EQ(cod.textualize(),
            "Corder=RPCL\nCprecincts={256,256},{128,128}\nCmodes=RESET|ERTERM\n"
            "Cband_weights:C1=0.5,1\n");
}

TEST(J2kKitParams, MalformedValuesAreKitErrors) {
  zorkdu::install_compress_handlers();
  // Known names with unusable values: too few or too many fields, a wrong word, a second record,
  // or a component suffix where none is allowed. These throw, whereas an unknown name just returns
  // false.
  for (const char* word : {"Sdims=480", "Sdims={1,2,3}", "Ssigned=maybe", "Clayers=two",
                           "Corder=ABCD", "Clayers={1},{2}", "Clayers:C0=3"}) {
    // The object covers both groups, so each word is recognised and the failure comes from its
    // value.
    kdu::kdu_params p("SMCQ");
    auto r = Catch([&] { p.parse_string(word); });
    EXPECT_TRUE(r.thrown) << word;
  }
}

}  // namespace

/*
 * Makes the inputs of the codec tests, calls the buffer routines and measures what comes back.
 * MakeImage supplies the samples and ModuleCompressArgs the options; Compress and Expand turn both
 * into the routines' raw pointers and return the results as vectors. Both let exceptions through,
 * so a test that expects a refusal wraps the call in Catch, which also collects the messages. For
 * external programs, ToPnm and FromPnm convert the same sample layout, while TempDir, the file
 * functions and Run handle the folder, the files and the command.
 */
#include "tessal/codecs/tests/j2k_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/base/sysinfo.h"
#include "tessal/codecs/j2k_compress.h"

namespace j2ktest {

// The process id keeps test programs running at once apart, and the counter separates several
// folders within one test. Outside a running test gtest has no test info, hence the fallback name.
TempDir::TempDir() {
  static int counter = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name =
      info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name() : "j2k";
  // Names of parameterized tests contain slashes, which would otherwise nest folders.
  for (char& c : name)
    if (c == '/') c = '_';
  path_ = std::filesystem::temp_directory_path() / ("j2k_" + std::to_string(plat::ProcessId()) +
                                                    "_" + name + "_" + std::to_string(++counter));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code doesn't throw for file system errors; an exception leaving a
  // destructor would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A file that can't be opened reads as empty.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Inside single quotes the shell takes everything literally except the quote itself. That one is
// written by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace

// The result is the raw status from system or pclose, so on Linux an exit code of 1 arrives as
// 256; compare it with 0. If the pipe can't be opened the result is -1.
int Run(const std::string& program, const std::vector<std::string>& args, std::string* output) {
  std::string cmd = Quote(program);
  for (const std::string& a : args) cmd += " " + Quote(a);
  if (output == nullptr) {
    cmd += " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
  cmd += " 2>/dev/null";
  output->clear();
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  return pclose(p);
}

Bytes MakeImage(int width, int height, int comps, int bits, bool is_signed, std::uint32_t seed) {
  // 12 bits take (12 + 7) / 8 = 2 bytes. Three components take one byte each, whatever `bits`
  // says.
  const int bytes = comps == 3 ? 1 : (bits + 7) / 8;
  Bytes out;
  out.reserve(static_cast<std::size_t>(width) * height * comps * bytes);
  std::uint32_t state = seed * 2654435761u + 1;
  const std::int64_t range = std::int64_t{1} << bits;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < comps; ++c) {
        // Unsigned arithmetic wraps, so a given seed yields the same image everywhere.
        state = state * 1664525u + 1013904223u;
        // The ramp is shifted by 7 columns per component, and the remainder wraps it into range.
        // With 8 bits, width 9, x = 4 and y = 0, the components give 64, 176 and 288 - 256 = 32.
        const std::int64_t grad = (std::int64_t{x + c * 7} * range / (width + 7) +
                                   std::int64_t{y} * range / (4 * height)) %
                                  range;
        // The noise comes from the top byte, since the low bits of such a generator repeat
        // quickly. At 8 bits it adds 0 to 32.
        std::int64_t v = (grad + static_cast<std::int64_t>(state >> 24) % (range / 8 + 1)) % range;
        if (y == 0 && x < 2) v = x == 0 ? 0 : range - 1;  // both ends of the range
        // Moves the range to be centred on zero: 12 bits run from -2048 to 2047. The low byte goes
        // out first and the sign fills the upper bits, so -2048 is stored as 00 F8.
        if (is_signed) v -= range / 2;
        for (int b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
      }
    }
  }
  return out;
}

Bytes ToPnm(const Bytes& image, int width, int height, int comps, int bits) {
  const std::string head = std::string(comps == 3 ? "P6" : "P5") + "\n" + std::to_string(width) +
                           " " + std::to_string(height) + "\n" + std::to_string((1 << bits) - 1) +
                           "\n";
  Bytes out(head.begin(), head.end());
  if (bits <= 8) {
    out.insert(out.end(), image.begin(), image.end());
  } else {
    // Puts the high byte first: BC 0A in memory becomes 0A BC in the file.
    for (std::size_t i = 0; i + 1 < image.size(); i += 2) {
      out.push_back(image[i + 1]);
      out.push_back(image[i]);
    }
  }
  return out;
}

Bytes FromPnm(const Bytes& file, int* width, int* height) {
  // Header: magic, width, height, maxval, one white-space byte.
  std::size_t pos = 0;
  std::vector<long> fields;
  std::string magic;
  while (fields.size() < 3 && pos < file.size()) {
    while (pos < file.size() && std::isspace(file[pos])) ++pos;
    if (pos < file.size() && file[pos] == '#') {
      while (pos < file.size() && file[pos] != '\n') ++pos;
      // The line break that ends the comment is skipped as white space on the next pass.
      continue;
    }
    std::string tok;
    while (pos < file.size() && !std::isspace(file[pos])) tok += static_cast<char>(file[pos++]);
    if (magic.empty())
      magic = tok;
    else
      fields.push_back(std::stol(tok));
  }
  // Exactly one byte is skipped, because the first sample may itself look like white space.
  ++pos;
  if (fields.size() < 3) return {};
  if (width != nullptr) *width = static_cast<int>(fields[0]);
  if (height != nullptr) *height = static_cast<int>(fields[1]);
  Bytes body(file.begin() + static_cast<std::ptrdiff_t>(pos), file.end());
  if (fields[2] > 255)
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) std::swap(body[i], body[i + 1]);
  return body;
}

namespace {

// The pointers refer to the strings in `keep`, so it must outlive the result and stay unchanged.
// They are taken only once it is filled, since growing the vector could move the strings.
std::vector<const char*> Argv(const std::vector<std::string>& args,
                              std::vector<std::string>& keep) {
  keep.clear();
  keep.push_back("");
  keep.insert(keep.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  for (const std::string& s : keep) argv.push_back(s.c_str());
  return argv;
}

}  // namespace

int Compress(const std::vector<std::string>& args, const Bytes& input, Bytes& output,
             kdu::kdu_thread_env* env) {
  std::vector<std::string> keep;
  std::vector<const char*> argv = Argv(args, keep);
  kdu::kdu_byte* out = nullptr;
  kdu::kdu_uint32 size = 0;
  const int rc = zorkdu::buffer_compress(
      static_cast<int>(argv.size()), argv.data(), input.empty() ? nullptr : input.data(),
      static_cast<kdu::kdu_uint32>(input.size()), &out, &size, nullptr, nullptr, true, env);
  // A null result gives an empty range. The routine's buffer belongs to the caller, who frees it
  // with delete[] after copying.
  output.assign(out, out + (out != nullptr ? size : 0));
  delete[] out;
  return rc;
}

int Expand(const std::vector<std::string>& args, const Bytes& input, Bytes& output,
           zorkdu::image_extent* extent, std::size_t capacity, kdu::kdu_thread_env* env) {
  std::vector<std::string> keep;
  std::vector<const char*> argv = Argv(args, keep);
  // The fill value lets tests see whether anything was written. After a throw the resize below is
  // skipped, and the output keeps its full capacity.
  output.assign(capacity, 0xCD);
  kdu::kdu_uint32 decoded = 0;
  const int rc = zorkdu::buffer_expand(
      static_cast<int>(argv.size()), argv.data(), input.empty() ? nullptr : input.data(),
      static_cast<kdu::kdu_uint32>(input.size()), output.data(),
      static_cast<kdu::kdu_uint32>(capacity), &decoded, env, 0, extent);
  output.resize(decoded);
  return rc;
}

std::vector<std::string> ModuleCompressArgs(int width, int height, int bits, int samples,
                                            bool is_signed, double quality,
                                            std::size_t input_bytes) {
  std::vector<std::string> a = {
      "-i",
      "",
      "-o",
      "",
      "Sdims={" + std::to_string(height) + "," + std::to_string(width) + "}",
      "Sprecision=" + std::to_string(bits * samples)};
  int layers = 1;
  if (quality < 1) {
    a.push_back("Creversible=no");
    a.push_back("Ckernels=W9X7");
    // The byte budget is rounded down: 24576 bytes at 0.2 give 4915.
    a.push_back("Creslengths=" + std::to_string(static_cast<long>(input_bytes * quality)));
  } else {
    a.push_back("Creversible=yes");
    a.push_back("Ckernels=W5X3");
    // Larger images get more layers: 200 x 150 at 16 bits has a root of 692, and 692 / 256 + 8 =
    // 10. Lossy streams keep a single layer.
    layers = static_cast<int>(std::sqrt(static_cast<double>(height) * width * bits)) / 256 + 8;
  }
  a.push_back("Clayers=" + std::to_string(layers));
  a.push_back(std::string("Ssigned=") + (is_signed ? "yes" : "no"));
  return a;
}

KitOutcome Catch(const std::function<void()>& body) {
  KitOutcome r;
  std::ostringstream err, out;
  // Restores the stream in its destructor, so std::cerr and std::cout recover even when `body`
  // throws something other than the text caught here, which passes on to the caller.
  struct Redirect {
    std::ostream& stream;
    std::streambuf* old;
    Redirect(std::ostream& s, std::ostringstream& to) : stream(s), old(s.rdbuf(to.rdbuf())) {}
    ~Redirect() { stream.rdbuf(old); }
  };
  {
    Redirect e(std::cerr, err), o(std::cout, out);
    try {
      body();
    } catch (const char* text) {
      r.thrown = true;
      r.exception = text != nullptr ? text : "";
    }
  }
  // The formatters break lines at spaces: join them again.
  r.err = err.str();
  r.out = out.str();
  for (std::string* t : {&r.err, &r.out})
    for (char& ch : *t)
      if (ch == '\n') ch = ' ';
  return r;
}

double Psnr(const Bytes& a, const Bytes& b, int bits) {
  const int bytes = (bits + 7) / 8;
  // Images that can't be compared score 0, which fails a lower bound on quality.
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i + bytes <= a.size(); i += bytes, ++n) {
    long va = 0, vb = 0;
    for (int k = 0; k < bytes; ++k) {
      va |= long{a[i + k]} << (8 * k);
      vb |= long{b[i + k]} << (8 * k);
    }
    se += double(va - vb) * double(va - vb);
  }
  // Identical images would divide by zero, so they get a very large value instead.
  if (se == 0) return 1e9;
  const double peak = std::ldexp(1.0, bits) - 1;
  return 10 * std::log10(peak * peak * n / se);
}

}  // namespace j2ktest

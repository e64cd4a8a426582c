/*
 * Checks the Blowfish cipher against published vectors, against OpenSSL both in process and
 * through its command, and for its own rules on lengths, null pointers and chaining. Hexadecimal
 * text goes through Hex and Iv to become keys, data and start vectors, Cipher runs one call over a
 * whole buffer, and ToHex turns results back into text for comparison. The tests build their own
 * cipher objects, so no cipher state passes between them. The two comparisons with OpenSSL need
 * its legacy provider at run time, and the last one also a shell that finds the openssl program.
 */
#include "viewer/core/blowfish_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits at a time. The bound i + 1 < size drops an odd last digit, so "ABC" gives the
// single byte AB, and a pair such as "ZZ" makes stoul throw.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The digits are upper case because results are compared as text with the vector tables, which are
// written that way.
std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

// The output has exactly the size of the input, as no mode adds padding. Callers therefore pass
// whole eight-byte blocks; RefusalsTouchNothing covers other lengths.
Bytes Cipher(const CBlowfishCipher& cipher, const Bytes& in, int mode, bool encrypt) {
  Bytes out(in.size());
  if (encrypt) {
    cipher.Encrypt(in.data(), out.data(), in.size(), mode);
  } else {
    cipher.Decrypt(in.data(), out.data(), in.size(), mode);
  }
  return out;
}

// Packs eight bytes into the two halves, most significant byte first: "0102030405060708" gives
// left 0x01020304 and right 0x05060708. Indexes up to 7 are read, so the text must hold at least
// sixteen digits.
CBlowfishCipher::SBlock Iv(const std::string& hex) {
  const Bytes b = Hex(hex);
  CBlowfishCipher::SBlock iv{0, 0};
  for (int i = 0; i < 4; ++i) {
    iv.left = (iv.left << 8) | b[i];
    iv.right = (iv.right << 8) | b[4 + i];
  }
  return iv;
}

// Eric Young's ECB test vectors: key, clear text, cipher text.
TEST(BlowfishCipher, PublishedEcbVectors) {
  const char* const kVectors[][3] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
      {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
      {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
      {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
      {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
      {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
      {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
      {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
      {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
      {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
      {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
      {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
      {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
      {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
      {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
      {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
  };
  for (const auto& v : kVectors) {
    const Bytes key = Hex(v[0]);
    CBlowfishCipher cipher(key.data(), key.size());
    // Each direction is compared with the table by itself, so an error that cancels out in a round
    // trip still shows.
    EXPECT_EQ(ToHex(Cipher(cipher, Hex(v[1]), CBlowfishCipher::ECB, true)), v[2]) << v[0];
    EXPECT_EQ(ToHex(Cipher(cipher, Hex(v[2]), CBlowfishCipher::ECB, false)), v[1]) << v[0];
  }
}

// The published key-length vectors: FEDCBA9876543210 under the first n bytes of one key.
TEST(BlowfishCipher, PublishedKeyLengthVectors) {
  const Bytes key = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const char* const kCipher[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  // The key text holds 24 bytes and kCipher one answer for each length, with kCipher[n - 1]
  // belonging to n bytes. The two must keep the same count, or the index leaves the table.
  for (std::size_t n = 1; n <= key.size(); ++n) {
    CBlowfishCipher cipher(key.data(), n);
    EXPECT_EQ(ToHex(Cipher(cipher, Hex("FEDCBA9876543210"), CBlowfishCipher::ECB, true)),
              kCipher[n - 1])
        << n;
  }
}

// The published chaining vectors; the cipher-feedback one is byte-wise, so its whole blocks
// are those of whole-block feedback.
TEST(BlowfishCipher, PublishedChainingVectors) {
  const Bytes key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
  const CBlowfishCipher cipher(key.data(), key.size(), Iv("FEDCBA9876543210"));
  Bytes data = Hex("37363534333231204E6F77206973207468652074696D6520666F722000");
  // The text is 29 bytes long; three zero bytes complete the fourth block, and the 64 expected
  // digits cover all 32 bytes.
  data.resize(32, 0);
  EXPECT_EQ(ToHex(Cipher(cipher, data, CBlowfishCipher::CBC, true)),
            "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  // Three whole blocks are taken, because the fourth holds just five bytes of the text and the
  // rest is filling.
  const Bytes cfb =
      Cipher(cipher, Bytes(data.begin(), data.begin() + 24), CBlowfishCipher::CFB, true);
  EXPECT_EQ(ToHex(cfb), "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200");
}

TEST(BlowfishCipher, RefusalsTouchNothing) {
  const std::uint8_t key[4] = {1, 2, 3, 4};
  try {
    CBlowfishCipher cipher(key, 0);
    // FAIL records the failure and returns from the test, so it does not run into the catch below.
    FAIL() << "an empty key was taken";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Incorrect key length");
  }
  // The length is valid here, so the refusal can come from the null key alone, and it has its own
  // exception type.
  EXPECT_THROW(CBlowfishCipher(nullptr, 8), std::invalid_argument);

  const CBlowfishCipher cipher(key, sizeof key);
  for (std::size_t length : {0u, 7u, 12u}) {
    // The lengths are nothing, less than a block, and a block and a half. The output starts as
    // 0xAB throughout so that a changed byte shows in the comparison after the call, which is made
    // for both directions.
    Bytes in(16, 0x11), out(16, 0xAB);
    for (int encrypt = 0; encrypt < 2; ++encrypt) {
      try {
        if (encrypt) {
          cipher.Encrypt(in.data(), out.data(), length, CBlowfishCipher::CBC);
        } else {
          cipher.Decrypt(in.data(), out.data(), length, CBlowfishCipher::CBC);
        }
        FAIL() << "length " << length << " was taken";
      } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Incorrect buffer length");
      }
      EXPECT_EQ(out, Bytes(16, 0xAB));
    }
  }
  std::uint8_t out[8];
  // Eight is a good length, which leaves the null input as the one reason to throw. The mode is
  // left to its default.
  EXPECT_THROW(cipher.Encrypt(nullptr, out, 8), std::invalid_argument);
}

TEST(BlowfishCipher, ModesRoundTripAndChain) {
  // One byte more than the 56 that the cipher uses. The objects full and cut share these bytes and
  // the start vector, and differ only in the length they are given.
  Bytes key(57);
  // The values wrap at 256, and the last one, for i = 56, is 2073 modulo 256 = 25. Being non-zero,
  // it would change the key if it were mixed in.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 1);
  const CBlowfishCipher full(key.data(), 57, Iv("0102030405060708"));
  const CBlowfishCipher cut(key.data(), 56, Iv("0102030405060708"));
  Bytes text(40);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i);
  // Modes 0, 1 and 2 are ECB, CBC and CFB; 7 is no defined mode and stands for any unknown number.
  for (int mode : {0, 1, 2, 7}) {
    const Bytes enciphered = Cipher(full, text, mode, true);
    EXPECT_EQ(enciphered, Cipher(cut, text, mode, true)) << mode;  // the 57th byte is not used
    EXPECT_NE(enciphered, text);
    EXPECT_EQ(Cipher(full, enciphered, mode, false), text) << mode;
    // In place, and each call chains from the stored vector again.
    Bytes buffer = text;
    full.Encrypt(buffer.data(), buffer.data(), buffer.size(), mode);
    EXPECT_EQ(buffer, enciphered) << mode;
    // With one buffer for input and output, each ciphertext block is overwritten while CBC and CFB
    // still need it for the next block, so the cipher has to keep a copy of it.
    full.Decrypt(buffer.data(), buffer.data(), buffer.size(), mode);
    EXPECT_EQ(buffer, text) << mode;
  }
  // An unknown mode is not refused but works as ECB.
  EXPECT_EQ(Cipher(full, text, 7, true), Cipher(full, text, CBlowfishCipher::ECB, true));

  // Two equal blocks. ECB enciphers them alike, while chaining mixes the first result into the
  // second block and makes them differ.
  const Bytes twice = Hex("00112233445566770011223344556677");
  const Bytes ecb = Cipher(full, twice, CBlowfishCipher::ECB, true);
  EXPECT_TRUE(std::equal(ecb.begin(), ecb.begin() + 8, ecb.begin() + 8));
  const Bytes cbc = Cipher(full, twice, CBlowfishCipher::CBC, true);
  EXPECT_FALSE(std::equal(cbc.begin(), cbc.begin() + 8, cbc.begin() + 8));
  // A second call gives the same bytes, so the first has not moved the stored start vector on.
  EXPECT_EQ(cbc, Cipher(full, twice, CBlowfishCipher::CBC, true));
}

// --- against OpenSSL ---

// Blowfish lives in OpenSSL's legacy provider; loaded for one test and unloaded after it.
class COpenSslProviders {
 public:
  // Loading any provider by hand stops OpenSSL from loading the default one by itself, so both are
  // asked for here.
  COpenSslProviders()
      : legacy_(OSSL_PROVIDER_load(nullptr, "legacy")),
        default_(OSSL_PROVIDER_load(nullptr, "default")) {}
  // A handle is null when its load failed, and only loaded providers are given back.
  ~COpenSslProviders() {
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
  }
  bool ok() const { return legacy_ && default_; }

 private:
  OSSL_PROVIDER* legacy_;
  OSSL_PROVIDER* default_;
};

// Any mode besides CBC and CFB gives ECB, the same fallback as in the viewer's cipher. The cfb64
// variant feeds back 64 bits, one Blowfish block, which is what makes it comparable.
const EVP_CIPHER* OpenSslCipher(int mode) {
  return mode == CBlowfishCipher::CBC   ? EVP_bf_cbc()
         : mode == CBlowfishCipher::CFB ? EVP_bf_cfb64()
                                        : EVP_bf_ecb();
}

// The counterpart of Cipher, with key and start vector passed in. ASSERT cannot be used in a
// function that returns a value; EXPECT records a failure and goes on, so the context is still
// freed.
Bytes OpenSsl(const Bytes& key, const Bytes& iv, const Bytes& in, int mode, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The cipher is chosen first without a key, because the key length can be set only once the
  // cipher is known and must be set before the key is read. A single call would read the default
  // of 16 bytes whatever the size of the key.
  EXPECT_EQ(EVP_CipherInit_ex(ctx, OpenSslCipher(mode), nullptr, nullptr, nullptr, encrypt), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())), 1);
  EXPECT_EQ(EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), encrypt), 1);
  // With padding on, ECB and CBC would turn 48 bytes into 56, and decryption would look for
  // padding that the text does not have.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // OpenSSL may need up to a block of room beyond the input; the resize below cuts the spare bytes
  // off again.
  Bytes out(in.size() + 16);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

TEST(BlowfishCipher, AgreesWithOpenSslForEveryKeyLength) {
  COpenSslProviders providers;
  ASSERT_TRUE(providers.ok());
  const Bytes iv = Hex("A1B2C3D4E5F60718");
  Bytes text(48);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (std::size_t length = 1; length <= 56; ++length) {
    Bytes key(length);
    // The subtraction wraps and the cast keeps the low byte: i = 22 gives 240 - 242 = -2, stored
    // as 0xFE.
    for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<std::uint8_t>(0xF0 - i * 11);
    const CBlowfishCipher cipher(key.data(), key.size(), Iv("A1B2C3D4E5F60718"));
    for (int mode : {0, 1, 2}) {
      const Bytes ours = Cipher(cipher, text, mode, true);
      ASSERT_EQ(ours, OpenSsl(key, iv, text, mode, true)) << "key " << length << " mode " << mode;
      // Both sides decipher the same ciphertext, so decryption is held against OpenSSL as well and
      // not just against our own encryption.
      EXPECT_EQ(Cipher(cipher, ours, mode, false), OpenSsl(key, iv, ours, mode, false));
    }
  }
}

// The openssl command itself (legacy provider), with a 16-byte key as enc takes it.
TEST(BlowfishCipher, AgreesWithTheOpensslCommand) {
  // The process id in the name keeps test runs at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("zor_blowfish_" + std::to_string(getpid()) + "_command");
  fs::create_directories(dir);
  const std::string keyHex = "00112233445566778899AABBCCDDEEFF";
  const std::string ivHex = "0F1E2D3C4B5A6978";
  const Bytes key = Hex(keyHex);
  Bytes text(64);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(255 - i);
  {
    // The stream lives in its own block so that it is closed, and the file complete, before the
    // command reads it.
    std::ofstream out(dir / "clear.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(text.data()),
              static_cast<std::streamsize>(text.size()));
  }
  const CBlowfishCipher cipher(key.data(), key.size(), Iv(ivHex));
  const struct {
    int mode;
    const char* name;
  } modes[] = {{0, "bf-ecb"}, {1, "bf-cbc"}, {2, "bf-cfb"}};
  for (const auto& m : modes) {
    const fs::path out = dir / (std::string(m.name) + ".bin");
    // ECB takes no start vector, so -iv is left out for mode 0. The -nopad option keeps the output
    // at 64 bytes like ours, and the quotes keep a path with spaces in one piece.
    std::string command = std::string("openssl enc -") + m.name +
                          " -provider legacy -provider default -nopad -K " + keyHex +
                          (m.mode ? " -iv " + ivHex : std::string()) + " -in '" +
                          (dir / "clear.bin").string() + "' -out '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string peer = s.str();
    EXPECT_EQ(Cipher(cipher, text, m.mode, true), Bytes(peer.begin(), peer.end())) << m.name;
  }
  std::error_code ec;
  // The overload with an error code does not throw on a file system error, so a failed clean-up
  // does not fail the test.
  fs::remove_all(dir, ec);
}

}  // namespace

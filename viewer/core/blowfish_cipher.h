// The Blowfish block cipher (64-bit blocks, 16 rounds, keys of 1 to 56 bytes) over buffers
// whose length is a multiple of 8, in ECB, CBC or whole-block CFB mode. Blocks are read as
// two big-endian 32-bit words. Keys are the caller's: none is built in.
#pragma once

#include <cstddef>
#include <cstdint>

class CBlowfishCipher {
 public:
  enum EMode { ECB = 0, CBC = 1, CFB = 2 };  // any other mode value means ECB

  struct SBlock {
    std::uint32_t left;
    std::uint32_t right;
  };

  // Throws std::invalid_argument("Incorrect key length") for an empty (or null) key; a key
  // longer than 56 bytes is cut to its first 56.
  CBlowfishCipher(const std::uint8_t* key, std::size_t keyLength,
                  const SBlock& initialisationVector = SBlock{0, 0});

  // Whole buffers; `in` and `out` may be the same. Every call chains from the stored
  // initialisation vector. A length of 0 or not a multiple of 8 (or a null buffer) throws
  // std::invalid_argument("Incorrect buffer length") before anything is written.
  void Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length, int mode = ECB) const;
  void Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length, int mode = ECB) const;

 private:
  std::uint32_t F(std::uint32_t x) const;
  void EncipherBlock(SBlock& block) const;
  void DecipherBlock(SBlock& block) const;
  static SBlock BytesToBlock(const std::uint8_t* bytes);
  static void BlockToBytes(const SBlock& block, std::uint8_t* bytes);

  SBlock iv_;
  std::uint32_t p_[18];
  std::uint32_t s_[4][256];
};

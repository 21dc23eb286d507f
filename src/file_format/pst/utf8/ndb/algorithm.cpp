#include "file_format/pst/utf8/ndb/algorithm.hpp"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmor::file_format::pst::utf8::ndb {

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// tables[0] is the classic byte table of the polynomial; tables[k][i] advances tables[k-1][i] by one zero byte.
constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = make_tables();

#if defined(__x86_64__)

// Carry-less multiplication folding (as in Intel's "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ"), for the bit-reflected polynomial: four 16-byte lanes are folded 64 bytes at a time, then into
// one lane, then to 64 and 32 bits, and a Barrett reduction gives the register. The constants are x^k mod P
// for the fold distances (bit-reflected, shifted left by one), then P and floor(x^64 / P).
#define VELMOR_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

VELMOR_CLMUL_TARGET inline __m128i load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x folded forward over 16 bytes by the key pair k, plus the next 16 bytes y.
VELMOR_CLMUL_TARGET inline __m128i fold16(__m128i x, __m128i k, __m128i y) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), y);
}

// The register after `n` bytes from `crc`; n is at least 64 and a multiple of 16.
VELMOR_CLMUL_TARGET std::uint32_t fold_crc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);  // 512-bit fold
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);  // 128-bit fold
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);                // 64 to 32 bits
  const __m128i poly_mu = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);

  __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load16(p + 16);
  __m128i x3 = load16(p + 32);
  __m128i x4 = load16(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x1 = fold16(x1, k1k2, load16(p));
    x2 = fold16(x2, k1k2, load16(p + 16));
    x3 = fold16(x3, k1k2, load16(p + 32));
    x4 = fold16(x4, k1k2, load16(p + 48));
    p += 64;
    n -= 64;
  }
  x1 = fold16(x1, k3k4, x2);
  x1 = fold16(x1, k3k4, x3);
  x1 = fold16(x1, k3k4, x4);
  while (n >= 16) {
    x1 = fold16(x1, k3k4, load16(p));
    p += 16;
    n -= 16;
  }
  // 128 to 64 bits (which appends 32 zero bits), then 64 to 32.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
  __m128i t = _mm_and_si128(x1, low32);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(t, k5, 0x00));
  // Barrett reduction.
  t = _mm_and_si128(x1, low32);
  t = _mm_and_si128(_mm_clmulepi64_si128(t, poly_mu, 0x10), low32);
  t = _mm_clmulepi64_si128(t, poly_mu, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool has_clmul() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return has;
}

#endif

}  // namespace

std::uint32_t compute_cyclic_redundancy_check_bytewise(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t b : bytes) crc = kTables[0][(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t compute_cyclic_redundancy_check(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
#if defined(__x86_64__)
  if (n >= 64 && has_clmul()) {
    const std::size_t folded = n & ~std::size_t{15};
    crc = fold_crc(crc, p, folded);
    p += folded;
    n -= folded;
  }
#endif
  while (n >= 8) {
    crc ^= static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    crc = kTables[7][crc & 0xFF] ^ kTables[6][(crc >> 8) & 0xFF] ^ kTables[5][(crc >> 16) & 0xFF] ^
          kTables[4][crc >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace velmor::file_format::pst::utf8::ndb

#ifndef ZARVODIC_VECTOR_ROUNDS_H
#define ZARVODIC_VECTOR_ROUNDS_H

#include <cstddef>

#include "dictionary-unit.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZARVODIC_VECTOR_ROUNDS 1
#include <immintrin.h>
#endif

namespace zarvodic {

// The rounds of EndNodeWalker in which every lane follows a byte and aims
// at the next, eight lanes an instruction where the processor has AVX2
// (checked at run time: the library is built for the baseline of its
// architecture). The same transitions as the scalar step, with the same
// checks: a lane's word in failed turns nonzero at its first failure, and
// its next unit is then the root. The units are read by gathers, whose
// loads of different lanes and of the following instructions overlap
// without prefetches.
template <std::size_t LANES>
class VectorRounds {
 public:
  // Whether Run can walk: LANES a multiple of 8, AVX2 present, and every
  // index of the array a nonnegative 32-bit integer, as gathers take it.
  static bool Available(SizeType size) {
#ifdef ZARVODIC_VECTOR_ROUNDS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return LANES % 8 == 0 && avx2 && size <= (SizeType{1} << 31);
#else
    (void)size;
    return false;
#endif
  }

  // bytes[j][l] = rows[l][j] for j < 16: the first 16 bytes of every
  // lane, laid out for Run. LANES a multiple of 16.
  static void Transpose(const UCharType (*rows)[16],
                        UCharType (*bytes)[LANES]) {
    static_assert(LANES % 16 == 0, "whole slabs of 16 lanes");
    for (std::size_t s = 0; s < LANES; s += 16) {
#ifdef ZARVODIC_VECTOR_ROUNDS
      // Four rounds of interleaving row i with row i + 8 turn the rows
      // into columns.
      __m128i x[16];
      for (std::size_t i = 0; i < 16; ++i) {
        x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[s + i]));
      }
      for (int round = 0; round < 4; ++round) {
        __m128i y[16];
        for (std::size_t i = 0; i < 8; ++i) {
          y[2 * i] = _mm_unpacklo_epi8(x[i], x[i + 8]);
          y[2 * i + 1] = _mm_unpackhi_epi8(x[i], x[i + 8]);
        }
        for (std::size_t i = 0; i < 16; ++i) {
          x[i] = y[i];
        }
      }
      for (std::size_t j = 0; j < 16; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes[j] + s), x[j]);
      }
#else
      for (std::size_t j = 0; j < 16; ++j) {
        for (std::size_t i = 0; i < 16; ++i) {
          bytes[j][s + i] = rows[s + i][j];
        }
      }
#endif
    }
  }

  // Rounds [r, end): lane l follows bytes[r][l] and aims at
  // bytes[r + 1][l]. Only when Available(size).
  static void Run(const DictionaryUnit *units, SizeType size,
                  const UCharType (*bytes)[LANES], SizeType r, SizeType end,
                  BaseType *next, BaseType *failed) {
#ifdef ZARVODIC_VECTOR_ROUNDS
    Walk(units, size, bytes, r, end, next, failed);
#else
    (void)units, (void)size, (void)bytes, (void)r, (void)end, (void)next,
        (void)failed;
#endif
  }

 private:
#ifdef ZARVODIC_VECTOR_ROUNDS
  static constexpr std::size_t kVectors = LANES / 8 > 0 ? LANES / 8 : 1;

  __attribute__((target("avx2"))) static void Walk(
      const DictionaryUnit *units, SizeType size,
      const UCharType (*bytes)[LANES], SizeType r, SizeType end,
      BaseType *next, BaseType *failed) {
    const int *words = reinterpret_cast<const int *>(units);
    const __m256i label_bits = _mm256_set1_epi32(
        static_cast<int>(DictionaryUnit::IS_LEAF_BIT | 0xFF));
    const __m256i extension_bit =
        _mm256_set1_epi32(static_cast<int>(DictionaryUnit::EXTENSION_BIT));
    const __m256i last_index = _mm256_set1_epi32(static_cast<int>(size - 1));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi32(-1);
    __m256i n[kVectors];
    __m256i f[kVectors];
    for (std::size_t v = 0; v < kVectors; ++v) {
      n[v] =
          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(next + 8 * v));
      f[v] = _mm256_loadu_si256(
          reinterpret_cast<const __m256i *>(failed + 8 * v));
    }
    for (; r < end; ++r) {
      for (std::size_t v = 0; v < kVectors; ++v) {
        const __m256i label = _mm256_cvtepu8_epi32(_mm_loadl_epi64(
            reinterpret_cast<const __m128i *>(bytes[r] + 8 * v)));
        const __m256i following = _mm256_cvtepu8_epi32(_mm_loadl_epi64(
            reinterpret_cast<const __m128i *>(bytes[r + 1] + 8 * v)));
        const __m256i unit = _mm256_i32gather_epi32(words, n[v], 4);
        const __m256i mismatch =
            _mm256_xor_si256(_mm256_and_si256(unit, label_bits), label);
        // offset(): the field, shifted by 8 more with the extension bit.
        const __m256i offset = _mm256_sllv_epi32(
            _mm256_srli_epi32(unit, 10),
            _mm256_srli_epi32(_mm256_and_si256(unit, extension_bit), 6));
        const __m256i aimed =
            _mm256_xor_si256(_mm256_xor_si256(n[v], offset), following);
        const __m256i inside = _mm256_cmpeq_epi32(
            _mm256_max_epu32(aimed, last_index), last_index);
        f[v] = _mm256_or_si256(
            f[v], _mm256_or_si256(mismatch, _mm256_xor_si256(inside, ones)));
        n[v] = _mm256_and_si256(aimed, _mm256_cmpeq_epi32(f[v], zero));
      }
    }
    for (std::size_t v = 0; v < kVectors; ++v) {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(next + 8 * v), n[v]);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(failed + 8 * v), f[v]);
    }
  }
#endif
};

}  // namespace zarvodic

#endif  // ZARVODIC_VECTOR_ROUNDS_H

#include "platform/video/BgrxToYuvConverter.hpp"

#include <algorithm>
#include <cstring>

#include "platform/base/Check.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace varnox::platform {
namespace {

// BT.709 coefficients, scaled by 2^15, with the 219/255 and 224/255 steps of
// limited range folded in. Each chroma row sums to zero, so grey stays 128.
constexpr int yR = 5983, yG = 20127, yB = 2032;
constexpr int uR = -3298, uG = -11094, uB = 14392;
constexpr int vR = 14392, vG = -13072, vB = -1320;
constexpr int yOffset = (16 << 15) + (1 << 14);
constexpr int cOffset = (128 << 15) + (1 << 14);
// Chroma from the sum of four pixels: two more bits to shift out.
constexpr int cOffset4 = (128 << 17) + (1 << 16);
// Below this many pixels a band costs less than waking a thread for it.
constexpr long pixelsPerBand = 32 * 1024;

struct Rgb {
  int b, g, r;
};

inline Rgb at(const std::uint8_t* row, int x) { return {row[4 * x], row[4 * x + 1], row[4 * x + 2]}; }

inline std::uint8_t lumaOf(Rgb p) {
  return static_cast<std::uint8_t>((yR * p.r + yG * p.g + yB * p.b + yOffset) >> 15);
}

// Sums of four pixels.
inline std::uint8_t cbOf4(Rgb s) {
  return static_cast<std::uint8_t>((uR * s.r + uG * s.g + uB * s.b + cOffset4) >> 17);
}
inline std::uint8_t crOf4(Rgb s) {
  return static_cast<std::uint8_t>((vR * s.r + vG * s.g + vB * s.b + cOffset4) >> 17);
}
inline std::uint8_t cbOf(Rgb p) { return static_cast<std::uint8_t>((uR * p.r + uG * p.g + uB * p.b + cOffset) >> 15); }
inline std::uint8_t crOf(Rgb p) { return static_cast<std::uint8_t>((vR * p.r + vG * p.g + vB * p.b + cOffset) >> 15); }

void lumaRow(const std::uint8_t* src, std::uint8_t* dst, int from, int width) {
  for (int x = from; x < width; ++x) dst[x] = lumaOf(at(src, x));
}

// Chroma of columns [from, (width+1)/2) from two source rows (the same row
// twice for a last odd row).
void chroma420Row(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* cb, std::uint8_t* cr, int from,
                  int width) {
  for (int cx = from; cx < (width + 1) / 2; ++cx) {
    int x0 = 2 * cx;
    int x1 = std::min(x0 + 1, width - 1);
    Rgb a = at(row0, x0), b = at(row0, x1), c = at(row1, x0), d = at(row1, x1);
    Rgb sum{a.b + b.b + c.b + d.b, a.g + b.g + c.g + d.g, a.r + b.r + c.r + d.r};
    cb[cx] = cbOf4(sum);
    cr[cx] = crOf4(sum);
  }
}

void chroma444Row(const std::uint8_t* src, std::uint8_t* cb, std::uint8_t* cr, int from, int width) {
  for (int x = from; x < width; ++x) {
    Rgb p = at(src, x);
    cb[x] = cbOf(p);
    cr[x] = crOf(p);
  }
}

#if defined(__SSE2__)

inline __m128i coefficients(int b, int g, int r) {
  return _mm_setr_epi16(static_cast<short>(b), static_cast<short>(g), static_cast<short>(r), 0, static_cast<short>(b),
                        static_cast<short>(g), static_cast<short>(r), 0);
}

// Two vectors of per-pixel pairs (b*cb + g*cg, r*cr) into four sums.
inline __m128i pairSums(__m128i first, __m128i second) {
  __m128 a = _mm_castsi128_ps(first);
  __m128 b = _mm_castsi128_ps(second);
  __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

// Four pixels into four 32-bit results of one matrix row.
inline __m128i transform4(__m128i pixels, __m128i coef, __m128i offset, int shift) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), coef);
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), coef);
  return _mm_srai_epi32(_mm_add_epi32(pairSums(lo, hi), offset), shift);
}

inline __m128i pack16(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// Sixteen pixels of luma at a time; returns where the scalar tail starts.
int lumaRowSse2(const std::uint8_t* src, std::uint8_t* dst, int width) {
  const __m128i coef = coefficients(yB, yG, yR);
  const __m128i offset = _mm_set1_epi32(yOffset);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const std::uint8_t* p = src + 4 * x;
    __m128i a = transform4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), coef, offset, 15);
    __m128i b = transform4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), coef, offset, 15);
    __m128i c = transform4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), coef, offset, 15);
    __m128i d = transform4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), coef, offset, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), pack16(a, b, c, d));
  }
  return x;
}

// Both rows of a 4:2:0 row pair in one pass, sixteen columns at a time:
// each pixel is loaded and widened once for its luma and its block's
// chroma. `luma1` is null for a last odd row. Returns the first column left
// for the scalar tail.
int rowPair420Sse2(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* luma0, std::uint8_t* luma1,
                   std::uint8_t* cb, std::uint8_t* cr, int from, int width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i yCoef = coefficients(yB, yG, yR);
  const __m128i uCoef = coefficients(uB, uG, uR);
  const __m128i vCoef = coefficients(vB, vG, vR);
  const __m128i yOff = _mm_set1_epi32(yOffset);
  const __m128i cOff = _mm_set1_epi32(cOffset4);
  int x = from;
  for (; x + 16 <= width; x += 16) {
    __m128i y0[4], y1[4], blocks[4];
    for (int i = 0; i < 4; ++i) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 4 * x + 16 * i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 4 * x + 16 * i));
      __m128i aLo = _mm_unpacklo_epi8(a, zero), aHi = _mm_unpackhi_epi8(a, zero);
      __m128i bLo = _mm_unpacklo_epi8(b, zero), bHi = _mm_unpackhi_epi8(b, zero);
      y0[i] = _mm_srai_epi32(_mm_add_epi32(pairSums(_mm_madd_epi16(aLo, yCoef), _mm_madd_epi16(aHi, yCoef)), yOff), 15);
      y1[i] = _mm_srai_epi32(_mm_add_epi32(pairSums(_mm_madd_epi16(bLo, yCoef), _mm_madd_epi16(bHi, yCoef)), yOff), 15);
      // Column sums of the four pixels, then the two 2x2 blocks they make.
      __m128i lo = _mm_add_epi16(aLo, bLo);
      __m128i hi = _mm_add_epi16(aHi, bHi);
      lo = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
      hi = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
      blocks[i] = _mm_unpacklo_epi64(lo, hi);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma0 + x), pack16(y0[0], y0[1], y0[2], y0[3]));
    if (luma1 != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(luma1 + x), pack16(y1[0], y1[1], y1[2], y1[3]));
    auto chroma = [&](__m128i coef) {
      __m128i first = _mm_srai_epi32(
          _mm_add_epi32(pairSums(_mm_madd_epi16(blocks[0], coef), _mm_madd_epi16(blocks[1], coef)), cOff), 17);
      __m128i second = _mm_srai_epi32(
          _mm_add_epi32(pairSums(_mm_madd_epi16(blocks[2], coef), _mm_madd_epi16(blocks[3], coef)), cOff), 17);
      __m128i packed = _mm_packs_epi32(first, second);
      return _mm_packus_epi16(packed, packed);
    };
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), chroma(uCoef));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), chroma(vCoef));
  }
  return x;
}

#if defined(__x86_64__)

// The same row pair, 32 columns at a time, where the processor has AVX2.
// Its 256-bit operations work on two 128-bit halves, so the results come
// out interleaved by half and are put back in order before storing.
#define VARNOX_AVX2 __attribute__((target("avx2")))

VARNOX_AVX2 inline __m256i coefficients256(int b, int g, int r) {
  return _mm256_broadcastsi128_si256(coefficients(b, g, r));
}

VARNOX_AVX2 inline __m256i pairSums256(__m256i first, __m256i second) {
  __m256 a = _mm256_castsi256_ps(first);
  __m256 b = _mm256_castsi256_ps(second);
  __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm256_add_epi32(even, odd);
}

// Four vectors of eight luma values into 32 bytes in order.
VARNOX_AVX2 inline __m256i lumaBytes256(const __m256i* y) {
  __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(y[0], y[1]), _mm256_packs_epi32(y[2], y[3]));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Sixteen block sums into sixteen chroma bytes. They come out of the packs
// as [0 1 4 5 8 9 12 13 | 2 3 6 7 10 11 14 15]: pairs of bytes from the two
// halves interleave back into order.
VARNOX_AVX2 inline __m128i chromaBytes256(const __m256i* blocks, __m256i coef, __m256i offset) {
  __m256i first = _mm256_srai_epi32(
      _mm256_add_epi32(pairSums256(_mm256_madd_epi16(blocks[0], coef), _mm256_madd_epi16(blocks[1], coef)), offset),
      17);
  __m256i second = _mm256_srai_epi32(
      _mm256_add_epi32(pairSums256(_mm256_madd_epi16(blocks[2], coef), _mm256_madd_epi16(blocks[3], coef)), offset),
      17);
  __m256i packed = _mm256_packs_epi32(first, second);
  packed = _mm256_packus_epi16(packed, packed);
  return _mm_unpacklo_epi16(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
}

VARNOX_AVX2 int rowPair420Avx2(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* luma0,
                               std::uint8_t* luma1, std::uint8_t* cb, std::uint8_t* cr, int width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i yCoef = coefficients256(yB, yG, yR);
  const __m256i uCoef = coefficients256(uB, uG, uR);
  const __m256i vCoef = coefficients256(vB, vG, vR);
  const __m256i yOff = _mm256_set1_epi32(yOffset);
  const __m256i cOff = _mm256_set1_epi32(cOffset4);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i y0[4], y1[4], blocks[4];
    for (int i = 0; i < 4; ++i) {
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 4 * x + 32 * i));
      __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + 4 * x + 32 * i));
      __m256i aLo = _mm256_unpacklo_epi8(a, zero), aHi = _mm256_unpackhi_epi8(a, zero);
      __m256i bLo = _mm256_unpacklo_epi8(b, zero), bHi = _mm256_unpackhi_epi8(b, zero);
      y0[i] = _mm256_srai_epi32(
          _mm256_add_epi32(pairSums256(_mm256_madd_epi16(aLo, yCoef), _mm256_madd_epi16(aHi, yCoef)), yOff), 15);
      y1[i] = _mm256_srai_epi32(
          _mm256_add_epi32(pairSums256(_mm256_madd_epi16(bLo, yCoef), _mm256_madd_epi16(bHi, yCoef)), yOff), 15);
      __m256i lo = _mm256_add_epi16(aLo, bLo);
      __m256i hi = _mm256_add_epi16(aHi, bHi);
      lo = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));
      hi = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));
      blocks[i] = _mm256_unpacklo_epi64(lo, hi);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma0 + x), lumaBytes256(y0));
    if (luma1 != nullptr) _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma1 + x), lumaBytes256(y1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), chromaBytes256(blocks, uCoef, cOff));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2), chromaBytes256(blocks, vCoef, cOff));
  }
  return x;
}

bool haveAvx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

#endif

int chroma444RowSse2(const std::uint8_t* src, std::uint8_t* cb, std::uint8_t* cr, int width) {
  const __m128i uCoef = coefficients(uB, uG, uR);
  const __m128i vCoef = coefficients(vB, vG, vR);
  const __m128i offset = _mm_set1_epi32(cOffset);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i px[4];
    for (int i = 0; i < 4; ++i) px[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x + 16 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x),
                     pack16(transform4(px[0], uCoef, offset, 15), transform4(px[1], uCoef, offset, 15),
                            transform4(px[2], uCoef, offset, 15), transform4(px[3], uCoef, offset, 15)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x),
                     pack16(transform4(px[0], vCoef, offset, 15), transform4(px[1], vCoef, offset, 15),
                            transform4(px[2], vCoef, offset, 15), transform4(px[3], vCoef, offset, 15)));
  }
  return x;
}

#endif

void convertLuma(const std::uint8_t* src, std::uint8_t* dst, int width) {
  int from = 0;
#if defined(__SSE2__)
  from = lumaRowSse2(src, dst, width);
#endif
  lumaRow(src, dst, from, width);
}

// A row pair of a 4:2:0 picture; for a last odd row, row1 is row0 again and
// luma1 is null.
void convertRowPair420(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* luma0, std::uint8_t* luma1,
                       std::uint8_t* cb, std::uint8_t* cr, int width) {
  int from = 0;
#if defined(__x86_64__)
  if (haveAvx2()) from = rowPair420Avx2(row0, row1, luma0, luma1, cb, cr, width);
#endif
#if defined(__SSE2__)
  from = rowPair420Sse2(row0, row1, luma0, luma1, cb, cr, from, width);
#endif
  lumaRow(row0, luma0, from, width);
  if (luma1 != nullptr) lumaRow(row1, luma1, from, width);
  chroma420Row(row0, row1, cb, cr, from / 2, width);
}

void convertChroma444(const std::uint8_t* src, std::uint8_t* cb, std::uint8_t* cr, int width) {
  int from = 0;
#if defined(__SSE2__)
  from = chroma444RowSse2(src, cb, cr, width);
#endif
  chroma444Row(src, cb, cr, from, width);
}

// Black (Y 16, Cb and Cr 128) right of column `width` and below row
// `height` of each plane, in the plane's own units.
void paintBlackOutside(VideoPicture& picture, int width, int height) {
  for (int plane = 0; plane < 3; ++plane) {
    std::uint8_t value = plane == 0 ? 16 : 128;
    int planeW = picture.planeWidth(plane);
    int planeH = picture.planeHeight(plane);
    bool sub = plane != 0 && picture.format() == PictureFormat::i420;
    int usedW = std::min(planeW, sub ? (width + 1) / 2 : width);
    int usedH = std::min(planeH, sub ? (height + 1) / 2 : height);
    for (int y = 0; y < planeH; ++y) {
      std::uint8_t* row = picture.plane(plane) + static_cast<std::ptrdiff_t>(y) * picture.stride(plane);
      if (y >= usedH)
        std::memset(row, value, planeW);
      else if (usedW < planeW)
        std::memset(row + usedW, value, planeW - usedW);
    }
  }
}

}  // namespace

BgrxToYuvConverter::BgrxToYuvConverter(unsigned threads) : workers_(threads) {}

void BgrxToYuvConverter::convert(const BgrxImage& image, VideoPicture& picture) {
  const PlacedImage whole{image, 0, 0};
  convertParts(std::span<const PlacedImage>(&whole, 1), picture);
  const int width = std::min(image.width, picture.width());
  const int height = std::min(image.height, picture.height());
  if (width < picture.width() || height < picture.height())
    paintBlackOutside(picture, std::max(width, 0), std::max(height, 0));
}

void BgrxToYuvConverter::convertParts(std::span<const PlacedImage> parts, VideoPicture& picture) {
  // Bands of whole row pairs, so that no 2x2 block is split between two, a
  // few per thread so that the threads even out; a small change (a cursor,
  // a typed letter) stays one band on the caller, waking no worker.
  auto rowsOf = [&](const PlacedImage& part) { return std::min(part.image.height, picture.height() - part.y); };
  auto widthOf = [&](const PlacedImage& part) { return std::min(part.image.width, picture.width() - part.x); };
  long pairs = 0;
  long pixels = 0;
  for (const PlacedImage& part : parts) {
    VARNOX_CHECK(part.x >= 0 && part.y >= 0 && part.x % 2 == 0 && part.y % 2 == 0);
    if (rowsOf(part) <= 0 || widthOf(part) <= 0) continue;
    pairs += (rowsOf(part) + 1) / 2;
    pixels += static_cast<long>(rowsOf(part)) * widthOf(part);
  }
  if (pairs == 0) return;
  const long bands = std::clamp<long>(pixels / pixelsPerBand, 1, workers_.threads() * 4L);
  const long pairsPerBand = (pairs + bands - 1) / bands;
  bands_.clear();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const int rows = rowsOf(parts[i]);
    if (rows <= 0 || widthOf(parts[i]) <= 0) continue;
    for (int first = 0; first < rows; first += static_cast<int>(2 * pairsPerBand))
      bands_.push_back({i, first, std::min(rows, first + static_cast<int>(2 * pairsPerBand))});
  }
  const bool i420 = picture.format() == PictureFormat::i420;
  workers_.run(static_cast<unsigned>(bands_.size()), [&](unsigned index) {
    const Band& band = bands_[index];
    const PlacedImage& part = parts[band.part];
    const int width = widthOf(part);
    const int height = rowsOf(part);
    auto row = [&](int y) { return part.image.pixels + static_cast<std::ptrdiff_t>(y) * part.image.stride; };
    // Row y of the part, in plane `plane`, from the part's first column.
    auto planeRow = [&](int plane, int y) {
      const bool sub = plane != 0 && i420;
      const int column = sub ? part.x / 2 : part.x;
      const int line = sub ? (part.y + y) / 2 : part.y + y;
      return picture.plane(plane) + static_cast<std::ptrdiff_t>(line) * picture.stride(plane) + column;
    };
    if (!i420) {
      for (int y = band.firstRow; y < band.lastRow; ++y) {
        convertLuma(row(y), planeRow(0, y), width);
        convertChroma444(row(y), planeRow(1, y), planeRow(2, y), width);
      }
      return;
    }
    for (int y = band.firstRow; y < band.lastRow; y += 2) {
      const bool pair = y + 1 < height;
      convertRowPair420(row(y), pair ? row(y + 1) : row(y), planeRow(0, y), pair ? planeRow(0, y + 1) : nullptr,
                        planeRow(1, y), planeRow(2, y), width);
    }
  });
}

}  // namespace varnox::platform

#include "platform/video/BgrxToYuvConverter.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// The sums of B, G, R of two 2x2 blocks (four columns of two rows), as
// 16-bit lanes [block 0: b g r x, block 1: b g r x].
inline __m128i blockSums(const std::uint8_t* row0, const std::uint8_t* row1) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1));
  __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
  __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
  lo = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
  hi = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
  return _mm_unpacklo_epi64(lo, hi);
}

// Four chroma values from eight columns of two rows.
inline __m128i chroma4(const std::uint8_t* row0, const std::uint8_t* row1, __m128i coef, __m128i offset) {
  __m128i first = _mm_madd_epi16(blockSums(row0, row1), coef);
  __m128i second = _mm_madd_epi16(blockSums(row0 + 16, row1 + 16), coef);
  return _mm_srai_epi32(_mm_add_epi32(pairSums(first, second), offset), 17);
}

// Eight chroma columns (sixteen source columns) at a time; returns the first
// chroma column left for the scalar tail.
int chroma420RowSse2(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* cb, std::uint8_t* cr,
                     int width) {
  const __m128i uCoef = coefficients(uB, uG, uR);
  const __m128i vCoef = coefficients(vB, vG, vR);
  const __m128i offset = _mm_set1_epi32(cOffset4);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const std::uint8_t* a = row0 + 4 * x;
    const std::uint8_t* b = row1 + 4 * x;
    __m128i u = _mm_packs_epi32(chroma4(a, b, uCoef, offset), chroma4(a + 32, b + 32, uCoef, offset));
    __m128i v = _mm_packs_epi32(chroma4(a, b, vCoef, offset), chroma4(a + 32, b + 32, vCoef, offset));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), _mm_packus_epi16(u, u));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_packus_epi16(v, v));
  }
  return x / 2;
}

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

void convertChroma420(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* cb, std::uint8_t* cr,
                      int width) {
  int from = 0;
#if defined(__SSE2__)
  from = chroma420RowSse2(row0, row1, cb, cr, width);
#endif
  chroma420Row(row0, row1, cb, cr, from, width);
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
  const int width = std::min(image.width, picture.width());
  const int height = std::min(image.height, picture.height());
  const bool i420 = picture.format() == PictureFormat::i420;
  const unsigned bands = workers_.threads();
  auto row = [&](int y) { return image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride; };
  auto planeRow = [&](int plane, int y) {
    return picture.plane(plane) + static_cast<std::ptrdiff_t>(y) * picture.stride(plane);
  };

  if (width > 0 && height > 0) {
    // Bands start on even rows so that no 2x2 block is split between two.
    workers_.run([&](unsigned band) {
      int first = static_cast<int>((static_cast<long>(height) * band / bands) & ~1L);
      int last = band + 1 == bands ? height : static_cast<int>((static_cast<long>(height) * (band + 1) / bands) & ~1L);
      for (int y = first; y < last; ++y) {
        convertLuma(row(y), planeRow(0, y), width);
        if (!i420) {
          convertChroma444(row(y), planeRow(1, y), planeRow(2, y), width);
        } else if (y % 2 == 0) {
          const std::uint8_t* below = y + 1 < height ? row(y + 1) : row(y);
          convertChroma420(row(y), below, planeRow(1, y / 2), planeRow(2, y / 2), width);
        }
      }
    });
  }
  if (width < picture.width() || height < picture.height()) paintBlackOutside(picture, width, height);
}

}  // namespace varnox::platform

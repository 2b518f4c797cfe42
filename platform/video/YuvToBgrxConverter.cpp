#include "platform/video/YuvToBgrxConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace varnox::platform {
namespace {

// The matrix in units of 0 ... 255 on both sides: R = y * (Y - offset) +
// rv * Cr', G = y * (Y - offset) + (gu * Cb' + gv * Cr'), B = y * (Y -
// offset) + bu * Cb', with Cb' = Cb - 128 and Cr' = Cr - 128. Every kernel
// does these operations in this order in single precision, without fused
// multiply-adds, so that all give the same bytes.
struct Coefficients {
  float y, rv, gu, gv, bu;
  int yOffset;
};

constexpr double limitedLuma = 255.0 / 219.0;
constexpr double limitedChroma = 255.0 / 224.0;

constexpr Coefficients limitedRange{static_cast<float>(limitedLuma),
                                    static_cast<float>(1.5748 * limitedChroma),
                                    static_cast<float>(-0.187324 * limitedChroma),
                                    static_cast<float>(-0.468124 * limitedChroma),
                                    static_cast<float>(1.8556 * limitedChroma),
                                    16};
constexpr Coefficients fullRange{1.0f, 1.5748f, -0.187324f, -0.468124f, 1.8556f, 0};

constexpr std::uint32_t opaque = 0xFF000000u;

// The samples one row of pixels is made of. For 4:2:0, the two chroma rows
// around the pixels' centres: the nearer one (weight 3/4) first.
struct RowSource {
  const std::uint8_t* luma;
  std::array<const std::uint8_t*, 2> cb;
  std::array<const std::uint8_t*, 2> cr;
  int chromaWidth;
};

inline std::uint32_t channel(float value) {
  // Nearest, ties to even: what the vector conversions do.
  long rounded = std::lrint(value);
  return static_cast<std::uint32_t>(std::clamp(rounded, 0L, 255L));
}

inline std::uint32_t pixelOf(float y, float u, float v, const Coefficients& k) {
  float r = y + k.rv * v;
  float g = y + (k.gu * u + k.gv * v);
  float b = y + k.bu * u;
  return channel(b) | channel(g) << 8 | channel(r) << 16 | opaque;
}

// Sixteen times the chroma at pixel x of a 4:2:0 row: what a linear filter
// reads between the four samples around the pixel's centre (weights 9, 3, 3
// and 1), the edges held.
inline int chroma16(const std::array<const std::uint8_t*, 2>& rows, int x, int width) {
  int k = x / 2;
  int side = (x & 1) != 0 ? std::min(k + 1, width - 1) : std::max(k - 1, 0);
  return 3 * (3 * rows[0][k] + rows[0][side]) + (3 * rows[1][k] + rows[1][side]);
}

// Pixels [from, to) of one row into out[0 ... to - from).
void rowScalar(const RowSource& s, std::uint32_t* out, int from, int to, bool sub, const Coefficients& k) {
  for (int x = from; x < to; ++x) {
    float y = k.y * static_cast<float>(s.luma[x] - k.yOffset);
    float u;
    float v;
    if (sub) {
      u = static_cast<float>(chroma16(s.cb, x, s.chromaWidth) - 2048) * 0.0625f;
      v = static_cast<float>(chroma16(s.cr, x, s.chromaWidth) - 2048) * 0.0625f;
    } else {
      u = static_cast<float>(s.cb[0][x] - 128);
      v = static_cast<float>(s.cr[0][x] - 128);
    }
    out[x - from] = pixelOf(y, u, v, k);
  }
}

// The vector code of 4:2:0 reads the chroma samples from the one left of a
// pixel pair on: it starts at the second pair and stops where `count`
// samples from there would pass the row's end.
inline int vectorStart(int from, bool sub) {
  if (!sub) return from;
  return std::max(2, from + (from & 1));
}

inline bool vectorFits(int x, int to, int count, const RowSource& s, bool sub) {
  return x + count <= to && (!sub || x / 2 - 1 + count <= s.chromaWidth);
}

#if defined(__SSE2__)

// Four pixels at a time from a vector start; returns where the scalar tail starts.
int rowSse2(const RowSource& s, std::uint32_t* out, int from, int to, bool sub, const Coefficients& k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i yOffset = _mm_set1_epi32(k.yOffset);
  const __m128i centre = _mm_set1_epi32(128);
  const __m128i centre16 = _mm_set1_epi32(2048);
  const __m128 sixteenth = _mm_set1_ps(0.0625f);
  const __m128 ky = _mm_set1_ps(k.y), rv = _mm_set1_ps(k.rv), gu = _mm_set1_ps(k.gu), gv = _mm_set1_ps(k.gv),
               bu = _mm_set1_ps(k.bu);
  auto load4 = [&](const std::uint8_t* at) {
    std::int32_t four;
    std::memcpy(&four, at, 4);
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
  };
  auto times3 = [](__m128i value) { return _mm_add_epi32(value, _mm_slli_epi32(value, 1)); };
  // Samples k-1 ... k+2 give pixels 2k ... 2k+3: 3 * own sample + the one beside.
  auto across = [&](const std::uint8_t* row, int x) {
    __m128i samples = load4(row + x / 2 - 1);
    __m128i own = _mm_shuffle_epi32(samples, _MM_SHUFFLE(2, 2, 1, 1));
    __m128i beside = _mm_shuffle_epi32(samples, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_add_epi32(times3(own), beside);
  };
  auto chroma = [&](const std::array<const std::uint8_t*, 2>& rows, int x) {
    if (!sub) return _mm_cvtepi32_ps(_mm_sub_epi32(load4(rows[0] + x), centre));
    __m128i sum = _mm_add_epi32(times3(across(rows[0], x)), across(rows[1], x));
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(sum, centre16)), sixteenth);
  };
  auto bytes = [](__m128 value) {
    __m128i words = _mm_packs_epi32(_mm_cvtps_epi32(value), _mm_setzero_si128());
    return _mm_packus_epi16(words, words);
  };
  int x = from;
  for (; vectorFits(x, to, 4, s, sub); x += 4) {
    __m128 y = _mm_mul_ps(ky, _mm_cvtepi32_ps(_mm_sub_epi32(load4(s.luma + x), yOffset)));
    __m128 u = chroma(s.cb, x);
    __m128 v = chroma(s.cr, x);
    __m128 r = _mm_add_ps(y, _mm_mul_ps(rv, v));
    __m128 g = _mm_add_ps(y, _mm_add_ps(_mm_mul_ps(gu, u), _mm_mul_ps(gv, v)));
    __m128 b = _mm_add_ps(y, _mm_mul_ps(bu, u));
    __m128i blueGreen = _mm_unpacklo_epi8(bytes(b), bytes(g));
    __m128i redOpaque = _mm_unpacklo_epi8(bytes(r), ff);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (x - from)), _mm_unpacklo_epi16(blueGreen, redOpaque));
  }
  return x;
}

#endif

#if defined(__x86_64__)

#define VARNOX_AVX2 __attribute__((target("avx2")))

VARNOX_AVX2 inline __m256i load8(const std::uint8_t* at) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
}

VARNOX_AVX2 inline __m256i times3(__m256i value) { return _mm256_add_epi32(value, _mm256_slli_epi32(value, 1)); }

// Samples k-1 ... k+6 give pixels 2k ... 2k+7: 3 * own sample + the one beside.
VARNOX_AVX2 inline __m256i across8(const std::uint8_t* row, int x) {
  const __m256i ownLanes = _mm256_setr_epi32(1, 1, 2, 2, 3, 3, 4, 4);
  const __m256i besideLanes = _mm256_setr_epi32(0, 2, 1, 3, 2, 4, 3, 5);
  __m256i samples = load8(row + x / 2 - 1);
  return _mm256_add_epi32(times3(_mm256_permutevar8x32_epi32(samples, ownLanes)),
                          _mm256_permutevar8x32_epi32(samples, besideLanes));
}

VARNOX_AVX2 inline __m256 chroma8(const std::array<const std::uint8_t*, 2>& rows, int x, bool sub) {
  if (!sub) return _mm256_cvtepi32_ps(_mm256_sub_epi32(load8(rows[0] + x), _mm256_set1_epi32(128)));
  __m256i sum = _mm256_add_epi32(times3(across8(rows[0], x)), across8(rows[1], x));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(sum, _mm256_set1_epi32(2048))), _mm256_set1_ps(0.0625f));
}

VARNOX_AVX2 inline __m256i channel8(__m256 value) {
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(value), _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight pixels at a time from a vector start; returns where the scalar tail starts.
VARNOX_AVX2 int rowAvx2(const RowSource& s, std::uint32_t* out, int from, int to, bool sub, const Coefficients& k) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(opaque));
  const __m256i yOffset = _mm256_set1_epi32(k.yOffset);
  const __m256 ky = _mm256_set1_ps(k.y), rv = _mm256_set1_ps(k.rv), gu = _mm256_set1_ps(k.gu),
               gv = _mm256_set1_ps(k.gv), bu = _mm256_set1_ps(k.bu);
  int x = from;
  for (; vectorFits(x, to, 8, s, sub); x += 8) {
    __m256 y = _mm256_mul_ps(ky, _mm256_cvtepi32_ps(_mm256_sub_epi32(load8(s.luma + x), yOffset)));
    __m256 u = chroma8(s.cb, x, sub);
    __m256 v = chroma8(s.cr, x, sub);
    __m256i r = channel8(_mm256_add_ps(y, _mm256_mul_ps(rv, v)));
    __m256i g = channel8(_mm256_add_ps(y, _mm256_add_ps(_mm256_mul_ps(gu, u), _mm256_mul_ps(gv, v))));
    __m256i b = channel8(_mm256_add_ps(y, _mm256_mul_ps(bu, u)));
    __m256i pixels =
        _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(g, 8)), _mm256_or_si256(_mm256_slli_epi32(r, 16), alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (x - from)), pixels);
  }
  return x;
}

bool haveAvx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

#endif

YuvToBgrxConverter::Kernel bestKernel() {
#if defined(__x86_64__)
  if (haveAvx2()) return YuvToBgrxConverter::Kernel::avx2;
#endif
#if defined(__SSE2__)
  return YuvToBgrxConverter::Kernel::sse2;
#else
  return YuvToBgrxConverter::Kernel::scalar;
#endif
}

void convertRow(YuvToBgrxConverter::Kernel kernel, const RowSource& source, std::uint32_t* out, int from, int to,
                bool sub, const Coefficients& k) {
  int x = from;
  switch (kernel) {
#if defined(__x86_64__)
    case YuvToBgrxConverter::Kernel::avx2: {
      int start = std::min(vectorStart(from, sub), to);
      rowScalar(source, out, from, start, sub, k);
      x = start < to ? rowAvx2(source, out + (start - from), start, to, sub, k) : to;
      break;
    }
#endif
#if defined(__SSE2__)
    case YuvToBgrxConverter::Kernel::sse2: {
      int start = std::min(vectorStart(from, sub), to);
      rowScalar(source, out, from, start, sub, k);
      x = start < to ? rowSse2(source, out + (start - from), start, to, sub, k) : to;
      break;
    }
#endif
    default:
      break;
  }
  rowScalar(source, out + (x - from), x, to, sub, k);
}

// An area cut to what lies inside both the picture and the target.
PixelRect clipped(const PixelRect& area, const YuvImage& picture, const BgrxTarget& target, int offsetX, int offsetY) {
  int left = std::max({area.x, 0, -offsetX});
  int top = std::max({area.y, 0, -offsetY});
  int right = std::min({area.x + area.width, picture.width, target.width - offsetX});
  int bottom = std::min({area.y + area.height, picture.height, target.height - offsetY});
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

// Fewer pixels than this are not worth waking another thread for.
constexpr long pixelsPerBand = 32 * 1024;

}  // namespace

YuvImage yuvImageOf(const DecodedPicture& picture, bool fullRangeCodes) {
  YuvImage image;
  image.format = picture.format();
  image.fullRange = fullRangeCodes;
  image.width = picture.width();
  image.height = picture.height();
  for (int plane = 0; plane < 3; ++plane) {
    image.planes[static_cast<std::size_t>(plane)] = picture.plane(plane);
    image.strides[static_cast<std::size_t>(plane)] = picture.stride(plane);
  }
  return image;
}

bool YuvToBgrxConverter::supported(Kernel kernel) {
  switch (kernel) {
    case Kernel::best:
    case Kernel::scalar:
      return true;
    case Kernel::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case Kernel::avx2:
#if defined(__x86_64__)
      return haveAvx2();
#else
      return false;
#endif
  }
  return false;
}

YuvToBgrxConverter::YuvToBgrxConverter(unsigned threads, Kernel kernel)
    : workers_(threads), kernel_(kernel == Kernel::best || !supported(kernel) ? bestKernel() : kernel) {}

void YuvToBgrxConverter::convert(const YuvImage& picture, std::span<const PixelRect> areas, const BgrxTarget& target,
                                 int offsetX, int offsetY) {
  long rows = 0;
  long pixels = 0;
  for (const PixelRect& area : areas) {
    PixelRect inside = clipped(area, picture, target, offsetX, offsetY);
    rows += inside.height;
    pixels += static_cast<long>(inside.width) * inside.height;
  }
  if (rows == 0) return;
  const bool sub = picture.format == PictureFormat::i420;
  const Coefficients& k = picture.fullRange ? fullRange : limitedRange;
  const auto bands =
      static_cast<unsigned>(std::clamp<long>(pixels / pixelsPerBand, 1, std::min<long>(workers_.threads() * 4L, rows)));

  // Band b takes rows [rows * b / bands, rows * (b + 1) / bands) of the
  // areas' rows one after the other.
  struct Job {
    const YuvImage& picture;
    std::span<const PixelRect> areas;
    const BgrxTarget& target;
    int offsetX, offsetY;
    long rows;
    unsigned bands;
    bool sub;
    const Coefficients& k;
    Kernel kernel;
  } job{picture, areas, target, offsetX, offsetY, rows, bands, sub, k, kernel_};
  auto band = [&job](unsigned index) {
    long first = job.rows * index / job.bands;
    long last = job.rows * (index + 1) / job.bands;
    long seen = 0;
    for (const PixelRect& area : job.areas) {
      if (seen >= last) return;
      PixelRect inside = clipped(area, job.picture, job.target, job.offsetX, job.offsetY);
      long from = std::max(first, seen);
      long to = std::min(last, seen + inside.height);
      for (long row = from; row < to; ++row) {
        int y = inside.y + static_cast<int>(row - seen);
        const YuvImage& p = job.picture;
        auto planeRow = [&p](int plane, int at) {
          return p.planes[static_cast<std::size_t>(plane)] +
                 static_cast<std::ptrdiff_t>(at) * p.strides[static_cast<std::size_t>(plane)];
        };
        RowSource source{planeRow(0, y), {}, {}, job.sub ? (p.width + 1) / 2 : p.width};
        if (job.sub) {
          int near = y / 2;
          int far = (y & 1) != 0 ? std::min(near + 1, (p.height + 1) / 2 - 1) : std::max(near - 1, 0);
          source.cb = {planeRow(1, near), planeRow(1, far)};
          source.cr = {planeRow(2, near), planeRow(2, far)};
        } else {
          source.cb = {planeRow(1, y), nullptr};
          source.cr = {planeRow(2, y), nullptr};
        }
        auto* out = reinterpret_cast<std::uint32_t*>(job.target.pixels +
                                                     static_cast<std::ptrdiff_t>(y + job.offsetY) * job.target.stride) +
                    (inside.x + job.offsetX);
        convertRow(job.kernel, source, out, inside.x, inside.x + inside.width, job.sub, job.k);
      }
      seen += inside.height;
    }
  };
  workers_.run(bands, band);
}

}  // namespace varnox::platform

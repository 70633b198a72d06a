#include "io/jpeg/jpeg_memory.h"

#include <algorithm>

namespace qv {

namespace {

uint64_t Ceil(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
uint64_t RoundUp(uint64_t a, uint64_t b) { return Ceil(a, b) * b; }

// The decoder's fixed part: the source buffer, tables and the memory pools' first blocks.
constexpr uint64_t kCodecFixedBytes = 264 << 10;

}  // namespace

uint64_t JpegStoredBlocks(uint64_t width, uint64_t height, const TJpegComponentSampling* components, int32_t count) {
  int32_t maxH = 1, maxV = 1;
  for (int32_t i = 0; i < count; ++i) {
    maxH = std::max(maxH, components[i].h);
    maxV = std::max(maxV, components[i].v);
  }
  uint64_t blocks = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TJpegComponentSampling c = components[i];
    // A component's blocks, rounded up to whole MCUs as the coefficient buffer keeps them.
    const uint64_t across = RoundUp(Ceil(MulBytes(width, uint64_t(c.h)), uint64_t(maxH) * 8), uint64_t(c.h));
    const uint64_t down = RoundUp(Ceil(MulBytes(height, uint64_t(c.v)), uint64_t(maxV) * 8), uint64_t(c.v));
    blocks = AddBytes(blocks, MulBytes(across, down));
  }
  return blocks;
}

uint64_t JpegDecoderRowBytes(uint64_t width, uint64_t components) {
  // Per component the sample rows of an MCU row with the upsampler's context rows, in the
  // library's padded widths; the source buffer and the library's first pool.
  return AddBytes(MulBytes(MulBytes(RoundUp(width, 16) + 32, components), 28), kCodecFixedBytes);
}

uint64_t JpegEncoderRowBytes(uint64_t width, uint64_t components) {
  // Per component the row group being sampled down; the destination buffer and the first pool.
  return AddBytes(MulBytes(MulBytes(RoundUp(width, 16) + 32, components), 16), 128 << 10);
}

int32_t JpegScaleFor(int32_t width, int32_t height, int32_t toWidth, int32_t toHeight) {
  for (int32_t n = 3; n > 0; --n)
    if ((width >> n) >= toWidth && (height >> n) >= toHeight) return 1 << n;
  return 1;
}

TDecodeMemory JpegDecodeMemory(const TIOParamsVals& h, const TDecodeAsk& ask) {
  const int32_t fullW = h.JpegOriginalWidth > 0 ? h.JpegOriginalWidth : h.Width;
  const int32_t fullH = h.JpegOriginalHeight > 0 ? h.JpegOriginalHeight : h.Height;
  TDecodeMemory m;
  const int32_t scale = ask.scaleToWidth > 0 && ask.scaleToHeight > 0
                            ? JpegScaleFor(fullW, fullH, ask.scaleToWidth, ask.scaleToHeight)
                            : 1;
  m.width = int32_t(Ceil(uint64_t(std::max(fullW, 0)), uint64_t(scale)));
  m.height = int32_t(Ceil(uint64_t(std::max(fullH, 0)), uint64_t(scale)));
  const uint64_t components = uint64_t(std::clamp(h.SamplesPerPixel, 1, 4));
  m.readerBytes = JpegDecoderRowBytes(uint64_t(m.width), components);
  // A row reader hands out a colour row of its own.
  if (ask.rows) m.readerBytes = AddBytes(m.readerBytes, MulBytes(uint64_t(m.width), 4));
  if (h.JpegProgressive) {
    // Without the header's figure: every component at full size, with a margin for whole MCUs.
    const uint64_t blocks = h.JpegStoredBlocks > 0
                                ? uint64_t(h.JpegStoredBlocks)
                                : MulBytes(MulBytes(Ceil(uint64_t(fullW), 8) + 3, Ceil(uint64_t(fullH), 8) + 3), components);
    m.imageBytes = MulBytes(blocks, kJpegBytesPerBlock);
    m.readerBytes = AddBytes(m.readerBytes, m.imageBytes);
  }
  return m;
}

TEncodeMemory JpegEncodeMemory(const TEncodeAsk& ask) {
  const uint64_t w = uint64_t(std::max(ask.width, 0)), h = uint64_t(std::max(ask.height, 0));
  // The sampling the writer asks the library for: grey one component; RGB three at full size;
  // YCbCr a full-size luma (in 2 × 2 MCUs) and two chroma components at half size each way.
  TJpegComponentSampling sampling[3];
  int32_t count = 3;
  if (ask.gray || ask.jpegColorSpace == 1) {
    count = 1;
  } else if (ask.jpegColorSpace == 2) {
    sampling[0] = {2, 2};
  }
  const uint64_t blocks = JpegStoredBlocks(w, h, sampling, count);
  TEncodeMemory m;
  m.workBytes = JpegEncoderRowBytes(w, uint64_t(count));
  if (ask.progressive) m.workBytes = AddBytes(m.workBytes, MulBytes(blocks, kJpegBytesPerBlock));
  // Rows go to the library as colour: a bilevel picture is encoded from a colour copy.
  m.colourCopy = ask.bilevel;
  // Coded data of a grainy photo: about 0.6 bytes a sample at quality 100, a third of that at
  // 95 and less below; the markers (the source's metadata) come on top.
  const uint64_t perHundredSamples = ask.quality >= 98 ? 75 : ask.quality >= 93 ? 40 : ask.quality >= 85 ? 25 : 20;
  m.codedBytes = AddBytes(MulBytes(blocks, 64) / 100 * perHundredSamples, ask.metadata ? 128 << 10 : 4 << 10);
  m.tooLarge = ask.width > kJpegMaxSide || ask.height > kJpegMaxSide;
  return m;
}

}  // namespace qv

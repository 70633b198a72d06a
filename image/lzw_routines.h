#pragma once
// The replaceable LZW routines that a parameter set carries. The I/O front end installs the
// process-wide defaults at start-up; every parameter-set reset copies them, and a caller may put
// another routine into one set to override it for the loads and saves made with that set.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace qv {

// Per-chunk state of a TIFF LZW row decoder; defined next to the decoder itself.
struct TTiffLzwState;

// TIFF LZW row decoder. Called with an empty state: creates it over `data` and returns the first
// row of `rowBytes` bytes; with a state and data: returns the next row (the state keeps its own
// position); with a state and a null data pointer: releases the state and returns null. A null
// result for a row means the code stream is malformed. The returned bytes stay valid until the
// next call on the same state.
using TTiffLzwDecoder = std::function<const uint8_t*(std::span<const uint8_t> data, int32_t rowBytes,
                                                     std::unique_ptr<TTiffLzwState>& state)>;

// Packers and the GIF expander: whole blocks in, whole blocks out; false on failure. No format
// on the photo path uses them; they travel with the parameter set for the writers that do.
using TTiffLzwEncoder = std::function<bool(std::span<const uint8_t> input, std::vector<uint8_t>& output)>;
using TGifLzwDecoder = std::function<bool(std::span<const uint8_t> input, std::vector<uint8_t>& output)>;
using TGifLzwEncoder = std::function<bool(std::span<const uint8_t> input, std::vector<uint8_t>& output)>;

// The installed defaults (empty until the front end installs them).
inline TTiffLzwDecoder DefaultTiffLzwDecoder;
inline TTiffLzwEncoder DefaultTiffLzwEncoder;
inline TGifLzwDecoder DefaultGifLzwDecoder;
inline TGifLzwEncoder DefaultGifLzwEncoder;

}  // namespace qv

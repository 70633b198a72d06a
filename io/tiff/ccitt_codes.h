#pragma once
// Run-length code tables of fax coding and the decoding trees built from them.
#include <array>
#include <cstdint>
#include <vector>

namespace qv {

// One run-length code. Run is the number of pixels, or kFaxRunEol / kFaxRunIgnored.
struct TFaxCode {
  std::uint8_t Length = 0;  // bits
  std::uint32_t Bits = 0;   // the code, right-aligned
  std::int32_t Run = 0;
};

inline constexpr std::int32_t kFaxRunEol = -3;
inline constexpr std::int32_t kFaxRunIgnored = -1;

// Entries per colour:
//   0..63     terminating codes for runs 0..63
//   64..90    make-up codes for 64, 128, ..., 1728
//   91..103   extended make-up codes for 1792, ..., 2560 (the same for both colours)
//   104       EOL
//   105..107  the 9-, 10- and 11-bit codes 0...01 that stand for nothing
//   108..127  EOL preceded by 1 to 20 further zero bits
inline constexpr int kFaxCodeCount = 128;
inline constexpr int kFaxFirstMakeUp = 64;
const std::array<TFaxCode, kFaxCodeCount>& FaxCodes(bool black);

// A binary decoding tree over one colour's codes.
class FaxCodeTree {
 public:
  explicit FaxCodeTree(const std::array<TFaxCode, kFaxCodeCount>& codes);

  // The entry whose code starts the window (its most significant bit first), looking at no more
  // than `available` bits (at most 32); -1 when no code ends within them.
  int Find(std::uint64_t window, unsigned available) const;

 private:
  static constexpr std::uint8_t kInner = 128;
  struct Node {
    std::uint16_t Child[2] = {0, 0};  // 0: no child (the root is never a child)
    std::uint8_t Value = kInner;
  };
  std::vector<Node> nodes_;
};

// Built once, on first use, and shared read-only from then on.
const FaxCodeTree& FaxTree(bool black);

}  // namespace qv

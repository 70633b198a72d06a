/*
 * Reduces blue-green-red pixels to a palette of 2 to 256 colours and maps pixels to their nearest
 * entry. AddPixels counts distinct colours exactly while they fit the palette; one colour too many
 * moves all counts into a 6-bit-per-channel histogram that MedianCut later splits. BuildPalette
 * must see every pixel first, since once built it returns at once; MapColor builds it on first
 * use. Lookups search only the entries that can be nearest within the colour's 5-bit-per-channel
 * cell, each cell's list built once and cached.
 */
#include "image/quantizer.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr uint32_t kNotBuilt = 0xFFFFFFFFu;
constexpr size_t kHistogramBins = size_t(1) << 18;  // 6 bits per channel
constexpr size_t kCells = size_t(1) << 15;          // 5 bits per channel

// Top 6 bits of red, green, blue: r 200, g 100, b 50 give (50 << 12) | (25 << 6) | 12 = 206412.
inline uint32_t HistogramIndex(uint32_t r, uint32_t g, uint32_t b) {
  return ((r >> 2) << 12) | ((g >> 2) << 6) | (b >> 2);
}

// Top 5 bits per channel, so each cell spans 8 values of each: r 200, g 100, b 50 give cell 25990.
inline uint32_t CellIndex(uint32_t r, uint32_t g, uint32_t b) {
  return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
}

// Rounds the mean to the nearest integer, halves to even under the default rounding mode; callers
// never pass a zero count.
inline uint8_t MeanChannel(uint64_t sum, uint64_t count) {
  double v = std::nearbyint(double(sum) / double(count));
  return uint8_t(std::clamp(v, 0.0, 255.0));
}

}  // namespace

TQvQuantizer::TQvQuantizer(int32_t colors) : colors_(std::clamp<int32_t>(colors, 2, 256)) {
  exact_.reserve(size_t(colors_));
}

TQvQuantizer::~TQvQuantizer() = default;

void TQvQuantizer::AddPixels(std::span<const uint8_t> bgr) {
  const size_t n = bgr.size() / 3;
  const uint8_t* p = bgr.data();
  for (size_t i = 0; i < n; ++i, p += 3) {
    const uint32_t b = p[0], g = p[1], r = p[2];
    if (overflow_) {
      histogram_[HistogramIndex(r, g, b)].Add(r, g, b, 1);
      continue;
    }
    const uint32_t colour = r | (g << 8) | (b << 16);
    // A run of one colour skips the search; last_exact_ is refreshed after every insert, so it
    // still points at that colour's entry.
    if (colour == last_colour_) {
      ++exact_[last_exact_].count;
      continue;
    }
    // exact_ stays sorted by packed colour, so a binary search finds the entry or its insertion
    // point.
    auto it = std::lower_bound(exact_.begin(), exact_.end(), colour,
                               [](const Exact& e, uint32_t c) { return e.colour < c; });
    if (it != exact_.end() && it->colour == colour) {
      ++it->count;
    } else if (exact_.size() < size_t(colors_)) {
      it = exact_.insert(it, Exact{colour, 1});
    } else {
      // More distinct colours than the palette can hold: from here on only the histogram counts.
      SpillExactIntoHistogram();
      histogram_[HistogramIndex(r, g, b)].Add(r, g, b, 1);
      continue;
    }
    last_colour_ = colour;
    last_exact_ = size_t(it - exact_.begin());
  }
}

void TQvQuantizer::SpillExactIntoHistogram() {
  // The histogram exists only after a spill; exact counts keep their full weight in their bins.
  histogram_.assign(kHistogramBins, Bin{});
  for (const Exact& e : exact_) {
    const TRGB c = RgbOf(e.colour);
    histogram_[HistogramIndex(c.r, c.g, c.b)].Add(c.r, c.g, c.b, e.count);
  }
  exact_.clear();
  exact_.shrink_to_fit();
  overflow_ = true;
}

void TQvQuantizer::BuildPalette() {
  if (!cell_start_.empty()) return;  // already built
  palette_.clear();
  if (overflow_) {
    MedianCut();
  } else {
    for (const Exact& e : exact_) palette_.push_back(RgbOf(e.colour));
  }
  // With no pixels added the palette is one black entry, so MapColor always has an entry to
  // return.
  if (palette_.empty()) palette_.push_back(TRGB{});
  histogram_.clear();
  histogram_.shrink_to_fit();

  // Every cell starts unbuilt; CellCandidates fills a cell's list on its first lookup.
  cell_start_.assign(kCells, kNotBuilt);
  cell_count_.assign(kCells, 0);
  candidates_.clear();
  memo_colour_ = 0xFFFFFFFFu;
}

// Splits colour space greedily: each step cuts the box whose best cut removes the most squared
// error, along its channel of largest variance, at the position that leaves the least error on both
// sides. Bins are weighted by their pixel counts and placed at their exact mean colour.
void TQvQuantizer::MedianCut() {
  struct Entry {
    double c[3];  // mean red, green, blue of the bin's pixels
    double w;
    uint32_t key;  // bin index: a total order for ties
  };
  std::vector<Entry> entries;
  for (uint32_t i = 0; i < histogram_.size(); ++i) {
    const Bin& bin = histogram_[i];
    if (bin.count == 0) continue;
    const double w = double(bin.count);
    entries.push_back(Entry{{double(bin.sum_r) / w, double(bin.sum_g) / w, double(bin.sum_b) / w}, w, i});
  }

  struct Box {
    size_t begin, end;
    double gain = 0;
    size_t split = 0;
  };
  auto analyse = [&entries](Box& box) {
    box.gain = 0;
    box.split = box.begin;
    if (box.end - box.begin < 2) return;
    double w = 0, s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
    for (size_t i = box.begin; i < box.end; ++i) {
      const Entry& e = entries[i];
      w += e.w;
      for (int c = 0; c < 3; ++c) {
        s[c] += e.w * e.c[c];
        q[c] += e.w * e.c[c] * e.c[c];
      }
    }
    int axis = 0;
    double best_var = -1;
    for (int c = 0; c < 3; ++c) {
      // Weighted sum of squared deviations along channel c, the box's error on that axis.
      const double var = q[c] - s[c] * s[c] / w;
      if (var > best_var) {
        best_var = var;
        axis = c;
      }
    }
    // Ties on the axis are ordered by bin index so the result is the same on every run.
    std::sort(entries.begin() + ptrdiff_t(box.begin), entries.begin() + ptrdiff_t(box.end),
              [axis](const Entry& a, const Entry& b) {
                if (a.c[axis] != b.c[axis]) return a.c[axis] < b.c[axis];
                return a.key < b.key;
              });
    const double total = (q[0] - s[0] * s[0] / w) + (q[1] - s[1] * s[1] / w) + (q[2] - s[2] * s[2] / w);
    double lw = 0, ls[3] = {0, 0, 0}, lq[3] = {0, 0, 0};
    double best = total;
    // Cut k puts entries begin..k−1 on the left; prefix sums give both halves' errors without
    // another pass.
    for (size_t k = box.begin + 1; k < box.end; ++k) {
      const Entry& e = entries[k - 1];
      lw += e.w;
      for (int c = 0; c < 3; ++c) {
        ls[c] += e.w * e.c[c];
        lq[c] += e.w * e.c[c] * e.c[c];
      }
      const double rw = w - lw;
      double sse = 0;
      for (int c = 0; c < 3; ++c) {
        const double rs = s[c] - ls[c], rq = q[c] - lq[c];
        sse += (lq[c] - ls[c] * ls[c] / lw) + (rq - rs * rs / rw);
      }
      // The first cut is always taken, so split lies inside the box even if no cut beats the
      // unsplit error.
      if (sse < best || box.split == box.begin) {
        best = sse;
        box.split = k;
      }
    }
    box.gain = std::max(0.0, total - best);
  };

  std::vector<Box> boxes;
  boxes.push_back(Box{0, entries.size()});
  analyse(boxes.back());
  while (boxes.size() < size_t(colors_)) {
    size_t pick = boxes.size();
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].end - boxes[i].begin < 2) continue;
      if (pick == boxes.size() || boxes[i].gain > boxes[pick].gain) pick = i;
    }
    if (pick == boxes.size()) break;  // every box is a single bin
    // The halves stay contiguous in entries because each analyse sorts only its own range.
    Box right{boxes[pick].split, boxes[pick].end};
    boxes[pick].end = boxes[pick].split;
    analyse(boxes[pick]);
    analyse(right);
    boxes.push_back(right);
  }

  // Each colour is the box's pixel-weighted mean from the bins' exact sums; the only possible
  // empty box, when no bin has pixels, is skipped.
  for (const Box& box : boxes) {
    uint64_t count = 0, r = 0, g = 0, b = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      const Bin& bin = histogram_[entries[i].key];
      count += bin.count;
      r += bin.sum_r;
      g += bin.sum_g;
      b += bin.sum_b;
    }
    if (count == 0) continue;
    palette_.push_back(TRGB{MeanChannel(b, count), MeanChannel(g, count), MeanChannel(r, count)});
  }
}

// The entries that can be nearest to some colour of the cell: those whose distance to the cell's
// box is no more than the smallest farthest-corner distance of any entry.
const uint8_t* TQvQuantizer::CellCandidates(uint32_t cell, uint32_t& count) {
  if (cell_start_[cell] == kNotBuilt) {
    // Inverse of CellIndex: the cell's low corner, its box reaching 7 above it per channel.
    const int lo[3] = {int((cell >> 10) & 31) << 3, int((cell >> 5) & 31) << 3, int(cell & 31) << 3};
    std::vector<int> dmin(palette_.size());
    int limit = 0x7FFFFFFF;
    for (size_t i = 0; i < palette_.size(); ++i) {
      const int p[3] = {palette_[i].r, palette_[i].g, palette_[i].b};
      int near = 0, far = 0;
      for (int c = 0; c < 3; ++c) {
        const int hi = lo[c] + 7;
        // dn is the gap from the entry to the box along this channel, 0 when inside; df the
        // distance to the box's farther face.
        const int dn = p[c] < lo[c] ? lo[c] - p[c] : (p[c] > hi ? p[c] - hi : 0);
        const int df = std::max(std::abs(p[c] - lo[c]), std::abs(p[c] - hi));
        near += dn * dn;
        far += df * df;
      }
      dmin[i] = near;
      // Every colour in the cell lies within limit of the entry that set it, so an entry whose
      // nearest point is farther can never win.
      limit = std::min(limit, far);
    }
    cell_start_[cell] = uint32_t(candidates_.size());
    uint16_t n = 0;
    for (size_t i = 0; i < palette_.size(); ++i) {
      if (dmin[i] <= limit) {
        candidates_.push_back(uint8_t(i));
        ++n;
      }
    }
    cell_count_[cell] = n;
  }
  count = cell_count_[cell];
  return candidates_.data() + cell_start_[cell];
}

uint8_t TQvQuantizer::MapColor(TRGB colour) {
  const uint32_t key = ColorOf(colour);
  if (key == memo_colour_) return memo_index_;
  if (cell_start_.empty()) BuildPalette();
  uint32_t n = 0;
  const uint8_t* cand = CellCandidates(CellIndex(colour.r, colour.g, colour.b), n);
  int best = 0x7FFFFFFF;
  uint8_t index = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const TRGB& p = palette_[cand[i]];
    const int dr = int(p.r) - colour.r, dg = int(p.g) - colour.g, db = int(p.b) - colour.b;
    const int d = dr * dr + dg * dg + db * db;
    // Strict comparison gives ties to the earliest candidate, the lowest palette index since lists
    // follow palette order.
    if (d < best) {
      best = d;
      index = cand[i];
    }
  }
  memo_colour_ = key;
  memo_index_ = index;
  return index;
}

void TQvQuantizer::MapPixels(std::span<const uint8_t> bgr, std::span<uint8_t> indexes) {
  // Only whole triples with an index slot are mapped; trailing bytes are ignored.
  const size_t n = std::min(bgr.size() / 3, indexes.size());
  for (size_t i = 0; i < n; ++i) {
    indexes[i] = MapColor(TRGB{bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]});
  }
}

}  // namespace qv

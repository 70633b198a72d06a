#pragma once
// TQvIptcInfoList: IPTC records (record number, dataset number, data) with the parser and the
// builder of the IPTC block carried in a JPEG APP13 marker (inside a Photoshop image resource) or
// a TIFF IPTC tag.
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

class TQvIptcInfoList {
 public:
  // True after a change through Append, Clear or CopyFrom; false after ParseIptcBlock and in a
  // new list. The JPEG save rebuilds the APP13 marker only when it is set.
  bool Modified = false;

  int32_t Count() const { return static_cast<int32_t>(records_.size()); }
  // Index accessors throw std::out_of_range for an index outside 0..Count−1.
  int32_t RecordAt(int32_t i) const;
  int32_t DataSetAt(int32_t i) const;
  std::span<const uint8_t> DataAt(int32_t i) const;
  int32_t LengthAt(int32_t i) const;

  // Copies the bytes into a new last record, sets Modified and returns the index.
  int32_t Append(int32_t record, int32_t dataset, std::span<const uint8_t> data);
  void Clear();
  // Nothing for null; otherwise Clear, a copy of every record of `other`, Modified set.
  void CopyFrom(const TQvIptcInfoList* other);

  // The block of all records: with the Photoshop header ("Photoshop 3.0", an 8BIM resource 0x0404
  // whose size field holds the dataset bytes) or with a leading record-version dataset instead.
  // Record-version datasets and empty records are left out; the block is padded to an even
  // length. Empty for an empty list.
  std::vector<uint8_t> BuildIptcBlock(bool photoshopHeader) const;

  // Replaces the records by those of the block: everything before the first 0x1C is skipped; the
  // parse stops at the first byte that does not start a dataset and at the first dataset that
  // would reach past the block, keeping the records before it. Leaves Modified false.
  void ParseIptcBlock(std::span<const uint8_t> data);

 private:
  struct Record {
    int32_t record = 0;
    int32_t dataset = 0;
    std::vector<uint8_t> data;
  };
  const Record& At(int32_t i) const;
  std::vector<Record> records_;
};

}  // namespace qv

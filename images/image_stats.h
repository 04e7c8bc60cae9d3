// SPDX-License-Identifier: GPL-2.0-or-later
// Statistics of a monitor image text, and the check of its stored form: the
// records follow each other with nothing between, only S0/S3/S5/S7 records,
// upper-case hex, correct checksums, at most 32 data bytes per S3 record, an
// S5 count (where present) equal to the S3 count, and the closing S7 record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace zz {

// The most data bytes an S3 record of an image may carry.
constexpr int kImageRecordDataMax = 32;
// The record that closes every image text.
constexpr std::string_view kImageEndRecord = "S70500000000FA";

struct ImageStats {
  std::size_t text_length = 0;  // characters, without a terminating NUL
  std::uint32_t crc32 = 0;      // ISO-HDLC over the text
  int s3_records = 0;
  std::uint32_t data_bytes = 0;
  std::uint32_t lowest_address = 0;   // first byte of the data
  std::uint32_t highest_address = 0;  // last byte of the data
  bool has_header = false;            // an S0 record opens the text
  bool has_count = false;             // an S5 record precedes the S7
};

// The statistics of `text`, or, when the text breaks its stored form, its
// first violation and where it is.
Expected<ImageStats> ComputeImageStats(std::string_view text);

}  // namespace zz

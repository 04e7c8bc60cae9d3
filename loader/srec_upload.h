// SPDX-License-Identifier: GPL-2.0-or-later
// The block upload: the ROM's records in file order, contiguous ones joined
// into blocks of a little over 220 bytes, each sent with the variant's flash
// write command; a gap in the addresses sends the pending block first.
#pragma once

#include <vector>

#include "loader/rom_span.h"
#include "loader/upload_target.h"
#include "srec/image.h"

namespace zz {

// A block is sent once it holds more than this many bytes.
constexpr int kUploadBlockThreshold = 220;

// Every data record of `image`: kDone, or kWriteFailed at the first block
// whose write failed.
UploadResult UploadSrecords(const SrecImage& image, UploadTarget& target);

// `span` in blocks of the size the block upload sends (a range the monitor
// would not take as a stream).
UploadResult UploadSpanBlocks(const RomSpan& span, UploadTarget& target);

// Each of `spans` in blocks, the bar counting the `records` of their ROM in
// proportion to the bytes sent.
UploadResult UploadSpansInBlocks(const std::vector<RomSpan>& spans, int records, UploadTarget& target);

}  // namespace zz

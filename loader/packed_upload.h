// SPDX-License-Identifier: GPL-2.0-or-later
// The packed upload (--compress): each ROM range, padded to whole words,
// goes as one CmdStreamPacked - the header frame (count, address) and its
// ACK, then blocks of up to 4096 decoded bytes, each LZ4-compressed (or
// stored where that is not shorter) behind a two-byte header. The monitor
// unpacks each block into its RAM and programs it while the next bytes
// arrive; it sends a credit byte for every block it has taken off the line,
// and block i + 2 leaves only after the credit of block i. One answer at the
// end, as the plain stream's: ACK when every word took, else NAK.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "link/marlix_io.h"
#include "loader/stream_upload.h"

namespace zz {

constexpr std::uint32_t kPackedBlock = 4096;  // decoded bytes of a full block
constexpr std::uint8_t kPackedCredit = 0x11;
constexpr std::uint16_t kPackedStored = 0x8000;  // header bit: raw bytes follow
constexpr int kPackedWindow = 2;                 // blocks on their way unanswered

// A range's body: its blocks back to back, and where each one ends.
struct PackedBody {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> block_end;  // offset after block i
  std::size_t stored = 0;              // blocks that went stored
};

// The blocks of `decoded` (LZ4 high compression each, stored where the
// compressed form is not shorter). False when this build has no compressor.
bool PackBlocks(std::span<const std::uint8_t> decoded, PackedBody& body);
// Whether this build can pack (liblz4 found).
bool PackingAvailable();

// What one packed stream met besides its blocks.
struct PackedLine {
  int credits = 0;  // credit bytes taken
  int noise = 0;    // bytes that were neither a credit nor an answer
};

// How long the host waits for a credit, and after the last block for the
// answer: the work of the board the link talks to, the time one block of
// 4096 bytes takes the monitor to unpack, and its raw-byte time-out.
struct PackedWaits {
  AnswerWork work;
  Micros decode_per_block = 0;
  Micros raw_timeout = 0;
};
PackedWaits PackedWaitsOf(const AnswerWork& work);

// Sends `words` (whole words) packed as `body` through the running monitor.
// `reads_diag`: the monitor keeps a DiagWord (asked for after a NAK).
StreamOutcome PackedRange(MarlixIO& link, const RomSpan& words, const PackedBody& body, const PackedWaits& waits,
                          bool reads_diag, const StreamProgress& progress = {}, StreamAnswers* answers = nullptr,
                          PackedLine* line = nullptr);

// The packed upload of `spans` (parts of a ROM of `records` records): each
// range packed and sent in turn, a refused header sent in blocks, a failed
// range named in a notice and in `figures.failed` (the caller checks and
// repairs it). `figures.bytes` counts the ROM bytes (padding included) of the
// ranges that took, `figures.wire` what their blocks took on the line.
UploadResult UploadPackedSpans(const std::vector<RomSpan>& spans, int records, MarlixIO& link, UploadTarget& target,
                               const PackedWaits& waits, bool reads_diag, StreamFigures& figures);

}  // namespace zz

// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/packed_upload.h"

#include <algorithm>
#include <climits>

#ifndef ZZ_NO_LZ4
#include <lz4hc.h>
#endif

#include "loader/variants.h"
#include "loader/verify.h"

namespace zz {
namespace {

// Bytes handed to the port at a time: between them the credits are taken
// and the progress moves.
constexpr std::uint16_t kPackedChunk = 512;
// The longest either family's monitor takes to unpack one block of 4096
// bytes (the S1C33 decoder about 5 ms, the 68k ones in C more), and the
// longest raw-byte time-out of their monitors (the S1C33 ones wait 28 ms).
constexpr Micros kDecodePerBlock = 100 * kMicrosPerMilli;
constexpr Micros kRawTimeout = 100 * kMicrosPerMilli;
// Await's result when the credits asked for have come.
constexpr int kGotCredits = 2;

std::uint32_t DecodedOf(std::size_t block, std::size_t count) {
  const std::size_t from = block * kPackedBlock;
  return static_cast<std::uint32_t>(std::min<std::size_t>(kPackedBlock, count - from));
}

// The work of blocks [from, to) on the board once their bytes are in: the
// unpacking and the program of every word.
Micros BlocksWork(const PackedWaits& w, std::size_t from, std::size_t to, std::size_t count) {
  Micros t = 0;
  const int unit = w.work.program_unit > 0 ? w.work.program_unit : 1;
  for (std::size_t b = from; b < to; ++b) {
    t += w.decode_per_block + (DecodedOf(b, count) + unit - 1) / unit * w.work.program_per_unit;
  }
  return t;
}

// Takes bytes from the line until `credits` reaches `want` (kGotCredits),
// an answer comes (kGotAck, kGotNak) or the clock reaches `deadline`
// (kGotNothing; a deadline in the past only takes what is waiting).
int Await(MarlixIO& link, Micros deadline, int want, PackedLine& line) {
  Clock& clock = link.GetClock();
  for (;;) {
    if (line.credits >= want) return kGotCredits;
    std::uint8_t b = 0;
    if (link.ReadByte(b) == 0) {
      if (b == kPackedCredit) {
        ++line.credits;
      } else if (b == kAck) {
        return kGotAck;
      } else if (b == kNak) {
        return kGotNak;
      } else {
        ++line.noise;  // line noise: counted, the wait goes on
      }
      continue;
    }
    if (clock.Now() >= deadline || clock.StopRequested()) return kGotNothing;
    link.GetPort().WaitInput(deadline);
  }
}

}  // namespace

bool PackingAvailable() {
#ifdef ZZ_NO_LZ4
  return false;
#else
  return true;
#endif
}

bool PackBlocks(std::span<const std::uint8_t> decoded, PackedBody& body) {
  body = {};
#ifdef ZZ_NO_LZ4
  (void)decoded;
  return false;
#else
  std::vector<char> packed(LZ4_compressBound(static_cast<int>(kPackedBlock)));
  for (std::size_t from = 0; from < decoded.size(); from += kPackedBlock) {
    const auto n = static_cast<int>(std::min<std::size_t>(kPackedBlock, decoded.size() - from));
    const char* src = reinterpret_cast<const char*>(decoded.data() + from);
    // Only a form shorter than the block itself is worth its decoding.
    const int size = LZ4_compress_HC(src, packed.data(), n, n - 1, LZ4HC_CLEVEL_MAX);
    const bool stored = size <= 0 || size >= n;
    const auto header = static_cast<std::uint16_t>(stored ? (kPackedStored | n) : size);
    body.bytes.push_back(static_cast<std::uint8_t>(header >> 8));
    body.bytes.push_back(static_cast<std::uint8_t>(header));
    if (stored) {
      ++body.stored;
      body.bytes.insert(body.bytes.end(), decoded.begin() + static_cast<std::ptrdiff_t>(from),
                        decoded.begin() + static_cast<std::ptrdiff_t>(from) + n);
    } else {
      body.bytes.insert(body.bytes.end(), packed.begin(), packed.begin() + size);
    }
    body.block_end.push_back(body.bytes.size());
  }
  return true;
#endif
}

PackedWaits PackedWaitsOf(const AnswerWork& work) { return {work, kDecodePerBlock, kRawTimeout}; }

StreamOutcome PackedRange(MarlixIO& link, const RomSpan& words, const PackedBody& body, const PackedWaits& waits,
                          bool reads_diag, const StreamProgress& progress, StreamAnswers* answers, PackedLine* line) {
  PackedLine own;
  PackedLine& seen = line != nullptr ? *line : own;
  seen = {};
  const int header = SendStreamHeader(link, LinkCommand::kStreamPacked, words, answers);
  if (header == kGotNak) return StreamOutcome::kRefused;
  if (header == kGotNothing) return StreamOutcome::kNoHeaderAnswer;
  // A short last block's credit and the end answer leave the monitor back
  // to back: read in the monitor's own character format, or the answer is
  // lost to a framing error.
  const MonitorCharacterFormat plain(link);

  const std::size_t count = words.bytes.size();
  const std::size_t blocks = body.block_end.size();
  const auto start_of = [&body](std::size_t b) { return b == 0 ? 0 : body.block_end[b - 1]; };
  // Blocks [credited, sent) are on their way, and the last block credited
  // may still be programming (its credit comes once it is unpacked): the
  // bound of a wait for the next credit (or the answer) is their bytes at
  // the line's rate, that work on the board, the monitor's raw-byte
  // time-out and its reply.
  const auto bound = [&](std::size_t sent, int timeouts) {
    const auto credited = static_cast<std::size_t>(std::min<int>(seen.credits, static_cast<int>(sent)));
    const auto outstanding = static_cast<int>(body.block_end[sent - 1] - start_of(credited));
    const std::size_t busy = credited > 0 ? credited - 1 : 0;
    return link.GetClock().Now() + link.WireMicros(outstanding + 1) + BlocksWork(waits, busy, sent, count) +
           timeouts * waits.raw_timeout + waits.work.reply;
  };
  int end = kGotNothing;
  std::size_t sent = 0;  // blocks whose bytes have all been written
  while (sent < blocks && end == kGotNothing) {
    if (sent >= static_cast<std::size_t>(kPackedWindow)) {
      // Block `sent` waits for the credit of block sent - 2.
      const int r = Await(link, bound(sent, 1), static_cast<int>(sent) - kPackedWindow + 1, seen);
      if (r == kGotNothing) break;  // no credit in time: the monitor ends with its answer
      if (r != kGotCredits) {
        end = r;
        break;
      }
    }
    const std::size_t from = start_of(sent);
    const std::size_t to = body.block_end[sent];
    const auto before = static_cast<std::uint32_t>(sent * kPackedBlock);
    const std::uint32_t decoded = DecodedOf(sent, count);
    std::size_t at = from;
    while (at < to && end == kGotNothing) {
      const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(kPackedChunk, to - at));
      link.WriteBytes(body.bytes.data() + at, n);
      at += n;
      if (progress) progress(before + static_cast<std::uint32_t>(decoded * (at - from) / (to - from)));
      if (link.GetClock().StopRequested()) return StreamOutcome::kNoEndAnswer;
      end = Await(link, 0, INT_MAX, seen);  // what came meanwhile
    }
    if (at == to) ++sent;
  }
  if (end == kGotNothing && sent > 0) end = Await(link, bound(sent, 2), INT_MAX, seen);
  // An ACK before the last block had left claims bytes the monitor never got.
  if (end == kGotAck && sent < blocks) {
    if (answers != nullptr) answers->end = link.GetClock().Now();
    return StreamOutcome::kEarlyAck;
  }
  return EndAnswerOutcome(link, end, reads_diag, answers);
}

UploadResult UploadPackedSpans(const std::vector<RomSpan>& spans, int records, MarlixIO& link, UploadTarget& target,
                               const PackedWaits& waits, bool reads_diag, StreamFigures& figures) {
  static constexpr StreamForm kPacked{"the monitor refused the packed stream of ", "packed upload of "};
  return UploadRanges(spans, records, target, figures, kPacked,
                      [&](const RomSpan& words, const StreamProgress& progress, StreamAnswers& answers,
                          std::uint64_t& wire) {
                        PackedBody body;
                        PackBlocks(words.bytes, body);
                        wire = body.bytes.size();
                        return PackedRange(link, words, body, waits, reads_diag, progress, &answers);
                      });
}

}  // namespace zz

// SPDX-License-Identifier: GPL-2.0-or-later
// The streamed upload of the S1C33 monitors: one CmdStreamFlash for each
// contiguous ROM range, padded to whole words with 0xFF: the header frame
// (count, address) and its ACK, the raw bytes back to back at the wire's
// speed, then the monitor's one answer at the end of the stream - ACK when
// every word took, NAK (or nothing) when the range is not in the flash.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/marlix_io.h"
#include "loader/rom_file.h"
#include "loader/rom_span.h"
#include "loader/upload_target.h"

namespace zz {

enum class StreamOutcome {
  kDone,            // the monitor answered ACK at the end of the stream
  kRefused,         // the monitor refused the header: nothing was streamed
  kNoHeaderAnswer,  // the header got no answer
  kEndNak,          // NAK at the end: a word did not take, or bytes were lost
  kNoEndAnswer,     // no answer at the end of the stream
  kEarlyAck,        // ACK before the whole range was sent
};

// What went wrong, for the operator ("" for kDone).
const char* StreamOutcomeText(StreamOutcome outcome);

// A span widened to whole words: an odd start gets a 0xFF before it, an odd
// end one after it (erased flash stays as it is under 0xFF).
RomSpan PadToWords(const RomSpan& span);

// Called with the bytes of the range on the wire so far.
using StreamProgress = std::function<void(std::uint32_t sent)>;

// What the host saw of the monitor's answers: when they came (clock time,
// -1 when none came), and after a NAK at the end the monitor's DiagWord
// (-1 when it did not answer the question).
struct StreamAnswers {
  Micros header = -1;
  Micros end = -1;
  int diag = -1;
};

// Streams `range` (whole words) into the flash through the running monitor.
StreamOutcome StreamRange(MarlixIO& link, const RomSpan& range, const StreamProgress& progress = {},
                          StreamAnswers* answers = nullptr);

// The cause a DiagWord names after a stream ("" for a code no stream leaves).
const char* StreamDiagText(int diag);

// The last streamed upload in figures.
struct StreamFigures {
  std::uint64_t bytes = 0;  // streamed (padding included)
  std::uint64_t wire = 0;   // what those ranges took on the wire (the packed stream: its blocks)
  int ranges = 0;           // streams the monitor answered ACK at their end
  int fallbacks = 0;        // ranges whose header was refused, sent in blocks
  Micros first_answer = -1; // the monitor's answer to the first stream header
  Micros last_answer = -1;  // its answer at the end of the last stream
  // Ranges whose stream ended without the monitor's ACK (NAK, no answer, or
  // no answer to the header): the flash may hold part of them.
  std::vector<RomSpan> failed;
};

// The streamed upload of `rom`: each range streamed in turn; a range whose
// header the monitor refuses (an older monitor) goes in blocks. The bar
// counts the ROM's records in proportion to the bytes on the wire. A range
// whose stream fails is named in a notice and in `figures.failed`, and the
// next range follows: the caller checks and repairs them. kDone, or
// kWriteFailed when a range sent in blocks failed.
UploadResult UploadStreamed(const LoadedRom& rom, MarlixIO& link, UploadTarget& target, StreamFigures& figures);
// The same for `spans` alone (parts of a ROM of `records` records).
UploadResult UploadStreamedSpans(const std::vector<RomSpan>& spans, int records, MarlixIO& link, UploadTarget& target,
                                 StreamFigures& figures);

// One range (whole words) sent by some stream form: its outcome; `wire`
// learns the bytes it put on the line after the header.
using RangeSender = std::function<StreamOutcome(const RomSpan& words, const StreamProgress& progress,
                                                StreamAnswers& answers, std::uint64_t& wire)>;
// How the notices of a stream form begin: a refused header ("... 0x...-0x...:
// sent in blocks"), a range that failed ("... 0x...-0x... failed: ...").
struct StreamForm {
  const char* refused;
  const char* failed;
};
inline constexpr StreamForm kPlainStream{"the monitor refused to stream ", "streamed upload of "};
// The upload of `spans` range by range through `send`, with the stream's
// fall-back to blocks for a refused header and its list of failed ranges.
UploadResult UploadRanges(const std::vector<RomSpan>& spans, int records, UploadTarget& target, StreamFigures& figures,
                          const StreamForm& form, const RangeSender& send);

// The header frame of a stream form (`code`: count and address of `range`,
// most significant first), sent once: kGotAck, kGotNak or kGotNothing.
int SendStreamHeader(MarlixIO& link, LinkCommand code, const RomSpan& range, StreamAnswers* answers);
// The outcome of the answer `end` at a stream's end (after a NAK the
// DiagWord is asked for where `reads_diag`).
StreamOutcome EndAnswerOutcome(MarlixIO& link, int end, bool reads_diag, StreamAnswers* answers);

// The DiagWord through its reply frame (S1C33 monitors): -1 without one.
int ReadDiag(MarlixIO& link);
// The time within which the answer at the end of a stream of `count` bytes
// whose first byte left at `stream_from` reaches the host (with answer work
// on the link).
Micros StreamEndDeadline(const MarlixIO& link, Micros stream_from, std::uint32_t count);

}  // namespace zz

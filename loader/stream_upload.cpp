// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/stream_upload.h"

#include <algorithm>

#include "loader/srec_upload.h"
#include "loader/verify.h"
#include "loader/variants.h"

namespace zz {
namespace {

// The header goes once: after a lost ACK the monitor may be taking raw
// bytes already, and a second header would land in the flash.
constexpr ExchangeTiming kStreamHeaderTiming{1, 10, 5, 0};
// Bytes handed to the port at a time (the progress moves between them).
constexpr std::uint16_t kStreamChunk = 1024;
// The monitor answers at once after the last word, or, when it stopped
// programming, once the line has been silent for its byte time-out (about
// 28 ms) twice.
constexpr int kStreamEndTenths = 5;
constexpr std::uint8_t kErased = 0xFF;

struct OutcomeText {
  StreamOutcome outcome;
  const char* text;
};
constexpr OutcomeText kOutcomeTexts[] = {
    {StreamOutcome::kDone, ""},
    {StreamOutcome::kRefused, "the monitor refused the stream"},
    {StreamOutcome::kNoHeaderAnswer, "no answer to the stream header"},
    {StreamOutcome::kEndNak, "NAK at the end of the stream: the flash does not hold it"},
    {StreamOutcome::kNoEndAnswer, "no answer at the end of the stream"},
    {StreamOutcome::kEarlyAck, "ACK before the whole range was sent: the flash does not hold it"},
};

// DiagWord codes a stream leaves.
struct DiagText {
  int diag;
  const char* text;
};
constexpr DiagText kDiagTexts[] = {
    {0x72, "a target word was not erased"},
    {0x73, "a word did not take"},
    {0x75, "bytes were lost (a byte time-out or an overrun: the flash programs too slowly for the line)"},
    {0x76, "a packed block was corrupt (its header, or a decoder overrun)"},
};

// The DiagWord's reply frame: 94 02 lo hi (the S1C33 monitors answer code
// 0x84 with it).
constexpr int kDiagTenths = 2;
constexpr int kDiagReply = 8;

void PutBigEndian32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

int ReadDiag(MarlixIO& link) {
  const MonitorCharacterFormat plain(link);
  link.FlushInput();
  link.SetHeader(LinkCommand::kWriteFlash, 0);
  link.SendPacket(link.PacketBuffer());
  std::uint8_t r[kDiagReply] = {};
  const int before = link.ReadTimeout();
  link.SetReadTimeout(kDiagTenths);
  const int n = link.ReadBytes(r, kDiagReply);
  link.SetReadTimeout(before);
  const bool good = n == kDiagReply && r[0] == kStx && r[2] == static_cast<std::uint8_t>(LinkCommand::kRspDiag) &&
                    r[3] == 2 && static_cast<std::uint8_t>(r[2] + r[3] + r[4] + r[5]) == r[6] && r[7] == kEtx;
  return good ? (r[4] | r[5] << 8) : -1;
}

// Where waits are bounded by their work: the stream's last byte at the
// board (the bytes at the line's rate from the first on, or the end of the
// last write), the program of its last word, and the monitor's reply: it
// answers at once after the last word, and a monitor that stopped taking
// words answers once the line has been silent for its byte time-out twice,
// well within the reply time.
Micros StreamEndDeadline(const MarlixIO& link, Micros stream_from, std::uint32_t count) {
  const AnswerWork& work = *link.GetAnswerWork();
  const Micros on_board = std::max(stream_from + link.WireMicros(static_cast<int>(count)), link.GetClock().Now());
  return on_board + link.WireMicros(1) + work.program_per_unit + work.reply;
}

const char* StreamOutcomeText(StreamOutcome outcome) {
  for (const OutcomeText& t : kOutcomeTexts) {
    if (t.outcome == outcome) return t.text;
  }
  return "";
}

const char* StreamDiagText(int diag) {
  for (const DiagText& t : kDiagTexts) {
    if (t.diag == diag) return t.text;
  }
  return "";
}

RomSpan PadToWords(const RomSpan& span) {
  RomSpan words;
  words.address = span.address & ~1u;
  const std::size_t front = span.address - words.address;
  const std::size_t size = front + span.bytes.size();
  words.bytes.assign(size + size % 2, kErased);
  std::copy(span.bytes.begin(), span.bytes.end(), words.bytes.begin() + static_cast<std::ptrdiff_t>(front));
  return words;
}

int SendStreamHeader(MarlixIO& link, LinkCommand code, const RomSpan& range, StreamAnswers* answers) {
  link.SetHeader(code, 8);
  PutBigEndian32(link.PacketBuffer() + 4, static_cast<std::uint32_t>(range.bytes.size()));
  PutBigEndian32(link.PacketBuffer() + 8, range.address);
  const int header = link.ExchangeByWork(kStreamHeaderTiming);
  if (answers != nullptr) answers->header = header == kGotNothing ? -1 : link.GetClock().Now();
  return header;
}

StreamOutcome EndAnswerOutcome(MarlixIO& link, int end, bool reads_diag, StreamAnswers* answers) {
  if (answers != nullptr && end != kGotNothing) answers->end = link.GetClock().Now();
  if (end == kGotAck) return StreamOutcome::kDone;
  if (end != kGotNak) return StreamOutcome::kNoEndAnswer;
  if (answers != nullptr && reads_diag) answers->diag = ReadDiag(link);
  return StreamOutcome::kEndNak;
}

StreamOutcome StreamRange(MarlixIO& link, const RomSpan& range, const StreamProgress& progress,
                          StreamAnswers* answers) {
  const auto count = static_cast<std::uint32_t>(range.bytes.size());
  const int header = SendStreamHeader(link, LinkCommand::kStreamFlash, range, answers);
  if (header == kGotNak) return StreamOutcome::kRefused;
  if (header == kGotNothing) return StreamOutcome::kNoHeaderAnswer;

  const Micros stream_from = link.GetClock().Now();
  std::uint32_t sent = 0;
  while (sent < count) {
    const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(kStreamChunk, count - sent));
    // A write that misses its deadline still ends with the monitor's answer
    // (it drops what does not come): the wait below decides.
    link.WriteBytes(range.bytes.data() + sent, n);
    sent += n;
    if (progress) progress(sent);
    if (link.GetClock().StopRequested()) return StreamOutcome::kNoEndAnswer;
  }
  const int end = link.GetAnswerWork() ? link.WaitAckUntil(StreamEndDeadline(link, stream_from, count))
                                        : link.WaitAck(kStreamEndTenths);
  return EndAnswerOutcome(link, end, true, answers);
}

UploadResult UploadStreamed(const LoadedRom& rom, MarlixIO& link, UploadTarget& target, StreamFigures& figures) {
  return UploadStreamedSpans(rom.Spans(), static_cast<int>(rom.Image().Records().size()), link, target, figures);
}

UploadResult UploadStreamedSpans(const std::vector<RomSpan>& spans, int record_count, MarlixIO& link,
                                 UploadTarget& target, StreamFigures& figures) {
  return UploadRanges(spans, record_count, target, figures, kPlainStream,
                      [&link](const RomSpan& words, const StreamProgress& progress, StreamAnswers& answers,
                              std::uint64_t& wire) {
                        wire = words.bytes.size();
                        return StreamRange(link, words, progress, &answers);
                      });
}

UploadResult UploadRanges(const std::vector<RomSpan>& spans, int record_count, UploadTarget& target,
                          StreamFigures& figures, const StreamForm& form, const RangeSender& send) {
  figures = {};
  std::uint64_t total = 0;
  for (const RomSpan& s : spans) total += s.bytes.size();
  // The bar counts records, as in the block upload: here in proportion to
  // the ROM bytes sent.
  const auto records = static_cast<std::uint64_t>(record_count);
  int record_counter = 0;
  std::uint64_t done = 0;
  const auto moved = [&](std::uint64_t bytes) {
    if (total > 0) record_counter = static_cast<int>(records * bytes / total);
    target.RomBytesMoved(bytes);
    target.Progress(record_counter);
  };
  for (const RomSpan& span : spans) {
    const RomSpan words = PadToWords(span);
    const std::uint32_t last = span.address + static_cast<std::uint32_t>(span.bytes.size()) - 1;
    const std::string named = HexAddress(span.address) + "-" + HexAddress(last);
    StreamAnswers answers;
    std::uint64_t wire = 0;
    const StreamOutcome o = send(
        words, [&](std::uint32_t sent) { moved(done + std::min<std::uint64_t>(sent, span.bytes.size())); }, answers,
        wire);
    if (figures.first_answer < 0) figures.first_answer = answers.header;
    if (o == StreamOutcome::kRefused) {
      // An older monitor: this range goes in blocks.
      ++figures.fallbacks;
      target.Notice(std::string(form.refused) + named + ": sent in blocks");
      if (UploadSpanBlocks(span, target) != UploadResult::kDone) return UploadResult::kWriteFailed;
    } else if (o != StreamOutcome::kDone) {
      std::string cause = StreamDiagText(answers.diag);
      if (!cause.empty()) cause = " (" + cause + ")";
      target.Notice(std::string(form.failed) + named + " failed: " + StreamOutcomeText(o) + cause +
                    "; the range is checked after the stream");
      figures.failed.push_back(span);
    } else {
      ++figures.ranges;
      figures.bytes += words.bytes.size();
      figures.wire += wire;
      figures.last_answer = answers.end;
      target.BlinkUploadLamp();
    }
    done += span.bytes.size();
    moved(done);
  }
  return UploadResult::kDone;
}

}  // namespace zz

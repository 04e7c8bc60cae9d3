#include "loader/stream_upload.h"

#include <algorithm>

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
};

void PutBigEndian32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

const char* StreamOutcomeText(StreamOutcome outcome) {
  for (const OutcomeText& t : kOutcomeTexts) {
    if (t.outcome == outcome) return t.text;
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

StreamOutcome StreamRange(MarlixIO& link, const RomSpan& range, const StreamProgress& progress,
                          StreamAnswerTimes* times) {
  const auto count = static_cast<std::uint32_t>(range.bytes.size());
  link.SetHeader(LinkCommand::kStreamFlash, 8);
  PutBigEndian32(link.PacketBuffer() + 4, count);
  PutBigEndian32(link.PacketBuffer() + 8, range.address);
  const int header = link.Exchange(kStreamHeaderTiming);
  if (times != nullptr) times->header = header == kGotNothing ? -1 : link.GetClock().Now();
  if (header == kGotNak) return StreamOutcome::kRefused;
  if (header == kGotNothing) return StreamOutcome::kNoHeaderAnswer;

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
  const int end = link.WaitAck(kStreamEndTenths);
  if (times != nullptr && end != kGotNothing) times->end = link.GetClock().Now();
  if (end == kGotAck) return StreamOutcome::kDone;
  return end == kGotNak ? StreamOutcome::kEndNak : StreamOutcome::kNoEndAnswer;
}

}  // namespace zz

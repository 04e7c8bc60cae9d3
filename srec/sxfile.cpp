// SPDX-License-Identifier: GPL-2.0-or-later
#include "srec/sxfile.h"

#include <cstring>

namespace zz {
namespace {

// Reads and writes S-record files line by line over one binary stream. ReadRecord picks out data
// lines, decodes them through DecodeRecord and keeps the first fault with its line number; from
// then on it returns -1 at once. ReadLine advances the same stream and line count. WriteRecord
// counts data records so that a termination record can be preceded by their count.
bool IsDataType(char t) { return t == '1' || t == '2' || t == '3'; }

// The line without the CR of a CRLF line end.
std::string_view WithoutCr(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

// The outputs are written only on success; after a fault the caller's address, length and data are
// unchanged.
int DecodeRecord(const char* line, std::uint32_t& address, int& length, std::uint8_t* data, SrecError* error) {
  SrecDecoded record;
  const auto fault = DecodeSrecLine(WithoutCr(line), record);
  if (error != nullptr) *error = fault ? fault->fault : SrecError::kNone;
  if (fault) return -1;
  address = record.address;
  length = record.length;
  std::memcpy(data, record.data.data(), static_cast<std::size_t>(length));
  return 0;
}

int XREC_T::ReadRecord(std::uint32_t&, int&, std::uint8_t*) { return -1; }
int XREC_T::ReadLine(char*) { return -1; }
int XREC_T::WriteRecord(std::uint32_t, int, const std::uint8_t*, char) { return -1; }
int XREC_T::WriteText(const char*) { return -1; }
int XREC_T::StreamFailed() { return -1; }

SXFILE_T::SXFILE_T(const std::string& name, std::ios::openmode mode)
    : stream_(std::make_unique<std::fstream>(name, mode | std::ios::binary)) {
  if (!*stream_ && (mode & std::ios::in)) {
    error_ = SrecError::kOpen;
  }
}

SXFILE_T::~SXFILE_T() {
  if (stream_) stream_->flush();
}

int SXFILE_T::ReadRecord(std::uint32_t& address, int& length, std::uint8_t* data) {
  if (!stream_ || error_ != SrecError::kNone) return -1;
  std::string line;
  for (;;) {
    if (!std::getline(*stream_, line)) {
      // Plain end of file leaves error_ at kNone; only a broken stream is a fault, placed on the
      // line that did not arrive, hence the + 1.
      if (stream_->bad()) {
        error_ = SrecError::kOpen;
        error_line_ = line_no_ + 1;
      }
      return -1;
    }
    ++line_no_;
    // Tested before the type, so an overlong line ends reading even if its type would be skipped.
    if (WithoutCr(line).size() > static_cast<std::size_t>(kMaxRecordLine)) {
      error_ = SrecError::kLineTooLong;
      error_line_ = line_no_;
      return -1;
    }
    if (line.size() >= 2 && line[0] == 'S') {
      if (IsDataType(line[1])) {
        SrecError e = SrecError::kNone;
        if (DecodeRecord(line.c_str(), address, length, data, &e) != 0) {
          error_ = e;
          error_line_ = line_no_;
          return -1;
        }
        return 0;
      }
      if (line[1] == '5' || line[1] == '7') {
        length = 0;
        return -1;
      }
    }
  }
}

int SXFILE_T::ReadLine(char* buffer) {
  if (!stream_) return -1;
  std::string line;
  if (!std::getline(*stream_, line)) return -1;
  ++line_no_;
  // Leaves room for the terminator in 256 bytes; the rest of a longer line is lost, since getline
  // has already consumed it.
  const std::size_t n = line.size() < 255 ? line.size() : 255;
  std::memcpy(buffer, line.data(), n);
  buffer[n] = '\0';
  return 0;
}

int SXFILE_T::WriteRecord(std::uint32_t address, int length, const std::uint8_t* data, char type) {
  if (!stream_ || !*stream_ || length < 0) return -1;
  const auto text = SrecRecordText(type, address, {data, static_cast<std::size_t>(length)});
  if (!text) return -1;
  if (type == '7' || type == '8' || type == '9') {
    // The count record: S5 holds 16 bits, S6 24 bits for a larger file.
    const char count_type = data_records_ > 0xFFFF ? '6' : '5';
    // The count travels in the address field with no data. Types 5 and 6 are neither termination
    // nor data types, so the nested call goes no deeper and leaves data_records_ alone.
    if (WriteRecord(data_records_, 0, nullptr, count_type) != 0) return -1;
  }
  if (IsDataType(type)) ++data_records_;
  *stream_ << *text << '\n';
  return *stream_ ? 0 : -1;
}

int SXFILE_T::WriteText(const char* text) {
  if (!stream_ || !*stream_) return -1;
  *stream_ << text;
  return *stream_ ? 0 : -1;
}

int SXFILE_T::StreamFailed() { return (!stream_ || stream_->fail() || stream_->bad()) ? 1 : 0; }

}  // namespace zz

#include "srec/sxfile.h"

#include <cstring>

namespace zz {
namespace {

// Address bytes of each record type ('0'..'9').
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 4, 2, 3, 4, 3, 2};

constexpr char kDigits[] = "0123456789ABCDEF";

bool IsDataType(char t) { return t == '1' || t == '2' || t == '3'; }

int AddressBytes(char type) { return (type >= '0' && type <= '9') ? kAddressBytes[type - '0'] : 4; }

}  // namespace

const char* SrecErrorText(SrecError e) {
  switch (e) {
    case SrecError::kNone: return "no error";
    case SrecError::kOpen: return "cannot be opened or read";
    case SrecError::kChecksum: return "checksum error";
    case SrecError::kBadHex: return "bad hex digit";
    case SrecError::kBadCount: return "record count does not fit its line";
    case SrecError::kLineTooLong: return "line too long";
  }
  return "unknown error";
}

int DecodeRecord(const char* line, std::uint32_t& address, int& length, std::uint8_t* data, SrecError* error) {
  SrecError dummy = SrecError::kNone;
  SrecError& err = error != nullptr ? *error : dummy;
  err = SrecError::kNone;
  const int addr_bytes = AddressBytes(line[1]);
  const std::size_t len = std::strlen(line);
  std::uint32_t count = 0;
  if (len < 4 || !ParseHexBytes(line + 2, 1, count)) {
    err = len < 4 ? SrecError::kBadCount : SrecError::kBadHex;
    return -1;
  }
  if (static_cast<int>(count) < addr_bytes + 1 || len < 4 + 2 * static_cast<std::size_t>(count)) {
    err = SrecError::kBadCount;
    return -1;
  }
  // count bytes follow: address, data, checksum.
  std::uint8_t bytes[256];
  unsigned sum = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t b = 0;
    if (!ParseHexBytes(line + 4 + 2 * i, 1, b)) {
      err = SrecError::kBadHex;
      return -1;
    }
    bytes[i] = static_cast<std::uint8_t>(b);
    if (i + 1 < count) sum += b;
  }
  if (static_cast<std::uint8_t>(~sum) != bytes[count - 1]) {
    err = SrecError::kChecksum;
    return -1;
  }
  address = 0;
  for (int i = 0; i < addr_bytes; ++i) address = (address << 8) | bytes[i];
  length = static_cast<int>(count) - addr_bytes - 1;
  std::memcpy(data, bytes + addr_bytes, static_cast<std::size_t>(length));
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
      if (stream_->bad()) {
        error_ = SrecError::kOpen;
        error_line_ = line_no_ + 1;
      }
      return -1;
    }
    ++line_no_;
    if (line.size() > static_cast<std::size_t>(kMaxRecordLine)) {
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
  const std::size_t n = line.size() < 255 ? line.size() : 255;
  std::memcpy(buffer, line.data(), n);
  buffer[n] = '\0';
  return 0;
}

int SXFILE_T::WriteRecord(std::uint32_t address, int length, const std::uint8_t* data, char type) {
  if (!stream_ || !*stream_) return -1;
  const int addr_bytes = AddressBytes(type);
  if (length < 0 || length > 255 - addr_bytes - 1) return -1;
  if (type == '7' || type == '8' || type == '9') {
    // The count record: S5 holds 16 bits, S6 24 bits for a larger file.
    const char count_type = data_records_ > 0xFFFF ? '6' : '5';
    if (WriteRecord(data_records_, 0, nullptr, count_type) != 0) return -1;
  }
  if (IsDataType(type)) ++data_records_;
  char line[2 + 2 + 2 * 256 + 2];
  std::size_t pos = 0;
  const auto put_byte = [&](std::uint32_t b, unsigned& sum) {
    line[pos++] = kDigits[(b >> 4) & 0xF];
    line[pos++] = kDigits[b & 0xF];
    sum += b & 0xFF;
  };
  unsigned sum = 0;
  line[pos++] = 'S';
  line[pos++] = type;
  put_byte(static_cast<std::uint32_t>(addr_bytes + length + 1), sum);
  for (int i = addr_bytes - 1; i >= 0; --i) put_byte(address >> (8 * i), sum);
  for (int i = 0; i < length; ++i) put_byte(data[i], sum);
  unsigned ignored = 0;
  put_byte(~sum & 0xFF, ignored);
  line[pos++] = '\n';
  stream_->write(line, static_cast<std::streamsize>(pos));
  return *stream_ ? 0 : -1;
}

int SXFILE_T::WriteText(const char* text) {
  if (!stream_ || !*stream_) return -1;
  *stream_ << text;
  return *stream_ ? 0 : -1;
}

int SXFILE_T::StreamFailed() { return (!stream_ || stream_->fail() || stream_->bad()) ? 1 : 0; }

}  // namespace zz

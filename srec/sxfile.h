// SPDX-License-Identifier: GPL-2.0-or-later
// Motorola S-record files: the record-file classes and the line decoder.
//
// Reading, line by line through the record decoder (record.h): S1, S2 and S3
// lines are data records with their published address widths (4, 6 and 8
// address digits); S5 and S7 end the data; every other line is skipped. A
// damaged data line also ends ReadRecord with -1, but the reader remembers
// it: Failed() is true and Error()/ErrorLine() say what and where, so a
// caller can tell a damaged file from the end of the data. Whole-file checks
// and reading a file once are SrecImage's (image.h, file_read.h).
//
// Writing: S1/S2/S3 with 16/24/32-bit addresses, S5 with a 16-bit count of the
// data records this file has written, S7/S8/S9 with 32/24/16-bit addresses.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "srec/record.h"

namespace zz {

// Decodes one data line ("S1", "S2" or "S3" at its start, no line end).
// Returns 0, or -1 when the line is faulty; `error` (when given) tells which.
// `data` must hold kMaxRecordData bytes.
int DecodeRecord(const char* line, std::uint32_t& address, int& length, std::uint8_t* data,
                 SrecError* error = nullptr);

class XREC_T {
 public:
  virtual int ReadRecord(std::uint32_t& address, int& length, std::uint8_t* data);
  virtual int ReadLine(char* buffer);
  virtual int WriteRecord(std::uint32_t address, int length, const std::uint8_t* data, char type);
  virtual int WriteText(const char* text);
  virtual int StreamFailed();
  virtual ~XREC_T() = default;
};

class SXFILE_T : public XREC_T {
 public:
  // Opens `name` with `mode` (std::ios::in to read, std::ios::out to write).
  // Reports nothing; an open failure shows through StreamFailed().
  SXFILE_T(const std::string& name, std::ios::openmode mode);
  ~SXFILE_T() override;
  SXFILE_T(const SXFILE_T&) = delete;
  SXFILE_T& operator=(const SXFILE_T&) = delete;

  // 0 with a data record; -1 at the end of the data (length set to 0 at an
  // S5/S7 line), at the end of the file, or on a damaged data line (then
  // Failed() is true). `data` must hold kMaxRecordData bytes.
  int ReadRecord(std::uint32_t& address, int& length, std::uint8_t* data) override;
  // Next line (at most 255 characters kept, split at LF) into `buffer`
  // (256 bytes); -1 at the end of the file.
  int ReadLine(char* buffer) override;
  // One record line; `type` '0'..'9'. Data types count toward the S5 record
  // that a termination type ('7', '8', '9') writes first. Returns 0, or -1 for
  // a length over kMaxRecordData or a failed stream.
  int WriteRecord(std::uint32_t address, int length, const std::uint8_t* data, char type) override;
  int WriteText(const char* text) override;
  int StreamFailed() override;

  // Damaged-input report of the reader.
  bool Failed() const { return error_ != SrecError::kNone; }
  SrecError Error() const { return error_; }
  long ErrorLine() const { return error_line_; }
  // Lines read so far (1-based number of the last line read).
  long LineNumber() const { return line_no_; }
  // Data records written by this file.
  std::uint32_t DataRecordCount() const { return data_records_; }

 private:
  std::unique_ptr<std::fstream> stream_;
  std::string line_;
  long line_no_ = 0;
  SrecError error_ = SrecError::kNone;
  long error_line_ = 0;
  std::uint32_t data_records_ = 0;
};

// Hex-digit decoders. HexToU8/HexToU32 accept 0-9, A-F, a-f and give 0 at a
// bad digit (n out of range also gives 0). HexPair/Hex8ToU32 are the fast,
// unvalidated decoders for text known to be upper-case hex.
std::uint8_t HexToU8(const char* text, int n = 1);
std::uint32_t HexToU32(const char* text, int n = 4);
std::uint8_t HexPair(const char* text);
std::uint32_t Hex8ToU32(const char* text);
// Validating helper: true and the value when `text` has 2n valid digits.
bool ParseHexBytes(const char* text, int n, std::uint32_t& value);

}  // namespace zz

// SPDX-License-Identifier: GPL-2.0-or-later
// Build tool: turns the S-record output of a monitor link into the stored
// image form: an S0 "HDR" header, the S3 data records in the order the link
// wrote them, an S5 record with their count and an S7 end record with start
// address 0, upper-case hex and nothing between the records.
//   store_image IN.s3 OUT.srec
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "srec/sxfile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_image IN.s3 OUT.srec\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "store_image: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text = "S00600004844521B";
  std::uint32_t records = 0;
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.starts_with("S3")) continue;
    std::uint32_t address = 0;
    int length = 0;
    std::uint8_t data[zz::kMaxRecordData];
    zz::SrecError error = zz::SrecError::kNone;
    if (zz::DecodeRecord(line.c_str(), address, length, data, &error) != 0) {
      std::fprintf(stderr, "store_image: %s line %ld: %s\n", argv[1], number, zz::SrecErrorText(error));
      return 1;
    }
    text += *zz::SrecRecordText('3', address, {data, static_cast<std::size_t>(length)});
    ++records;
  }
  if (records == 0 || records > 0xFFFF) {
    std::fprintf(stderr, "store_image: %s holds %u data records\n", argv[1], records);
    return 1;
  }
  text += *zz::SrecRecordText('5', records, {});
  text += "S70500000000FA";
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    std::fprintf(stderr, "store_image: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Output files of the assembler: flat binary, symbol map, S-records.
#pragma once

#include <string>

#include "c33/assembler.h"

namespace zz::c33 {

// The bytes from the lowest address to the highest, gaps filled with 0.
bool WriteBinary(const AsmResult& r, const std::string& path, std::string& error);
// One line per symbol: "00000800  label  _main".
std::string MapText(const AsmResult& r);
bool WriteMap(const AsmResult& r, const std::string& path, std::string& error);
// S3 data records of the emitted bytes (gaps are not written), S5 count and
// an S7 record with the entry address.
bool WriteSrec(const AsmResult& r, const std::string& path, std::string& error);

}  // namespace zz::c33

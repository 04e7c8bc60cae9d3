// SPDX-License-Identifier: GPL-2.0-or-later
// Output files of the assembler: flat binary, symbol map, S-records.
#pragma once

#include <string>

#include "base/expected.h"
#include "c33/assembler.h"

namespace zz::c33 {

// Each writes its file or tells why it could not.

// The bytes from the lowest address to the highest, gaps filled with 0.
Status WriteBinary(const AsmResult& r, const std::string& path);
// One line per symbol: "00000800  label  _main".
std::string MapText(const AsmResult& r);
Status WriteMap(const AsmResult& r, const std::string& path);
// S3 data records of the emitted bytes (gaps are not written), S5 count and
// an S7 record with the entry address.
Status WriteSrec(const AsmResult& r, const std::string& path);

}  // namespace zz::c33

// SPDX-License-Identifier: GPL-2.0-or-later
// c33as SOURCE -o OUT.bin [--map OUT.map] [--srec OUT.s19]
// c33as --disasm IMAGE.bin [--base ADDRESS]
//
// Exit status: 0 success, 1 assembly errors, 2 bad command line or a file
// that cannot be read or written.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "c33/assembler.h"
#include "c33/disasm.h"
#include "tools/c33as/output.h"

namespace {

constexpr int kExitErrors = 1;
constexpr int kExitUsage = 2;

int Usage() {
  std::cerr << "usage: c33as SOURCE -o OUT.bin [--map OUT.map] [--srec OUT.s19]\n"
               "       c33as --disasm IMAGE.bin [--base ADDRESS]\n";
  return kExitUsage;
}

// Binary mode keeps an image's bytes unchanged on systems that translate line ends. An empty file
// counts as read: inserting nothing marks only the string stream as failed, not `f`, so `out`
// becomes empty and the result is true.
bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return !f.bad();
}

int Disassemble(const std::string& path, const std::string& base_text) {
  std::string data;
  if (!ReadFile(path, data)) {
    std::cerr << "c33as: cannot read " << path << "\n";
    return kExitUsage;
  }
  char* end = nullptr;
  const unsigned long base = std::strtoul(base_text.c_str(), &end, 0);
  // Base 0 lets the prefix choose the radix: "0x800" gives 2048, "800" gives 800 and "010" gives
  // 8. Text without digits or with trailing characters, such as "800h", is refused, as are values
  // beyond 32 bits, which a 64-bit unsigned long could hold, and odd addresses, since the code is
  // taken in two-byte words.
  if (end == base_text.c_str() || *end != '\0' || base > 0xFFFFFFFFul || (base & 1)) {
    std::cerr << "c33as: bad --base address '" << base_text << "'\n";
    return kExitUsage;
  }
  std::vector<std::uint16_t> words;
  // Low byte first: 34 12 becomes 0x1234. The inner casts stop a signed char of 0x80 or more from
  // spreading its sign into the high byte. Testing `i + 1` drops an odd last byte and copes with
  // empty data.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    words.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(data[i]) |
                                               static_cast<std::uint8_t>(data[i + 1]) << 8));
  }
  for (const auto& line : zz::c33::DisassembleBlock(words, static_cast<std::uint32_t>(base))) std::cout << line << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string source;
  std::string out_bin;
  std::string out_map;
  std::string out_srec;
  std::string disasm;
  std::string base = "0";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after an option and moves `i` onto it, so the loop does not see it again
    // as a source or option. It is taken even if it starts with '-'; false means the option came
    // last.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (a == "-o") {
      if (!value(out_bin)) return Usage();
    } else if (a == "--map") {
      if (!value(out_map)) return Usage();
    } else if (a == "--srec") {
      if (!value(out_srec)) return Usage();
    } else if (a == "--disasm") {
      if (!value(disasm)) return Usage();
    } else if (a == "--base") {
      if (!value(base)) return Usage();
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "c33as: unknown option " << a << "\n";
      return Usage();
    } else if (source.empty()) {
      source = a;
    } else {
      return Usage();
    }
  }
  if (!disasm.empty()) return source.empty() ? Disassemble(disasm, base) : Usage();
  if (source.empty() || out_bin.empty()) return Usage();

  std::string text;
  if (!ReadFile(source, text)) {
    std::cerr << "c33as: cannot read " << source << "\n";
    return kExitUsage;
  }
  const zz::c33::AsmResult r = zz::c33::Assemble(text, source);
  // Printed before the result is tested, so messages that accompany a successful assembly appear
  // too.
  for (const auto& d : r.diagnostics) std::cerr << d.Text() << "\n";
  if (!r.ok) return kExitErrors;
  zz::Status written = zz::c33::WriteBinary(r, out_bin);
  // Each output is tried only if the one before it succeeded, so `written` holds the first
  // failure; files already written stay on disk.
  if (written && !out_map.empty()) written = zz::c33::WriteMap(r, out_map);
  if (written && !out_srec.empty()) written = zz::c33::WriteSrec(r, out_srec);
  if (!written) {
    std::cerr << "c33as: " << written.error() << "\n";
    return kExitUsage;
  }
  return 0;
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/s1c33_image.h"

#include <fstream>
#include <iterator>

#include "c33/assembler.h"
#include "images/image_stats.h"
#include "srec/record.h"

namespace zz {

std::string S3Record(std::uint32_t address, const std::uint8_t* data, int length) {
  // Where no record can be made the result is empty text, so appending it adds nothing.
  return SrecRecordText('3', address, {data, static_cast<std::size_t>(length)}).value_or("");
}

S1c33Image BuildS1c33Image(const std::vector<std::string>& sources, const std::string& name) {
  S1c33Image image;
  std::string text;
  // The added line break keeps the last line of one source from running into the first line of the
  // next.
  for (const std::string& s : sources) text += s + "\n";
  const c33::AsmResult r = c33::Assemble(text, name);
  for (const auto& d : r.diagnostics) image.errors += d.Text() + "\n";
  // A failed image keeps empty text and zero addresses; only `errors` is filled.
  if (!r.ok || r.Empty()) {
    if (r.Empty()) image.errors += name + ": no code\n";
    return image;
  }
  std::vector<std::uint8_t> bytes = r.Flat(0xFF);
  image.lowest = r.Lowest();
  // Taken before the padding: 70 bytes from 0x1000 give a code_end of 0x1046, then grow to 96
  // bytes and make records at 0x1000, 0x1020 and 0x1040.
  image.code_end = image.lowest + static_cast<std::uint32_t>(bytes.size());
  while (bytes.size() % kS1c33ImageRecordBytes != 0) bytes.push_back(0xFF);
  for (std::size_t i = 0; i < bytes.size(); i += kS1c33ImageRecordBytes) {
    image.text += S3Record(image.lowest + static_cast<std::uint32_t>(i), bytes.data() + i, kS1c33ImageRecordBytes);
  }
  image.text += kImageEndRecord;
  image.ok = true;
  return image;
}

S1c33Image BuildS1c33ImageFromFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> sources;
  std::string name;
  for (const std::string& p : paths) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      S1c33Image failed;
      failed.errors = "cannot read " + p + "\n";
      return failed;
    }
    sources.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Joins the bare file names: "a/boot.s" and "b/main.s" give "boot.s+main.s". Without a slash,
    // npos + 1 wraps to 0 and the whole path is used.
    name += (name.empty() ? "" : "+") + p.substr(p.find_last_of('/') + 1);
  }
  return BuildS1c33Image(sources, name);
}

}  // namespace zz

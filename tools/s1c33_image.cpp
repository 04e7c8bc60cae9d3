#include "tools/s1c33_image.h"

#include <fstream>
#include <iterator>

#include "c33/assembler.h"
#include "images/image_stats.h"

namespace zz {
namespace {

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) out += kDigits[(value >> (4 * i)) & 0xF];
}

}  // namespace

std::string S3Record(std::uint32_t address, const std::uint8_t* data, int length) {
  std::string r = "S3";
  const auto count = static_cast<std::uint32_t>(length + 5);
  std::uint32_t sum = count;
  AppendHex(r, count, 2);
  AppendHex(r, address, 8);
  for (int i = 0; i < 4; ++i) sum += (address >> (8 * i)) & 0xFF;
  for (int i = 0; i < length; ++i) {
    AppendHex(r, data[i], 2);
    sum += data[i];
  }
  AppendHex(r, ~sum & 0xFF, 2);
  return r;
}

S1c33Image BuildS1c33Image(const std::vector<std::string>& sources, const std::string& name) {
  S1c33Image image;
  std::string text;
  for (const std::string& s : sources) text += s + "\n";
  const c33::AsmResult r = c33::Assemble(text, name);
  for (const auto& d : r.diagnostics) image.errors += d.Text() + "\n";
  if (!r.ok || r.Empty()) {
    if (r.Empty()) image.errors += name + ": no code\n";
    return image;
  }
  std::vector<std::uint8_t> bytes = r.Flat(0xFF);
  image.lowest = r.Lowest();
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
    name += (name.empty() ? "" : "+") + p.substr(p.find_last_of('/') + 1);
  }
  return BuildS1c33Image(sources, name);
}

}  // namespace zz

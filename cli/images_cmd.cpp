// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/images_cmd.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/json_text.h"
#include "images/image_stats.h"
#include "loader/variants.h"

namespace zz {
namespace {

// Joins the variant table with a set of built images into one row for each image letter, and
// prints the rows as a text table or as JSON. CollectRows does the lookups and the checking of the
// images; the two printers only format what it found. RunImages takes its return value from the
// same rows, so the printed output and the status cannot disagree.
constexpr char kFirstImage = 'A';
constexpr char kLastImage = 'F';

// Three states follow from built and stats: built false is an image not built in; built with stats
// is a good one; built without stats is one whose text could not be read, with the reason in
// error.
struct ImageRow {
  char letter = '?';
  std::vector<int> variants;
  bool other_variants = false;  // the image of every value outside 1..kVariantCount
  std::optional<std::uint32_t> run_address;
  bool built = false;
  std::optional<ImageStats> stats;
  std::string error;  // a built text that breaks its stored form
};

std::string Hex32(std::uint32_t v, bool prefix) {
  char buf[16];
  // The longest result, "0x" and eight digits, takes 11 bytes with its end mark. For example, 4096
  // gives "0x00001000", or "00001000" without the prefix.
  std::snprintf(buf, sizeof buf, prefix ? "0x%08X" : "%08X", v);
  return buf;
}

std::vector<ImageRow> CollectRows(std::span<const MonitorImage> built) {
  // Any number outside 1..kVariantCount stands for all of them.
  const char others_image = TraitsOf(0).image;
  std::vector<ImageRow> rows;
  // The last letter is included. Each letter gets a row even if nothing is built for it, while a
  // built image with a letter outside this range gets none and does not affect the status.
  for (char letter = kFirstImage; letter <= kLastImage; ++letter) {
    ImageRow row;
    row.letter = letter;
    for (int v = 1; v <= kVariantCount; ++v) {
      if (TraitsOf(v).image != letter) continue;
      row.variants.push_back(v);
      // The lowest-numbered variant that uses the image supplies the address. An image used by no
      // numbered variant keeps none, even when it serves the other values, and is printed with "-"
      // or null.
      if (!row.run_address) row.run_address = TraitsOf(v).run_address;
    }
    row.other_variants = others_image == letter;
    // If a letter occurs twice in the set, the first image counts.
    const auto it = std::find_if(built.begin(), built.end(), [&](const MonitorImage& m) { return m.letter == letter; });
    if (it != built.end()) {
      row.built = true;
      const Expected<ImageStats> stats = ComputeImageStats(it->text);
      if (stats) row.stats = *stats;
      row.error = stats.error();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string VariantList(const ImageRow& row) {
  std::string s;
  // Gives for example "1,2", "1,2,others", "others" alone, or "-" when nothing uses the image.
  for (const int v : row.variants) s += (s.empty() ? "" : ",") + std::to_string(v);
  if (row.other_variants) s += s.empty() ? "others" : ",others";
  return s.empty() ? "-" : s;
}

void PrintText(const std::vector<ImageRow>& rows, std::ostream& out) {
  char line[200];
  // The heading and the rows below repeat the same column widths in two format strings, so a width
  // must be changed in both.
  std::snprintf(line, sizeof line, "%-5s  %-18s  %-9s  %6s  %-8s  %10s  %10s  %-10s  %-10s  %s\n", "image",
                "variants", "built", "length", "CRC-32", "S3 records", "data bytes", "lowest", "highest", "run");
  out << line;
  for (const ImageRow& r : rows) {
    const ImageStats* s = r.stats ? &*r.stats : nullptr;
    // The arguments of num and hex are evaluated before the lambdas can look at s. Each call must
    // therefore guard its own s-> access; the 0 passed for a null s is not printed, as "-" takes
    // its place.
    const auto num = [&](auto v) { return s != nullptr ? std::to_string(v) : std::string("-"); };
    const auto hex = [&](std::uint32_t v, bool prefix) { return s != nullptr ? Hex32(v, prefix) : std::string("-"); };
    const std::string built = !r.built ? "not built" : s != nullptr ? "yes" : "invalid";
    std::snprintf(line, sizeof line, "%-5c  %-18s  %-9s  %6s  %-8s  %10s  %10s  %-10s  %-10s  %s\n", r.letter,
                  VariantList(r).c_str(), built.c_str(), num(s ? s->text_length : 0).c_str(),
                  hex(s ? s->crc32 : 0, false).c_str(), num(s ? s->s3_records : 0).c_str(),
                  num(s ? s->data_bytes : 0).c_str(), hex(s ? s->lowest_address : 0, true).c_str(),
                  hex(s ? s->highest_address : 0, true).c_str(),
                  r.run_address ? Hex32(*r.run_address, true).c_str() : "-");
    out << line;
  }
  // Faults follow the table instead of standing inside it, so the columns stay intact.
  for (const ImageRow& r : rows) {
    if (r.built && !r.stats) out << "image " << r.letter << " breaks the stored form: " << r.error << "\n";
  }
}

// Addresses are written as decimal numbers, since JSON has no hexadecimal ones: 0x1000 appears as
// 4096. The CRC-32 is a string of eight hex digits.
void PrintJson(const std::vector<ImageRow>& rows, std::ostream& out) {
  out << "{\"images\":[";
  bool first = true;
  for (const ImageRow& r : rows) {
    out << (first ? "" : ",") << "{\"image\":" << JsonString(std::string(1, r.letter)) << ",\"variants\":[";
    first = false;
    for (std::size_t i = 0; i < r.variants.size(); ++i) out << (i ? "," : "") << r.variants[i];
    out << "],\"other_variants\":" << (r.other_variants ? "true" : "false") << ",\"run_address\":";
    if (r.run_address) {
      out << *r.run_address;
    } else {
      out << "null";
    }
    out << ",\"built\":" << (r.built ? "true" : "false");
    if (r.stats) {
      const ImageStats& s = *r.stats;
      out << ",\"length\":" << s.text_length << ",\"crc32\":" << JsonString(Hex32(s.crc32, false))
          << ",\"s3_records\":" << s.s3_records << ",\"data_bytes\":" << s.data_bytes
          << ",\"lowest_address\":" << s.lowest_address << ",\"highest_address\":" << s.highest_address;
    } else {
      // The same keys are written with null, so a reader finds them in each object whether or not
      // the image has figures. Only "error" depends on the state.
      out << ",\"length\":null,\"crc32\":null,\"s3_records\":null,\"data_bytes\":null"
             ",\"lowest_address\":null,\"highest_address\":null";
    }
    if (r.built && !r.stats) out << ",\"error\":" << JsonString(r.error);
    out << "}";
  }
  out << "]}\n";
}

}  // namespace

int RunImages(std::span<const MonitorImage> built, std::ostream& out, bool json) {
  const std::vector<ImageRow> rows = CollectRows(built);
  if (json) {
    PrintJson(rows, out);
  } else {
    PrintText(rows, out);
  }
  // An image that is not built is no failure; only a built one without figures gives 1. main
  // returns this value as the exit status.
  const bool any_bad = std::any_of(rows.begin(), rows.end(), [](const ImageRow& r) { return r.built && !r.stats; });
  return any_bad ? 1 : 0;
}

int RunImages(std::ostream& out, bool json) { return RunImages(BuiltInImages(), out, json); }

}  // namespace zz

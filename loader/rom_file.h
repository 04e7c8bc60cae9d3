// SPDX-License-Identifier: GPL-2.0-or-later
// The ROM file of a load, read once into memory before anything is erased:
// its S-record image (the one reader and verdict `srec info` uses), and the
// check that decides whether it can be loaded into a variant's flash at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "loader/rom_span.h"
#include "srec/file_read.h"
#include "srec/image.h"

namespace zz {

class LoadedRom {
 public:
  using Shared = std::shared_ptr<const LoadedRom>;

  // Reads `path` ("-": standard input) once; `stop` ends a wait for input.
  static Expected<Shared> Read(const std::string& path, const StopCheck& stop = {});
  static Shared FromText(const std::string& name, std::string_view text);
  // Read() and CheckFor() in one: the ROM that can be loaded into `variant`'s
  // flash (`check_map` off: faults of the file only), or why not. The ROM
  // remembers the check (CheckedFor), so it is not made again.
  // `allow_missing_end`: a file without an end record (S7, S8, S9) is
  // loaded all the same, knowingly; the ROM remembers that too, so a later
  // CheckFor lets it through as well.
  static Expected<Shared> ReadFor(const std::string& path, int variant, bool check_map, const StopCheck& stop = {},
                                  bool allow_missing_end = false);
  // The same for boards of several variants (a gang): the ROM fits each.
  static Expected<Shared> ReadFor(const std::string& path, const std::vector<int>& variants, bool check_map,
                                  const StopCheck& stop, bool allow_missing_end);

  const std::string& Name() const { return name_; }
  const SrecImage& Image() const { return image_; }
  // The upload's progress range: the file's lines as a 256-character line
  // buffer reads them (a longer line counts once per 255 characters), less
  // the data records that repeat earlier ones whole (they are not sent).
  int ProgressLines() const { return progress_lines_; }
  // The end mark of the whole-image upload (rom_image.h), over every data
  // record of the file in its order.
  std::uint32_t WholeImageEnd() const { return whole_image_end_; }
  // Distinct bytes, and their CRC-32 in address order (what `srec info` shows).
  std::uint64_t Bytes() const { return image_.CoveredBytes(); }
  std::uint32_t Crc32() const { return image_.Crc32(); }
  // The ROM's bytes, range by range, for the verify.
  std::vector<RomSpan> Spans() const;

  // Why this ROM cannot be loaded into `variant`'s flash: a fault of the
  // file, or a record outside the flash map, named with its line and
  // address.
  Status CheckFor(int variant, bool check_map = true, bool allow_missing_end = false) const;
  // True when ReadFor found the ROM fit for `variant` (with `check_map` or a
  // stricter check) already.
  bool CheckedFor(int variant, bool check_map) const;

 private:
  static std::shared_ptr<LoadedRom> Make(const std::string& name, std::string_view text);

  std::string name_;
  SrecImage image_;
  int progress_lines_ = 0;
  std::uint32_t whole_image_end_ = 0;
  // What ReadFor checked: the file, and the flash maps of its variants.
  bool file_checked_ = false;
  bool map_checked_ = false;
  std::vector<int> checked_variants_;
  bool allow_missing_end_ = false;
};

}  // namespace zz

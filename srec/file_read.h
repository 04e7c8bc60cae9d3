// SPDX-License-Identifier: GPL-2.0-or-later
// Reading an S-record file once, whole: a regular file, "-" (standard
// input), a pipe, a FIFO or /dev/stdin alike. The bytes are read with plain
// reads until end of file, never twice and never by seeking, so a pipe gives
// the same image as the file it carries.
//
// Reading waits for input in slices of kReadSliceMillis and asks `stop`
// between them: a FIFO without a writer, or a pipe whose writer never ends,
// holds a run only until it is stopped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "srec/image.h"

namespace zz {

// Larger files are refused: the flash of every board is far smaller.
constexpr std::size_t kMaxSrecFileBytes = std::size_t{64} << 20;
constexpr int kReadSliceMillis = 100;

using StopCheck = std::function<bool()>;

enum class SrecReadStatus {
  kOk,
  kCannotOpen,
  kIsDirectory,
  kReadFailed,
  kTooLarge,
  kStopped,
};

struct SrecFileText {
  SrecReadStatus status = SrecReadStatus::kOk;
  std::string error;  // "<file>: cannot be opened: No such file or directory", ...
  std::string text;
  bool Readable() const { return status == SrecReadStatus::kOk; }
};

// The name a file is called by in messages: "standard input" for "-".
std::string SrecFileName(const std::string& path);

// All bytes of `path` ("-": standard input, left open).
SrecFileText ReadWholeFile(const std::string& path, const StopCheck& stop = {});

struct SrecImageRead {
  SrecReadStatus status = SrecReadStatus::kOk;
  std::string error;  // why the file could not be read
  SrecImage image;    // when readable: the image, with its faults
  bool Readable() const { return status == SrecReadStatus::kOk; }
};

// Reads `path` once and builds its image.
SrecImageRead ReadSrecImage(const std::string& path, const StopCheck& stop = {});

}  // namespace zz

// SPDX-License-Identifier: GPL-2.0-or-later
// Build tool: an S1C33 monitor image in its stored form.
//   make_s1c33_image OUT.srec SOURCE.s ...
// The file is rewritten only when its text changes.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/s1c33_image.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_s1c33_image OUT.srec SOURCE.s ...\n");
    return 2;
  }
  const std::vector<std::string> sources(argv + 2, argv + argc);
  const zz::S1c33Image image = zz::BuildS1c33ImageFromFiles(sources);
  std::fputs(image.errors.c_str(), stderr);
  if (!image.ok) return 1;
  {
    std::ifstream old(argv[1], std::ios::binary);
    if (old && std::string(std::istreambuf_iterator<char>(old), {}) == image.text) return 0;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << image.text;
  if (!out.flush()) {
    std::fprintf(stderr, "make_s1c33_image: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

// SPDX-License-Identifier: BSD-2-Clause
// Writes the test photographs that the cross-level tests use as PPM files into a folder, for
// the test runs of builds that have no PNG reader: zok_export_photos FOLDER [NAME...], every
// photograph or the named ones.
#include <cstdio>
#include <string>
#include <vector>

#include "levels/raw_photos.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zok_export_photos FOLDER [NAME...]\n");
    return 2;
  }
  std::vector<std::string> names(argv + 2, argv + argc);
  if (names.empty()) names = {"astronaut", "chelsea", "coffee", "hubble"};
  int written = 0;
  for (const std::string& name_text : names) {
    const char* const name = name_text.c_str();
    zok::test::photo p;
    if (!zok::test::load_photo(std::string(ZOK_TESTDATA_DIR) + "/" + name + ".png", p)) {
      std::fprintf(stderr, "zok_export_photos: cannot read %s/%s.png\n", ZOK_TESTDATA_DIR, name);
      continue;
    }
    const std::string path = std::string(argv[1]) + "/" + name + ".ppm";
    if (!zok::test::write_raw_photo(path, p)) {
      std::fprintf(stderr, "zok_export_photos: cannot write %s\n", path.c_str());
      return 1;
    }
    ++written;
  }
  std::printf("zok_export_photos: %d photographs in %s\n", written, argv[1]);
  return 0;
}

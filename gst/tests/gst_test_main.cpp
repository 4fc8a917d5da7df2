// SPDX-License-Identifier: BSD-2-Clause
// Starts GStreamer with the zok plugin registered from the test program itself, so that the
// tests exercise these objects whatever the registry holds.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "zok_gst.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  if (!gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "zok",
                                  "ZOK elements (test build)", zok_gst_plugin_init, "1.0",
                                  GST_LICENSE_UNKNOWN, "zok", "zok", "unknown")) {
    return 1;
  }
  return RUN_ALL_TESTS();
}

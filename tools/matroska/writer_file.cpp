// SPDX-License-Identifier: BSD-2-Clause
// The Matroska writer on the tool's output files.
#include "file_io.h"
#include "matroska/writer.h"

namespace zok_tool {
namespace {

// Lets the Matroska writer write through the tool's output file, and opens that file from a path.
// The path constructor hands its work on to the one that takes a byte sink, with the sink made by
// file_sink. Outputs that cannot seek are refused there, before a writer exists.
class output_file_sink : public mkv::byte_sink {
 public:
  explicit output_file_sink(const std::string& path) : out_(path) {}
  void write(const void* data, size_t size) override { out_.write(data, size); }
  uint64_t position() const override { return out_.position(); }
  bool can_seek() const override { return !out_.direct(); }
  void seek(uint64_t offset) override { out_.seek(offset); }
  void finish() override { out_.commit(); }
  bool failed() const override { return out_.failed(); }
  std::string name() const override { return out_.name(); }

 private:
  output_file out_;
};

std::unique_ptr<mkv::byte_sink> file_sink(const std::string& path) {
  if (path == "-")
    throw usage_error("Matroska output must go to a file (it is finished by seeking back)");
  auto sink = std::make_unique<output_file_sink>(path);
  // Whether the output can seek is known only once it is open, so the test follows the
  // construction; on a throw the unique_ptr destroys the sink.
  if (!sink->can_seek())
    throw usage_error(path +
                      ": a Matroska file must go to a regular file (it is finished by "
                      "going back to the sizes and the index)");
  return sink;
}

}  // namespace

matroska_writer::matroska_writer(const std::string& path, const sequence_description& d,
                                 std::vector<audio_track> audio)
    : matroska_writer(file_sink(path), d, std::move(audio)) {}

}  // namespace zok_tool

// SPDX-License-Identifier: BSD-2-Clause
// Inputs, outputs written straight or committed by rename, and name patterns.
#include "file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "error.h"
#include "values.h"

namespace zok_tool {
namespace {

// Carries bytes in from files and streams and out to files, devices or standard output. An
// input_file serves a read from its read-ahead buffer first, then from stdio or, for a stream,
// from poll() and read(), so that the stop flag set by a signal can break the wait. An output_file
// gathers small writes in a buffer; a regular target is built as a temporary that commit() renames
// into place and the destructor otherwise deletes. Process-wide lists link the two: open regular
// inputs, checked when an output is created, and temporaries, which the signal handler unlinks. An
// input must be open before the output for that check to see it.
std::string system_reason() { return std::strerror(errno); }

}  // namespace

// ---- stopping a recording ----

namespace {

// Holds the number of the first signal to arrive. Nothing resets it, so once set every later
// stream read throws too.
std::atomic<int> stop_requested{0};
int stop_wake_fds[2] = {-1, -1};  // written by the handler so that a waiting read wakes

void remove_temporaries_and_end(int signal_number);

// The exchange succeeds only while the flag is 0, so the first signal records itself and returns
// to the running code. A second one, of whatever kind, finds the flag set and goes to the clean-up
// that ends the process.
void stop_on_signal(int signal_number) {
  int expected = 0;
  if (!stop_requested.compare_exchange_strong(expected, signal_number)) {
    remove_temporaries_and_end(signal_number);  // the second one ends the run
    return;
  }
  // The handler may run between a failed system call and the code that looks at its errno, so the
  // value is put back after the write.
  const int saved = errno;
  const char byte = 1;
  if (stop_wake_fds[1] >= 0) (void)!::write(stop_wake_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

void stop_reading_on_signals() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    // Without the wake pipe no handler is installed, and the signals keep the action they had. The
    // write end does not block, so a full pipe cannot hang the handler.
    if (::pipe2(stop_wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      // This takes the place of the handler from register_temporary() if that came first. In the
      // other order register_temporary() finds a handler that is not the default and leaves it, so
      // a second signal removes the temporaries either way.
      action.sa_handler = stop_on_signal;
      // Other system calls go on as before; the reads of a stream wait in poll(), which the
      // handler's byte on the wake pipe ends.
      action.sa_flags = SA_RESTART;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal_number, &action, nullptr);
    }
  });
}

int stop_signal() { return stop_requested.load(); }

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal_number);
  }
}

// The flag must be non-zero by now, as it is when read_some() throws this. SIGINT is 2, so its
// exit code is 130.
input_stopped::input_stopped(const std::string& name)
    : tool_error(name + ": reading stopped by " + signal_name(stop_signal()), 128 + stop_signal()) {
}

// A name that cannot be examined counts as not live. A malformed percent field in the name throws
// usage_error out of is_sequence_pattern().
bool is_live_input(const std::string& path) {
  struct stat info {};
  if (path == "-") {
    if (::fstat(0, &info) != 0) return false;
  } else if (is_sequence_pattern(path) || ::stat(path.c_str(), &info) != 0) {
    return false;
  }
  return S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode);
}

// ---- inputs ----

namespace {

// Device and inode together identify a file whatever name was used, so hard links and different
// spellings of a path compare equal.
struct file_identity {
  dev_t device;
  ino_t inode;
  bool operator==(const file_identity&) const = default;
};

// The regular files open as inputs now, so that no output replaces one of them.
std::mutex opened_inputs_mutex;
// A file opened twice is listed twice, and each input_file takes out one entry, so the file stays
// protected until the last of them is destroyed.
std::vector<file_identity> opened_inputs;

// The descriptor is used only for "-": 0 for an input, 1 for an output. A missing file gives no
// identity.
std::optional<file_identity> identity_of(const std::string& path, int standard_fd) {
  struct stat info {};
  if (path == "-" ? ::fstat(standard_fd, &info) != 0 : ::stat(path.c_str(), &info) != 0)
    return std::nullopt;
  // Only regular files can be destroyed by being replaced, so naming /dev/null as both input and
  // output is not refused.
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return file_identity{info.st_dev, info.st_ino};
}

// The files an input name stands for: itself, or the numbered files of a %d pattern (from 0
// or 1 on, as far as they go).
std::vector<std::string> input_names(const std::string& path) {
  if (path == "-" || !is_sequence_pattern(path)) return {path};
  std::vector<std::string> names;
  // Counting starts at 0 if that file exists, else at 1, and stops at the first gap: with files 1,
  // 2 and 4 only 1 and 2 are listed.
  for (int64_t n = file_exists(sequence_name(path, 0)) ? 0 : 1;; ++n) {
    std::string name = sequence_name(path, n);
    if (!file_exists(name)) break;
    names.push_back(std::move(name));
  }
  return names;
}

[[noreturn]] void refuse_over_input(const std::string& output, const std::string& input) {
  throw usage_error("the output " + output + " is the input " +
                    (input == output ? "itself" : input + " (the same file)") +
                    ": writing it would destroy the input; give the output another name");
}

}  // namespace

// Collects the identities of all inputs first, then looks up each output among them. It works on
// names alone, so it can run before anything is opened.
void refuse_output_over_inputs(const std::vector<std::string>& outputs,
                               const std::vector<std::string>& inputs) {
  std::vector<std::pair<file_identity, std::string>> known;
  for (const std::string& input : inputs)
    for (const std::string& name : input_names(input))
      if (const auto id = identity_of(name, 0))
        known.emplace_back(*id, name == "-" ? "standard input" : name);
  for (const std::string& output : outputs) {
    const auto id = identity_of(output == "-" ? output : resolve_links(output), 1);
    if (!id) continue;
    for (const auto& [input_id, input] : known)
      if (*id == input_id) refuse_over_input(output == "-" ? "standard output" : output, input);
  }
}

input_file::input_file(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  struct stat info {};
  if (path == "-") {
    // owned_ stays false here, so the destructor leaves stdin open.
    file_ = stdin;
    // A mode of 0 matches none of the type tests below, so the input is read through stdio as an
    // unseekable one.
    if (::fstat(0, &info) != 0) info.st_mode = 0;
  } else {
    // Opening a directory for reading can succeed and fail only at the first read, so it is
    // refused here with a clear message.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      throw tool_error(path + ": is a directory");
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw tool_error(path + ": cannot open: " + system_reason());
    owned_ = true;
    if (::fstat(::fileno(file_), &info) != 0) info.st_mode = 0;
    // Only a named regular file gets a size. Standard input redirected from a file keeps -1 and so
    // does not count as seekable, though it is still registered below.
    if (S_ISREG(info.st_mode)) size_ = int64_t(info.st_size);
  }
  if (S_ISREG(info.st_mode)) {
    std::lock_guard<std::mutex> lock(opened_inputs_mutex);
    opened_inputs.push_back({info.st_dev, info.st_ino});
    registered_ = true;
    device_ = uint64_t(info.st_dev);
    inode_ = uint64_t(info.st_ino);
  }
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode))
    stream_fd_ = ::fileno(file_);
}

input_file::~input_file() {
  if (registered_) {
    std::lock_guard<std::mutex> lock(opened_inputs_mutex);
    // Erases a single matching entry; another input_file on the same file keeps its own.
    const auto it = std::find(opened_inputs.begin(), opened_inputs.end(),
                              file_identity{dev_t(device_), ino_t(inode_)});
    if (it != opened_inputs.end()) opened_inputs.erase(it);
  }
  if (owned_) std::fclose(file_);
}

// Hands out buffered bytes and advances ahead_at_ without moving the rest. Once all are used the
// buffer is reset, so the index never stays at the end of a full buffer.
size_t input_file::take_ahead(uint8_t* out, size_t size) {
  const size_t n = std::min(size, ahead_.size() - ahead_at_);
  if (n > 0) std::memcpy(out, ahead_.data() + ahead_at_, n);
  ahead_at_ += n;
  if (ahead_at_ == ahead_.size()) {
    ahead_.clear();
    ahead_at_ = 0;
  }
  return n;
}

size_t input_file::read_some(uint8_t* out, size_t size) {
  for (;;) {
    // Tested before each wait. A signal that lands between this test and poll() has already put
    // its byte in the wake pipe, so poll() returns at once and the loop comes back here.
    if (stop_signal() != 0) throw input_stopped(name_);
    pollfd waits[2] = {{stream_fd_, POLLIN, 0}, {stop_wake_fds[0], POLLIN, 0}};
    // With no wake pipe only the stream is watched. The timeout of -1 waits without limit.
    const int ready = ::poll(waits, stop_wake_fds[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) throw tool_error(name_ + ": read error: " + system_reason());
    // The wake byte is never read out; going round again reaches the stop test, which throws.
    if (ready <= 0 || (waits[1].revents & POLLIN) != 0) continue;
    const ssize_t n = ::read(stream_fd_, out, size);
    // Returns as soon as something has come, which may be less than asked for. 0 means the writer
    // has closed its end.
    if (n >= 0) return size_t(n);
    // EAGAIN can occur when the descriptor is non-blocking and the data poll() announced is gone;
    // the loop then waits again.
    if (errno != EINTR && errno != EAGAIN)
      throw tool_error(name_ + ": read error: " + system_reason());
  }
}

// Bypasses ahead_, so the caller must have emptied that buffer first or bytes would come out of
// order.
size_t input_file::fetch(uint8_t* out, size_t size) {
  if (stream_fd_ < 0) {
    const size_t got = std::fread(out, 1, size, file_);
    if (got < size && std::ferror(file_)) throw tool_error(name_ + ": read error");
    return got;
  }
  // One read of a pipe often gives less than was asked, so the loop goes on until size is reached
  // or the data ends.
  size_t got = 0;
  while (got < size) {
    const size_t n = read_some(out + got, size - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Drops the consumed front of the buffer, then appends up to size new bytes. For a stream this is
// a single read, so it may add fewer without being at the end; only 0 means that.
size_t input_file::fill(size_t size) {
  if (ahead_at_ > 0) {
    ahead_.erase(ahead_.begin(), ahead_.begin() + std::ptrdiff_t(ahead_at_));
    ahead_at_ = 0;
  }
  const size_t have = ahead_.size();
  ahead_.resize(have + size);
  size_t got = 0;
  try {
    got =
        stream_fd_ >= 0 ? read_some(ahead_.data() + have, size) : fetch(ahead_.data() + have, size);
  } catch (...) {
    // Cuts off the room that was added, so that after a stop or an error the buffer holds only
    // bytes really read and they can still be consumed.
    ahead_.resize(have);
    throw;
  }
  ahead_.resize(have + got);
  return got;
}

size_t input_file::read(void* data, size_t size) {
  auto* out = static_cast<uint8_t*>(data);
  size_t got = take_ahead(out, size);
  // With this 64 KiB block, a 10-byte header read on a stream may buffer up to 65536 bytes, and
  // the next small reads are served from memory.
  constexpr size_t block = size_t(1) << 16;
  while (got < size) {
    // A stream is read in blocks of whatever has come (the header's small reads do not cost a
    // system call each); large reads, and every read of a file, go straight to the caller.
    if (stream_fd_ < 0 || size - got >= block) {
      got += fetch(out + got, size - got);
      break;
    }
    if (fill(block) == 0) break;
    got += take_ahead(out + got, size - got);
  }
  // Counts bytes given to the caller, not bytes fetched, so peeking does not move the position.
  position_ += got;
  return got;
}

// The span points into ahead_, so it holds only until the next call that reads, peeks or seeks.
// The loop is needed because one fill() of a stream may bring fewer bytes than asked.
std::span<const uint8_t> input_file::peek(size_t size) {
  while (ahead_.size() - ahead_at_ < size)
    if (fill(size - (ahead_.size() - ahead_at_)) == 0) break;
  return std::span<const uint8_t>(ahead_.data() + ahead_at_,
                                  std::min(size, ahead_.size() - ahead_at_));
}

void input_file::seek(uint64_t offset) {
  // Returning here keeps the bytes already read ahead, which are still the right ones.
  if (offset == position_) return;
  if (size_ < 0) {
    if (offset < position_)
      throw tool_error(name_ + ": cannot go back in a stream that is not a regular file");
    uint8_t block[65536];
    while (position_ < offset) {
      // Skips in steps of at most 64 KiB: from position 0 to offset 100000 it reads 65536 and then
      // 34464 bytes.
      const size_t want = size_t(std::min<uint64_t>(sizeof block, offset - position_));
      if (read(block, want) < want) return;  // the end: the next read finds nothing
    }
    return;
  }
  if (::fseeko(file_, off_t(offset), SEEK_SET) != 0)
    throw tool_error(name_ + ": cannot seek: " + system_reason());
  // The buffered bytes belong to the old place and would otherwise be handed out by the next read.
  ahead_.clear();
  ahead_at_ = 0;
  position_ = offset;
}

bool input_file::at_end() { return peek(1).empty(); }

size_t input_file::read_at(uint64_t offset, void* data, size_t size) const {
  if (size_ < 0) throw tool_error(name_ + ": not a regular file, cannot read at an offset");
  auto* out = static_cast<uint8_t*>(data);
  size_t got = 0;
  while (got < size) {
    // pread() takes its own offset and leaves the one used by read() alone; no member is changed
    // either, which is what allows calls from several threads.
    const ssize_t n = ::pread(::fileno(file_), out + got, size - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw tool_error(name_ + ": read error: " + system_reason());
    if (n == 0) break;
    got += size_t(n);
  }
  return got;
}

int64_t input_file::current_size() const {
  if (size_ < 0) return -1;
  struct stat info {};
  // If the file cannot be examined now, the size from when it was opened is the answer.
  if (::fstat(::fileno(file_), &info) != 0) return size_;
  return int64_t(info.st_size);
}

std::vector<uint8_t> input_file::read_all() {
  std::vector<uint8_t> out;
  uint8_t block[65536];
  for (;;) {
    const size_t got = read(block, sizeof block);
    out.insert(out.end(), block, block + got);
    // read() falls short only at the end of the data, so a short block ends the loop. Data of
    // exactly 65536 bytes takes a second read that returns 0.
    if (got < sizeof block) break;
  }
  return out;
}

std::string resolve_links(const std::string& path) {
  std::string current = path;
  // Follows one link per round. The limit of 40 is what turns a loop of links into an error.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    // A name that does not exist ends the chain as well, so a link to a file yet to be created
    // resolves to that file.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    // Some links report a size of 0; they get room for 256 bytes.
    std::string target(size_t(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) throw tool_error(path + ": cannot read the link: " + system_reason());
    target.resize(size_t(length));
    // A relative target counts from the folder of the link, not the current one: /out/a.png
    // pointing to b.png becomes /out/b.png.
    if (target.empty() || target[0] != '/') {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
    }
    current = target;
  }
  throw tool_error(path + ": too many levels of symbolic links");
}

namespace {

constexpr size_t output_buffer_bytes = size_t(1) << 16;

// True when path names the same file as the process's standard output.
bool is_standard_output(const std::string& path) {
  struct stat named {
  }, out{};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(1, &out) == 0 && named.st_dev == out.st_dev &&
         named.st_ino == out.st_ino;
}

// Temporary files being written, removed when a signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE) ends
// the process, so that an interrupted run leaves nothing behind. Each slot holds a path that
// the handler may read while it is ready; paths beyond a slot's size, or more files than
// slots at once, are left to the ordinary clean-up.
struct pending_temporary {
  // The step through 1 matters: a handler that interrupts the copying of a path sees a slot that
  // is not ready and skips it.
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 ready
  char path[4096];
};
pending_temporary pending_temporaries[64];

// Works on fixed arrays because a signal handler must not allocate. The default action is restored
// before the signal is raised again, so the process ends by that signal and its parent can see
// which one it was.
void remove_temporaries_and_end(int signal_number) {
  for (pending_temporary& slot : pending_temporaries)
    if (slot.state.load() == 2) ::unlink(slot.path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Returns the slot's index, or -1 when the path is too long or all 64 slots are taken. With -1 the
// output still works, but a fatal signal leaves its temporary behind.
int register_temporary(const std::string& path) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      struct sigaction old {};
      if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
        continue;  // ignored or handled by someone else: left so
      struct sigaction action {};
      action.sa_handler = remove_temporaries_and_end;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal_number, &action, nullptr);
    }
  });
  if (path.size() >= sizeof pending_temporaries[0].path) return -1;
  for (int i = 0; i < int(std::size(pending_temporaries)); ++i) {
    int expected = 0;
    // The exchange claims a free slot for one thread only; the path is filled in before state 2
    // shows it to the handler.
    if (!pending_temporaries[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(pending_temporaries[i].path, path.c_str(), path.size() + 1);
    pending_temporaries[i].state.store(2);
    return i;
  }
  return -1;
}

void release_temporary(int& slot) {
  if (slot >= 0) pending_temporaries[slot].state.store(0);
  slot = -1;
}

// The base name of a temporary ".<base>.tmp-<pid>-<n>" left by a process that is gone (one
// ended by SIGKILL, or a crash) and owned by this user; empty for any other name. A PID that
// runs again is taken as alive, so a live run's temporary is never taken.
std::string stale_temporary_base(const std::string& dir, const std::string& name) {
  // For ".a.png.tmp-123-0" the mark is at 6, the rest is "123-0" and the base returned is "a.png".
  // Searching from the right lets the base itself contain ".tmp-".
  const size_t mark = name.rfind(".tmp-");
  if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2) return "";
  const std::string rest = name.substr(mark + 5);  // "<pid>-<n>"
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() ||
      rest.find_first_not_of("0123456789-") != std::string::npos ||
      rest.find('-', dash + 1) != std::string::npos)
    return "";
  int64_t pid = 0;
  // kill() takes 0 and negative numbers as process groups, so only a positive number that fits is
  // passed on.
  if (!parse_integer(rest.substr(0, dash), pid) || pid <= 0 || pid > INT32_MAX ||
      pid_t(pid) == ::getpid())
    return "";
  // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone proves that it is
  // gone; a refusal for lack of permission means it is there.
  if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) return "";  // alive, or not ours to ask
  struct stat info {};
  const std::string full = dir + name;
  if (::lstat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return "";
  return name.substr(1, mark - 1);
}

// Removes the temporaries of `base` in `dir` that a process which is gone left behind. Each
// folder is listed once per run (a PNG sequence writes thousands of names into one), so a
// temporary left while this run goes on waits for the next one.
void remove_stale_temporaries(const std::string& dir, const std::string& base) {
  static std::mutex mutex;
  static std::map<std::string, std::multimap<std::string, std::string>> stale;  // by folder
  std::lock_guard<std::mutex> lock(mutex);
  auto folder_it = stale.find(dir);
  if (folder_it == stale.end()) {
    // The entry is made before the folder is opened, so a folder that cannot be listed is not
    // tried again.
    folder_it = stale.emplace(dir, std::multimap<std::string, std::string>()).first;
    if (DIR* folder = ::opendir(dir.empty() ? "." : dir.c_str())) {
      while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        const std::string of = stale_temporary_base(dir, name);
        if (!of.empty()) folder_it->second.emplace(of, dir + name);
      }
      ::closedir(folder);
    }
  }
  const auto [first, last] = folder_it->second.equal_range(base);
  for (auto it = first; it != last; ++it) (void)::unlink(it->second.c_str());
  // Forgets the removed names, so a later output with the same base does not try to unlink them
  // again.
  folder_it->second.erase(first, last);
}

}  // namespace

output_file::output_file(const std::string& path) : name_(path) {
  // Also catches a file that standard output is redirected to. Such a name is written through
  // descriptor 1; a rename would put another file in its place.
  if (path == "-" || is_standard_output(path)) {
    if (path == "-") name_ = "standard output";
    fd_ = 1;
    standard_output_ = true;
    return;
  }
  // The rename must go over the final target, since renaming over the link would replace the link
  // itself.
  target_ = resolve_links(path);
  struct stat info {};
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) throw tool_error(path + ": is a folder");
  if (exists && !S_ISREG(info.st_mode)) {
    if (S_ISSOCK(info.st_mode))
      throw tool_error(path +
                       ": is a socket, which cannot be opened by name (give -o - and "
                       "connect standard output to it)");
    // A device, FIFO or terminal: straight in (a FIFO waits here for its reader).
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw tool_error(path + ": cannot open for writing: " + system_reason());
    owns_fd_ = true;
    return;
  }
  static std::atomic<int> counter{0};
  // The folder part keeps its slash: "out/a.png" splits into "out/" and "a.png". The temporary
  // goes in that same folder because rename() cannot cross file systems.
  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") throw tool_error(path + ": not a file name");
  if (exists) {
    // Inputs may be opened and closed by other threads, so the list is searched under its lock.
    std::lock_guard<std::mutex> lock(opened_inputs_mutex);
    for (const file_identity& input : opened_inputs)
      if (input == file_identity{info.st_dev, info.st_ino})
        throw usage_error("the output " + path +
                          " is a file that this run reads: writing it would destroy the "
                          "input; give the output another name");
  }
  remove_stale_temporaries(dir, base);
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temp_path_ =
        dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // O_EXCL refuses a name that already exists, and the next round then tries the next counter
    // value. Any other error, or too many collisions, gives up.
    fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt > 100)) {
      // Copied at once, because the calls that follow could change errno.
      const std::string reason = system_reason();
      temp_path_.clear();
      throw tool_error(path + ": cannot create it in " + (dir.empty() ? "this folder" : dir) +
                       ": " + reason);
    }
  }
  owns_fd_ = true;
  temp_slot_ = register_temporary(temp_path_);
  // A file that is replaced keeps its permissions.
  if (exists) (void)::fchmod(fd_, info.st_mode & 07777);
}

// Reached without a commit, this closes the descriptor if it is owned and deletes the temporary.
// Bytes still in the buffer are dropped, also for a direct output.
output_file::~output_file() {
  if (committed_) return;
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  release_temporary(temp_slot_);
}

// Gives the output up and always throws. The error number comes in by value because close() and
// unlink() may overwrite errno.
void output_file::fail(const std::string& what, int error) {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  // The slot is freed only after the unlink; freed earlier, a signal in between would leave the
  // temporary behind.
  release_temporary(temp_slot_);
  temp_path_.clear();
  committed_ = true;  // nothing left to clean up
  failed_ = true;
  throw tool_error(name_ + ": " + what + ": " + std::strerror(error));
}

void output_file::write_fd(const uint8_t* data, size_t size) {
  if (committed_) throw tool_error(name_ + ": written after it was closed");
  if (standard_output_) std::fflush(stdout);  // text printed before stays before
  while (size > 0) {
    const ssize_t done = ::write(fd_, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      fail("write error", errno);
    }
    // A write that takes nothing is treated as an error, or the loop could run forever.
    if (done == 0) fail("write error", EIO);
    data += done;
    size -= size_t(done);
  }
}

void output_file::flush_buffer() {
  if (buffer_.empty()) return;
  // The bytes are moved out before writing, so a failed write does not leave them queued for a
  // second attempt.
  const std::vector<uint8_t> pending = std::move(buffer_);
  buffer_.clear();
  write_fd(pending.data(), pending.size());
}

void output_file::write(const void* data, size_t size) {
  if (size == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // With 60000 bytes waiting and 10000 more coming, the 60000 are written and the 10000 start a
  // new buffer. Flushing first also keeps the order when a large block then goes straight out.
  if (buffer_.size() + size > output_buffer_bytes) flush_buffer();
  if (size >= output_buffer_bytes) {
    write_fd(bytes, size);
  } else {
    // flush_buffer() moves the storage away, so the room is reserved anew after a flush.
    if (buffer_.capacity() < output_buffer_bytes) buffer_.reserve(output_buffer_bytes);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
  }
  // After 100 bytes, a seek to 10 and 4 more bytes, written_ is 104, position_ is 14 and end_ is
  // 100: rewritten bytes count again, while the end only grows.
  written_ += size;
  position_ += size;
  end_ = std::max(end_, position_);
}

void output_file::seek(uint64_t offset) {
  if (direct()) throw tool_error(name_ + ": cannot go back in a device, FIFO or standard output");
  // Waiting bytes belong at the old offset, so they must go out before the move.
  flush_buffer();
  if (::lseek(fd_, off_t(offset), SEEK_SET) < 0) fail("cannot seek", errno);
  position_ = offset;
}

void output_file::commit() {
  // A second call does nothing; nor does a call after a failure, since fail() sets committed_ too.
  // failed() tells the two apart.
  if (committed_) return;
  flush_buffer();
  if (owns_fd_) {
    const int fd = fd_;
    // Cleared before close(), so that fail() does not close the same descriptor again if close()
    // reports an error.
    fd_ = -1;
    owns_fd_ = false;
    if (::close(fd) != 0) fail("write error", errno);
  }
  if (!temp_path_.empty() && std::rename(temp_path_.c_str(), target_.c_str()) != 0)
    fail("cannot put the file in place", errno);
  // Released only after the rename, so a signal before it still removes the temporary.
  release_temporary(temp_slot_);
  committed_ = true;
}

namespace {

// Finds the one integer field; returns false for none, throws for a malformed or second one.
bool find_field(const std::string& pattern, size_t& begin, size_t& end) {
  bool found = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    // "%%" is a literal percent; both characters are passed over so the second cannot start a
    // field.
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) ++j;
    // j - i is 1 plus the number of digits, so at most three digits are accepted: %123d passes,
    // %0123d is refused.
    if (j >= pattern.size() || pattern[j] != 'd' || j - i > 4)
      throw usage_error("'" + pattern + "': only %d, %0Nd or %% may follow a percent sign");
    if (found) throw usage_error("'" + pattern + "': more than one %d in the name");
    found = true;
    // begin is the percent sign and end is one past the d: for "img%04d.png" they are 3 and 7.
    begin = i;
    end = j + 1;
    i = j;
  }
  return found;
}

// Turns each "%%" into one percent sign by copying the first and stepping over the second.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

// Not a plain test: a malformed or second field throws usage_error out of find_field().
bool is_sequence_pattern(const std::string& name) {
  size_t b = 0, e = 0;
  return find_field(name, b, e);
}

// For "img%04d.png" and 7 the field is "04", the width 4 and the fill '0', which gives
// "img0007.png"; "%4d" pads with spaces. A number longer than the width is kept whole.
std::string sequence_name(const std::string& pattern, int64_t n) {
  size_t b = 0, e = 0;
  if (!find_field(pattern, b, e)) return unescape(pattern);
  const std::string field = pattern.substr(b + 1, e - b - 2);  // "", "4" or "04"
  std::string digits = std::to_string(n);
  const size_t width = field.empty() ? 0 : size_t(std::stoi(field));
  const char fill = !field.empty() && field[0] == '0' ? '0' : ' ';
  if (digits.size() < width) digits.insert(0, width - digits.size(), fill);
  // The parts around the field are unescaped separately, so the field's own percent sign is never
  // taken for half of a "%%".
  return unescape(pattern.substr(0, b)) + digits + unescape(pattern.substr(e));
}

bool file_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string extension_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "dir.d/file" has no extension, while
  // "dir.d/file.PNG" gives "png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // tolower() is undefined for negative values other than EOF, and char may be signed, hence the
  // cast.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace zok_tool

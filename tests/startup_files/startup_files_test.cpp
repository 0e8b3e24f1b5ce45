// The list of what a start maps: read from a maps text, joined, written and
// read back; reading ahead what it names; the pages a process has touched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/linux/startup_files.h"

namespace {

using shell::linux_shell::MappedPart;
namespace fs = std::filesystem;

}  // namespace

namespace shell::linux_shell {
void PrintTo(const MappedPart& part, std::ostream* out) {
  *out << part.path << " @" << part.offset << "+" << part.length;
}
}  // namespace shell::linux_shell

namespace {

struct ScratchFolder {
  ScratchFolder() {
    char name[] = "/tmp/kelbrano-startup-files-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

TEST(StartupFiles, MapsGiveEachFilesPartsInTheOrderTheyWereMappedJoinedWhereTheyMeet) {
  // Two libraries, the later one (lower addresses) with a gap between its
  // code and its data, and what is not a file on the disk.
  const std::string maps =
      "55d0a0000000-55d0a0001000 r--p 00000000 08:01 11 /usr/bin/program\n"
      "55d0a1000000-55d0a1021000 rw-p 00000000 00:00 0 [heap]\n"
      "7f0000000000-7f0000002000 r--p 00000000 08:01 22 /usr/lib/libtwo.so\n"
      "7f0000002000-7f0000005000 r-xp 00002000 08:01 22 /usr/lib/libtwo.so\n"
      "7f0000005000-7f0000006000 rw-p 00009000 08:01 22 /usr/lib/libtwo.so\n"
      "7f0000006000-7f0000007000 rw-p 00000000 00:00 0 \n"
      "7f1000000000-7f1000001000 rw-s 00000000 00:05 33 /memfd:buffer (deleted)\n"
      "7f1000001000-7f1000002000 rw-s 00000000 00:05 34 /dev/dri/renderD128\n"
      "7f1000002000-7f1000003000 r--p 00000000 08:01 35 /usr/lib/with space.so\n"
      "7f2000000000-7f2000001000 r--p 00000000 08:01 44 /usr/lib/libone.so\n"
      "7f2000001000-7f2000003000 r-xp 00001000 08:01 44 /usr/lib/libone.so\n"
      "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0 [stack]\n"
      "not a line\n";
  const auto mappings = shell::linux_shell::file_mappings(maps);
  ASSERT_EQ(mappings.size(), 7u);
  std::vector<MappedPart> whole;
  for (const auto& m : mappings) whole.push_back({m.path, m.offset, m.end - m.start});

  const std::vector<MappedPart> want{{"/usr/lib/libone.so", 0, 0x3000},
                                     {"/usr/lib/with space.so", 0, 0x1000},
                                     {"/usr/lib/libtwo.so", 0, 0x5000},
                                     {"/usr/lib/libtwo.so", 0x9000, 0x1000},
                                     {"/usr/bin/program", 0, 0x1000}};
  EXPECT_EQ(shell::linux_shell::joined(whole), want);
  // Within the gap allowed, libtwo.so's code and data are one part.
  const auto close = shell::linux_shell::joined(whole, 0x4000);
  EXPECT_EQ(close[2], (MappedPart{"/usr/lib/libtwo.so", 0, 0xa000}));
}

TEST(StartupFiles, TheListReadsBackAndSkipsWhatIsNotAPart) {
  const std::vector<MappedPart> parts{{"/usr/lib/a b.so", 4096, 8192}, {"/usr/lib/c.so", 0, 1}};
  const std::string text = shell::linux_shell::list_text(parts);
  EXPECT_EQ(shell::linux_shell::parse_list(text), parts);
  EXPECT_EQ(shell::linux_shell::parse_list("12 34\nx 1 /a\n1 0 /empty\n-1 5 /negative\n5 5 relative\n" + text +
                                           "7 8 /no-newline"),
            (std::vector<MappedPart>{parts[0], parts[1], {"/no-newline", 7, 8}}));
}

TEST(StartupFiles, ReadingAheadAsksOnlyForRegularFilesAndIsNotHeldByWhatElseTheListNames) {
  ScratchFolder scratch;
  const fs::path file = scratch.path / "library.so", fifo = scratch.path / "fifo";
  std::ofstream(file) << std::string(100000, 'x');
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<MappedPart> parts{{file.string(), 0, 100000},
                                      {fifo.string(), 0, 4096},
                                      {scratch.path.string(), 0, 4096},
                                      {(scratch.path / "gone.so").string(), 0, 4096},
                                      {file.string(), 1 << 30, 4096}};  // beyond its end: harmless
  EXPECT_EQ(shell::linux_shell::read_ahead(parts, 3), 2u);
}

TEST(StartupFiles, ThePagesAProcessTouchedAreListedAndTheOthersNot) {
  ScratchFolder scratch;
  const fs::path file = scratch.path / "data.bin";
  const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE)), pages = 256;
  std::ofstream(file) << std::string(size_t(page * pages), 'y');
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto* map = static_cast<volatile const char*>(::mmap(nullptr, size_t(page * pages), PROT_READ, MAP_PRIVATE, fd, 0));
  ASSERT_NE(map, MAP_FAILED);
  // Two pages read, far apart (the kernel maps a few neighbours with each).
  EXPECT_EQ(map[2 * page] + map[200 * page + 7], 2 * 'y');

  std::ifstream in("/proc/self/maps");
  const std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<shell::linux_shell::Mapping> ours;
  for (auto& m : shell::linux_shell::file_mappings(maps))
    if (m.path == fs::canonical(file).string()) ours.push_back(m);
  ASSERT_EQ(ours.size(), 1u);
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY);
  ASSERT_GE(pagemap, 0);
  const auto parts = shell::linux_shell::touched_parts(ours, pagemap);
  ::close(pagemap);
  ::munmap(const_cast<char*>(map), size_t(page * pages));
  ::close(fd);

  auto listed = [&](uint64_t n) {
    for (const MappedPart& part : parts)
      if (part.offset <= n * page && n * page < part.offset + part.length) return true;
    return false;
  };
  EXPECT_TRUE(listed(2));
  EXPECT_TRUE(listed(200));
  EXPECT_FALSE(listed(100));
  for (const MappedPart& part : parts) EXPECT_LE(part.offset + part.length, page * pages);
}

}  // namespace

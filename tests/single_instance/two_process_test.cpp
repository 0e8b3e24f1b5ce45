// The single-instance guard between real processes: si_probe (beside this
// test program) runs the real guard in a minimal shell of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <thread>
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using si_test::Launch;
using si_test::Process;

namespace {

std::string utf8(const fs::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path from_utf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string probe_path() { return si_test::sibling_program("si_probe"); }

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Message {
  std::string cwd;
  std::vector<std::string> args;
};

struct Log {
  std::vector<long> firsts;  // pids that became the first instance
  std::vector<long> exits;   // pids that ended through exit_process(0)
  std::vector<long> children;  // processes left behind by --spawn-child
  std::vector<Message> messages;
  std::vector<std::string> activations;  // "<startup id>\t<token>", escaped
};

// Per test: a private folder (log file, runtime folder) and an identifier of
// its own, so that tests running side by side never meet.
class TwoProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    const int n = counter++;
#ifdef _WIN32
    const long pid = long(GetCurrentProcessId());
#else
    const long pid = long(::getpid());
#endif
    const std::string unique = std::to_string(pid) + "-" + std::to_string(n);
    identifier = "com.kelbrano.desktop.test-si-" + unique;
    folder = fs::temp_directory_path() / ("kelbrano-si-" + unique);
    fs::remove_all(folder);
    fs::create_directories(folder);
    log_file = folder / "log.txt";
#ifndef _WIN32
    runtime = folder / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    for (long child : read_log().children) ::kill(pid_t(child), SIGKILL);
#endif
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  Launch probe(std::vector<std::string> extra = {}) const {
    Launch l;
    l.argv = {probe_path(), identifier, utf8(log_file)};
    for (auto& e : extra) l.argv.push_back(e);
#ifndef _WIN32
    // One display for every launch unless a test says otherwise.
    l.env = {"XDG_RUNTIME_DIR=" + runtime.string(), "DISPLAY=:7", "WAYLAND_DISPLAY", "GDK_BACKEND",
             "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"};
#endif
    return l;
  }

  Log read_log() const {
    Log log;
    std::ifstream in(log_file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("first ", 0) == 0) {
        log.firsts.push_back(std::stol(line.substr(6)));
      } else if (line.rfind("child ", 0) == 0) {
        log.children.push_back(std::stol(line.substr(6)));
      } else if (line.rfind("exit 0 ", 0) == 0) {
        log.exits.push_back(std::stol(line.substr(7)));
      } else if (line.rfind("activation ", 0) == 0) {
        log.activations.push_back(line.substr(11));
      } else if (line.rfind("message ", 0) == 0) {
        Message m;
        std::string rest = line.substr(8);
        size_t start = 0, tab;
        std::vector<std::string> fields;
        while ((tab = rest.find('\t', start)) != std::string::npos) {
          fields.push_back(unescape(rest.substr(start, tab - start)));
          start = tab + 1;
        }
        fields.push_back(unescape(rest.substr(start)));
        m.cwd = fields[0];
        m.args.assign(fields.begin() + 1, fields.end());
        log.messages.push_back(std::move(m));
      }
    }
    return log;
  }

  template <class Pred>
  bool wait_for_log(Pred pred, std::chrono::milliseconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred(read_log())) return true;
      std::this_thread::sleep_for(5ms);
    }
    return pred(read_log());
  }

  // Starts a first instance and waits until it serves.
  Process start_first(std::vector<std::string> extra = {}) {
    const size_t before = read_log().firsts.size();
    Process p = Process::start(probe(std::move(extra)));
    EXPECT_TRUE(p.started());
    EXPECT_TRUE(wait_for_log([&](const Log& l) { return l.firsts.size() > before; }))
        << "no first instance came up";
    return p;
  }

  std::string identifier;
  fs::path folder;
  fs::path log_file;
#ifndef _WIN32
  fs::path runtime;
  fs::path socket_path() const { return runtime / (identifier + "-sic-x11-7"); }
  fs::path lock_path() const { return runtime / (identifier + "-sim-x11-7"); }
  // A launch with these variables changed as well.
  Launch probe_with(std::vector<std::string> env, std::vector<std::string> extra = {}) const {
    Launch l = probe(std::move(extra));
    for (auto& e : env) {
      const std::string name = e.substr(0, e.find('='));
      std::erase_if(l.env, [&](const std::string& had) { return had.substr(0, had.find('=')) == name; });
      l.env.push_back(std::move(e));
    }
    return l;
  }
  // Descriptors the process holds open.
  static size_t open_descriptors(long pid) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  }
#endif
};

TEST_F(TwoProcess, SecondLaunchHandsOverItsCommandLineAndDirectoryAndEnds) {
#ifndef _WIN32
  // A runtime folder whose socket path is longer than a socket address holds.
  runtime = folder / std::string(100, 'r');
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
#endif
  Process first = start_first({"--quit-after", "1"});
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  const fs::path cwd = folder / u8"sub dir \u00fc";
  fs::create_directories(cwd);
  const std::vector<std::string> extra = {"alpha", "two words", "Zo\xC3\xAB \xE2\x9C\x93", "", "a|b"};
  Launch second = probe(extra);
  second.cwd = utf8(cwd);
  Process p = Process::start(second);
  auto status = p.wait_for(20s);
  ASSERT_TRUE(status.has_value()) << "the second instance did not end";
  EXPECT_EQ(*status, 0);

  ASSERT_EQ(first.wait_for(20s), std::optional<int>(0)) << "the first instance did not get its message";
  Log log = read_log();
  EXPECT_EQ(log.firsts.size(), 1u) << "the second launch became a first instance";
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(from_utf8(log.messages[0].cwd), cwd);
  EXPECT_EQ(log.messages[0].args, second.argv);
  EXPECT_EQ(log.exits.size(), 2u);
#ifndef _WIN32
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path()))) << "the socket outlived its instance";
#endif
}

TEST_F(TwoProcess, TenSimultaneousStartsMakeOneFirstInstance) {
  std::vector<Process> all;
  for (int i = 0; i < 10; ++i)
    all.push_back(Process::start(probe({"--serve-ms", "20000", "--quit-after", "9"})));
  for (auto& p : all) {
    auto status = p.wait_for(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
  }
  Log log = read_log();
  EXPECT_EQ(log.firsts.size(), 1u);
  EXPECT_EQ(log.messages.size(), 9u);
  EXPECT_EQ(log.exits.size(), 10u);
}

TEST_F(TwoProcess, KilledFirstInstanceBlocksNoLaterStart) {
  // On POSIX the first instance also leaves a child process behind, which
  // must not have inherited the lock or the socket.
  Process first = start_first({"--spawn-child"});
  first.kill();
  ASSERT_TRUE(first.wait_for(10s).has_value());
#ifndef _WIN32
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket_path()))) << "expected a stale socket";
#endif
  Process next = start_first({"--quit-after", "1"});
  Process second = Process::start(probe({"hello"}));
  EXPECT_EQ(second.wait_for(20s), std::optional<int>(0));
  EXPECT_EQ(next.wait_for(20s), std::optional<int>(0));
  Log log = read_log();
  EXPECT_EQ(log.firsts.size(), 2u);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].args.back(), "hello");
}

// The lock is taken but nobody listens: the second launch looks 40 times,
// 25 ms apart, and ends with status 0.
TEST_F(TwoProcess, SecondLaunchWithNobodyListeningEndsAfterAboutASecond) {
#ifdef _WIN32
  HANDLE mutex = CreateMutexW(nullptr, TRUE, si_test::widen(identifier + "-sim").c_str());
  ASSERT_NE(mutex, nullptr);
#else
  int lock = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
#endif
  const auto started = std::chrono::steady_clock::now();
  Process p = Process::start(probe());
  auto status = p.wait_for(20s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_GE(took, 900ms) << "gave up before looking 40 times";
  EXPECT_LT(took, 8s) << "waited as if a first instance had the message";
  Log log = read_log();
  EXPECT_TRUE(log.firsts.empty());
  EXPECT_TRUE(log.messages.empty());
#ifdef _WIN32
  ReleaseMutex(mutex);
  CloseHandle(mutex);
#else
  ::close(lock);
#endif
}

#ifdef _WIN32

// Launch messages of other senders, straight to the message window.
TEST_F(TwoProcess, MessageWindowReadsTheOlderFormatAndIgnoresOtherTags) {
  Process first = start_first({"--quit-after", "1"});
  HWND target = FindWindowW(si_test::widen(identifier + "-sic").c_str(),
                            si_test::widen(identifier + "-siw").c_str());
  ASSERT_NE(target, nullptr);
  auto send = [&](ULONG_PTR tag, std::string payload) {
    COPYDATASTRUCT data{tag, DWORD(payload.size()), payload.data()};
    DWORD_PTR result = 0;
    LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                       SMTO_NORMAL, 10000, &result);
    EXPECT_NE(sent, 0);
    return result;
  };
  EXPECT_EQ(send(7, "ignored"), 1u);
  EXPECT_EQ(send(1542, std::string("C:\\dir|a|b\0rest", 15)), 1u);
  ASSERT_EQ(first.wait_for(20s), std::optional<int>(0));
  Log log = read_log();
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].cwd, "C:\\dir");
  EXPECT_EQ(log.messages[0].args, (std::vector<std::string>{"a", "b"}));
}

#else

// A client of the first instance's socket, speaking the wire format.
class Client {
 public:
  explicit Client(const fs::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  static std::string frame(uint32_t tag, uint32_t length, const std::string& payload) {
    std::string out;
    for (uint32_t v : {tag, length})
      for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
    return out + payload;
  }
  bool send_all(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return true;
  }
  // The first instance's answer: "ack", "closed" (end of file without an
  // answer) or "timeout".
  std::string answer(std::chrono::milliseconds limit = 10s) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(limit.count())) <= 0) return "timeout";
    char c = 0;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n == 1 && c == 1) return "ack";
    return n == 0 || n < 0 ? "closed" : "other";
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(TwoProcess, SocketServesOtherSendersWithoutStallingOnAny) {
  Process first = start_first({"--quit-after", "3"});
  // A peer that stalls halfway through its header keeps its connection open
  // throughout; nothing else waits for it.
  Client stalled(socket_path());
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(stalled.send_all(std::string("\x07\x06\x00", 3)));

  {
    Client c(socket_path());
    ASSERT_TRUE(c.send_all(Client::frame(7, 3, "abc")));
    EXPECT_EQ(c.answer(), "ack") << "another tag is answered and ignored";
  }
  {
    Client c(socket_path());
    ASSERT_TRUE(c.send_all(Client::frame(1542, 12, std::string("/dir|a|b\0xyz", 12))));
    EXPECT_EQ(c.answer(), "ack");
  }
  {
    Client c(socket_path());
    const uint32_t too_long = (1u << 20) + 1;
    ASSERT_TRUE(c.send_all(Client::frame(1543, too_long, "")));
    EXPECT_EQ(c.answer(), "closed") << "a payload over 1 MiB is refused";
  }
  {
    Client c(socket_path());
    std::string payload = "/big";
    payload += '\0';
    payload += std::string((1u << 20) - payload.size(), 'x');
    ASSERT_TRUE(c.send_all(Client::frame(1543, uint32_t(payload.size()), payload)));
    EXPECT_EQ(c.answer(), "ack") << "a payload of exactly 1 MiB is taken";
  }
  Process second = Process::start(probe({"last"}));
  EXPECT_EQ(second.wait_for(20s), std::optional<int>(0));
  ASSERT_EQ(first.wait_for(20s), std::optional<int>(0));

  Log log = read_log();
  ASSERT_EQ(log.messages.size(), 3u);
  EXPECT_EQ(log.messages[0].cwd, "/dir");
  EXPECT_EQ(log.messages[0].args, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(log.messages[1].cwd, "/big");
  ASSERT_EQ(log.messages[1].args.size(), 1u);
  EXPECT_EQ(log.messages[1].args[0].size(), (1u << 20) - 5);
  EXPECT_EQ(log.messages[2].args.back(), "last");
}

// Without XDG_RUNTIME_DIR the lock and the socket go into a folder of the
// user's own in the user's cache folder. A folder that another user planted
// where an older build looked (the system's temporary folder) changes nothing.
TEST_F(TwoProcess, WorksWithoutARuntimeFolderSetting) {
  const fs::path cache = folder / "cache";
  const fs::path planted = fs::temp_directory_path() / (identifier + "-" + std::to_string(::geteuid()));
  fs::create_directories(planted);
  if (const passwd* nobody = ::getpwnam("nobody"); nobody != nullptr && ::geteuid() == 0)
    ASSERT_EQ(::chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME=" + cache.string()};

  Process first = Process::start(probe_with(env, {"--quit-after", "1"}));
  ASSERT_TRUE(wait_for_log([](const Log& l) { return !l.firsts.empty(); }));
  const fs::path own = cache / identifier / "single-instance";
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(own / (identifier + "-sim-x11-7")));
  EXPECT_TRUE(fs::exists(own / (identifier + "-sic-x11-7")));

  Process second = Process::start(probe_with(env, {"x"}));
  EXPECT_EQ(second.wait_for(20s), std::optional<int>(0));
  EXPECT_EQ(first.wait_for(20s), std::optional<int>(0));
  Log log = read_log();
  EXPECT_EQ(log.firsts.size(), 1u) << "the second launch found the first instance";
  EXPECT_EQ(log.messages.size(), 1u);
  std::error_code ec;
  fs::remove_all(planted, ec);
}

// Where no folder can hold the lock, the program does not start rather
// than run beside another instance unawares.
TEST_F(TwoProcess, NoFolderForTheLockStopsTheStart) {
  const fs::path blocked = folder / "not-a-folder";
  std::ofstream(blocked).close();
  Process p = Process::start(probe_with({"XDG_RUNTIME_DIR", "XDG_CACHE_HOME=" + (blocked / "cache").string()}));
  auto status = p.wait_for(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(read_log().firsts.empty());
}

// One instance per display: a launch on another display starts an instance
// of its own; one on another screen of the same display hands over.
TEST_F(TwoProcess, OneInstancePerDisplay) {
  Process first = start_first({"--quit-after", "1"});
  Process other = Process::start(probe_with({"DISPLAY=:8"}, {"--quit-after", "1"}));
  ASSERT_TRUE(wait_for_log([](const Log& l) { return l.firsts.size() == 2; })) << "no instance on :8";
  Process same = Process::start(probe_with({"DISPLAY=unix:7.1"}, {"same"}));
  EXPECT_EQ(same.wait_for(20s), std::optional<int>(0));
  EXPECT_EQ(first.wait_for(20s), std::optional<int>(0));
  Process to_other = Process::start(probe_with({"DISPLAY=:8.0"}, {"other"}));
  EXPECT_EQ(to_other.wait_for(20s), std::optional<int>(0));
  EXPECT_EQ(other.wait_for(20s), std::optional<int>(0));
  Log log = read_log();
  EXPECT_EQ(log.firsts.size(), 2u);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[0].args.back(), "same");
  EXPECT_EQ(log.messages[1].args.back(), "other");
}

// The launch's startup id and activation token reach the handler; a value
// that is not one is dropped, and the launch still hands over.
TEST_F(TwoProcess, ActivationIsHandedOver) {
  const struct {
    std::vector<std::string> env;
    const char* expected;  // the activation line, or null for none
  } cases[] = {
      {{}, nullptr},
      {{"DESKTOP_STARTUP_ID=launcher-42-host-kelbrano_TIME1234"}, "launcher-42-host-kelbrano_TIME1234\t"},
      {{"XDG_ACTIVATION_TOKEN=8f2a-token"}, "\t8f2a-token"},
      {{"DESKTOP_STARTUP_ID=id_TIME9", "XDG_ACTIVATION_TOKEN=tok"}, "id_TIME9\ttok"},
      {{"DESKTOP_STARTUP_ID=bad id\twith spaces"}, nullptr},
      {{"DESKTOP_STARTUP_ID=" + std::string(1025, 'a')}, nullptr},
      {{"DESKTOP_STARTUP_ID="}, nullptr},
  };
  Process first = start_first({"--quit-after", std::to_string(std::size(cases))});
  size_t expected_activations = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Process second = Process::start(probe_with(cases[i].env, {"case-" + std::to_string(i)}));
    EXPECT_EQ(second.wait_for(20s), std::optional<int>(0)) << i;
    ASSERT_TRUE(wait_for_log([&](const Log& l) { return l.messages.size() == i + 1; })) << i;
    Log log = read_log();
    EXPECT_EQ(log.messages.back().args.back(), "case-" + std::to_string(i));
    if (cases[i].expected) {
      ++expected_activations;
      ASSERT_EQ(log.activations.size(), expected_activations) << i;
      EXPECT_EQ(unescape(log.activations.back()), cases[i].expected) << i;
    }
    EXPECT_EQ(log.activations.size(), expected_activations) << i;
  }
  EXPECT_EQ(first.wait_for(20s), std::optional<int>(0));
}

// A first instance of an earlier build answers a message with an activation
// without reading it; the launch then sends its message again without.
TEST_F(TwoProcess, AnEarlierFirstInstanceStillGetsTheMessage) {
  int lock = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  Process second = Process::start(probe_with({"DESKTOP_STARTUP_ID=x_TIME5"}, {"arg"}));
  std::vector<uint32_t> tags;
  for (int i = 0; i < 2; ++i) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) break;
    int c = ::accept(listener, nullptr, nullptr);
    char header[8];
    ASSERT_EQ(::recv(c, header, 8, MSG_WAITALL), 8);
    uint32_t tag = 0, length = 0;
    for (int b = 0; b < 4; ++b) tag |= uint32_t(uint8_t(header[b])) << (8 * b);
    for (int b = 0; b < 4; ++b) length |= uint32_t(uint8_t(header[4 + b])) << (8 * b);
    std::string payload(length, '\0');
    ASSERT_EQ(::recv(c, payload.data(), length, MSG_WAITALL), ssize_t(length));
    tags.push_back(tag);
    const char ack = 1;  // as every earlier build answers
    ::send(c, &ack, 1, MSG_NOSIGNAL);
    ::close(c);
  }
  EXPECT_EQ(second.wait_for(20s), std::optional<int>(0));
  EXPECT_EQ(tags, (std::vector<uint32_t>{1544, 1543}));
  ::close(listener);
  ::close(lock);
}

// Peers that connect and send nothing hold at most a bounded number of the
// first instance's descriptors, each for a limited time, and a launch in
// the middle of them is answered at once. The process's descriptor limit is
// low, so that the reserve below it shows too.
TEST_F(TwoProcess, StalledPeersStayWithinTheBoundAndTheirTime) {
  Launch l = probe({"--serve-ms", "40000"});
  l.argv.insert(l.argv.begin(), {"/usr/bin/prlimit", "--nofile=120"});
  const size_t before = read_log().firsts.size();
  Process first = Process::start(l);
  ASSERT_TRUE(wait_for_log([&](const Log& g) { return g.firsts.size() > before; }));
  const size_t idle = open_descriptors(first.pid());
  ASSERT_GT(idle, 0u);

  std::vector<std::unique_ptr<Client>> stalled;
  size_t most = idle;
  for (int i = 0; i < 300; ++i) {
    stalled.push_back(std::make_unique<Client>(socket_path()));
    if (i % 10 == 0) most = std::max(most, open_descriptors(first.pid()));
  }
  const auto launched = std::chrono::steady_clock::now();
  Process second = Process::start(probe({"through"}));
  EXPECT_EQ(second.wait_for(20s), std::optional<int>(0));
  EXPECT_LT(std::chrono::steady_clock::now() - launched, 3s) << "the launch waited behind the stalled peers";
  EXPECT_TRUE(wait_for_log([](const Log& g) { return !g.messages.empty(); }));
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, open_descriptors(first.pid()));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LE(most, idle + 32) << "open descriptors beyond the bound";
  EXPECT_LE(most, 120u - 64) << "the reserve below the limit was used";
  // Within the time limit (5 s) and some slack every stalled peer is let go.
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (open_descriptors(first.pid()) > idle && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  EXPECT_LE(open_descriptors(first.pid()), idle) << idle << " descriptors open when idle";
  first.kill();
}

// A first instance of one user takes no message from a peer of another
// (here root, which may connect to any socket).
TEST_F(TwoProcess, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the first instance as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  for (const auto& p : {folder, runtime}) ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  std::ofstream(log_file).close();
  ASSERT_EQ(::chown(log_file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  Launch as_nobody = probe({"--serve-ms", "20000"});
  as_nobody.user = std::make_pair(nobody->pw_uid, nobody->pw_gid);
  Process first = Process::start(as_nobody);
  ASSERT_TRUE(wait_for_log([](const Log& l) { return !l.firsts.empty(); }));
  {
    Client c(socket_path());
    ASSERT_TRUE(c.connected());
    c.send_all(Client::frame(1543, 3, std::string("d\0a", 3)));
    EXPECT_EQ(c.answer(), "closed");
  }
  Process second = Process::start(probe({"from-root"}));
  EXPECT_EQ(second.wait_for(20s), std::optional<int>(0));
  EXPECT_TRUE(read_log().messages.empty());
}

#endif

}  // namespace

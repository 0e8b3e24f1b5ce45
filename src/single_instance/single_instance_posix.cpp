// The single-instance guard on POSIX systems (Linux).
//
// One instance per graphical session: the names carry the key of the display
// the window would show on (session_key.h), so launches on two displays get
// a window each.
// Lock: flock() on "<folder>/<identifier>-sim-<display>". The kernel drops
// the lock with the process, so a killed first instance never blocks the
// next start.
// Channel: the Unix-domain stream socket "<folder>/<identifier>-sic-<display>",
// mode 0600, served from the shell's event loop through one epoll set. The
// first instance accepts only peers of its own user.
// Folder: $XDG_RUNTIME_DIR, else (or when the lock cannot be had there) a
// folder of the user's own in the user's cache folder, which no other user
// can create. When neither can hold the lock, the program does not start.
//
// Wire format of one launch message, sent once per connection:
//   tag     4 bytes, little-endian (1543 or 1544, or 1542 for the older format)
//   length  4 bytes, little-endian; at most max_payload
//   payload length bytes
// answered, once the handler has run, by one byte, after which the first
// instance closes the connection: ack_activation for a message of tag 1544,
// ack_byte for any other. A first instance from before tag 1544 answers it
// with ack_byte without calling its handler; the second launch then sends
// the message again with tag 1543, without its activation.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

#include "config/base_folder.h"
#include "single_instance/launch_message.h"
#include "single_instance/session_key.h"
#include "single_instance/single_instance.h"

namespace kelbrano {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t header_size = 8;
constexpr uint32_t max_payload = 1u << 20;  // 1 MiB
constexpr char ack_byte = 1;
constexpr char ack_activation = 2;
constexpr int looks = 40;
constexpr auto look_interval = std::chrono::milliseconds(25);
constexpr auto send_limit = std::chrono::milliseconds(10000);
// Bounds on what peers may hold of the first instance. A second launch
// writes its whole message as it connects and is answered at once, so it
// needs no slot; a slot is held only by a peer that has not sent all yet,
// for connection_limit at most, and a new peer takes the oldest one's slot
// when all are taken.
constexpr size_t max_connections = 32;
constexpr auto connection_limit = std::chrono::seconds(5);
// The channel never takes one of the last descriptors below the process's
// limit: they stay for the window-state save, the engine and the window
// system.
constexpr rlim_t reserved_descriptors = 64;
// After the process ran out of descriptors, the listener rests this long.
constexpr auto accept_pause = std::chrono::milliseconds(250);
constexpr int accepts_per_wake = 16;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string errno_text() { return std::strerror(errno); }

// Creates the folder and its missing parents, each new one with mode 0700.
bool make_folders(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The places for the lock and the socket, in the order they are tried:
// $XDG_RUNTIME_DIR (when absolute), then "<cache>/<identifier>/single-instance",
// used only if it is a real folder of this user that no one else may write
// to. No other user can create anything there.
struct Folders {
  std::vector<std::string> usable;
  std::string why_not;  // when none is usable
};

Folders lock_folders(const std::string& identifier) {
  Folders folders;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') folders.usable.emplace_back(xdg);
  const std::string cache = config::xdg_base_folder("XDG_CACHE_HOME", ".cache").string();
  if (cache.empty()) {
    folders.why_not = "no runtime folder and no home folder";
    return folders;
  }
  const std::string own = cache + "/" + identifier + "/single-instance";
  if (!make_folders(own)) {
    folders.why_not = own + ": " + errno_text();
    return folders;
  }
  struct stat st {};
  if (::lstat(own.c_str(), &st) != 0) {
    folders.why_not = own + ": " + errno_text();
  } else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    folders.why_not = own + ": not a folder of this user's own";
  } else {
    folders.usable.push_back(own);
  }
  return folders;
}

// The address of the socket "name" in the folder. A path too long for
// sun_path is reached through the folder's descriptor instead
// ("/proc/self/fd/<n>/<name>"), which the address then keeps open.
struct SocketAddress {
  sockaddr_un address{};
  Fd folder;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
  static constexpr socklen_t size() { return sizeof(sockaddr_un); }
};

std::optional<SocketAddress> socket_address(const std::string& folder, const std::string& name) {
  SocketAddress a;
  a.address.sun_family = AF_UNIX;
  std::string path = folder + "/" + name;
  if (path.size() >= sizeof(a.address.sun_path)) {
    a.folder = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!a.folder) return std::nullopt;
    path = "/proc/self/fd/" + std::to_string(a.folder.get()) + "/" + name;
    if (path.size() >= sizeof(a.address.sun_path)) return std::nullopt;
  }
  std::memcpy(a.address.sun_path, path.data(), path.size());
  return a;
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

uint32_t get_u32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// This process's command line: argv[0] first.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string own_directory() {
  std::string buffer(4096, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.c_str();
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// The launch's activation, from the variables the desktop sets for it.
shell::Activation own_activation() {
  shell::Activation activation;
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) activation.startup_id = id;
  if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN")) activation.activation_token = token;
  return activation;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Writes the whole message and waits for the answer, all before the
// deadline. The answer's byte, if one came.
std::optional<char> deliver(int fd, const std::string& message, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int left = remaining_ms(deadline);
      if (left == 0 || ::poll(&p, 1, left) == 0) return std::nullopt;
      continue;
    }
    return std::nullopt;
  }
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int left = remaining_ms(deadline);
    if (left == 0) return std::nullopt;
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char answer = 0;
    ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 1) return answer;
    return std::nullopt;
  }
}

Fd connect_to(const SocketAddress& address) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd && ::connect(fd.get(), address.get(), address.size()) == 0) return fd;
  return {};
}

std::string framed(uint64_t tag, const std::string& payload) {
  std::string message;
  message.reserve(header_size + payload.size());
  put_u32(message, uint32_t(tag));
  put_u32(message, uint32_t(payload.size()));
  message += payload;
  return message;
}

void send_launch_message(const std::string& folder, const std::string& socket_name) {
  auto address = socket_address(folder, socket_name);
  if (!address) return;
  Fd connection;
  for (int look = 0; look < looks && !connection; ++look) {
    if (look > 0) std::this_thread::sleep_for(look_interval);
    connection = connect_to(*address);
  }
  if (!connection) return;
  const auto deadline = Clock::now() + send_limit;
  const std::string payload = single_instance::build_launch_payload(own_directory(), own_arguments());
  const shell::Activation activation = own_activation();
  if (!single_instance::valid_activation_value(activation.startup_id) &&
      !single_instance::valid_activation_value(activation.activation_token)) {
    (void)deliver(connection.get(), framed(single_instance::launch_tag, payload), deadline);
    return;
  }
  auto answer = deliver(
      connection.get(),
      framed(single_instance::activation_launch_tag, single_instance::build_activation_payload(activation, payload)),
      deadline);
  if (answer != ack_byte) return;
  // A first instance that does not know the activation: without it, then.
  connection = connect_to(*address);
  if (connection) (void)deliver(connection.get(), framed(single_instance::launch_tag, payload), deadline);
}

// One accepted connection that has not sent its whole message yet.
struct Connection {
  Fd fd;
  uint64_t id = 0;
  std::string buffer;
  Clock::time_point deadline;
};

// epoll data of the listener and the timer; connections count from first_connection_id.
constexpr uint64_t listener_id = 0;
constexpr uint64_t timer_id = 1;
constexpr uint64_t first_connection_id = 2;

// The first instance's channel: the listener, a timer for the time limits
// and the connections in progress, all in one epoll set that the shell's
// event loop watches. After close() the watch answers false at its next
// call, which ends it.
struct Server {
  shell::App* app = nullptr;
  const SecondLaunchHandler* handler = nullptr;
  Fd listener;
  Fd poller;
  Fd timer;
  std::string socket_path;
  std::vector<std::unique_ptr<Connection>> connections;  // oldest first
  uint64_t next_id = first_connection_id;
  int descriptor_ceiling = 0;
  std::optional<Clock::time_point> resume_accepting;
  bool open = false;

  bool start() {
    poller = Fd(::epoll_create1(EPOLL_CLOEXEC));
    timer = Fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!poller || !timer) return false;
    rlimit limit{};
    descriptor_ceiling = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      descriptor_ceiling = int(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    else if (limit.rlim_cur == RLIM_INFINITY)
      descriptor_ceiling = 1 << 20;
    descriptor_ceiling = std::max(0, descriptor_ceiling - int(reserved_descriptors));
    return watch(listener.get(), listener_id, EPOLLIN) && watch(timer.get(), timer_id, EPOLLIN);
  }

  bool watch(int fd, uint64_t id, uint32_t events, int op = EPOLL_CTL_ADD) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = id;
    return ::epoll_ctl(poller.get(), op, fd, &e) == 0;
  }

  void close() {
    if (!open) return;
    open = false;
    connections.clear();
    ::unlink(socket_path.c_str());
    listener.reset();
    timer.reset();
    poller.reset();
  }

  bool on_ready() {
    if (!open) return false;
    epoll_event events[64];
    int n = ::epoll_wait(poller.get(), events, 64, 0);
    for (int i = 0; i < n && open; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == listener_id) {
        accept_peers();
      } else if (id == timer_id) {
        uint64_t expirations = 0;
        (void)!::read(timer.get(), &expirations, sizeof expirations);
      } else {
        auto it = std::find_if(connections.begin(), connections.end(), [&](const auto& c) { return c->id == id; });
        if (it != connections.end() && !read_from(**it)) connections.erase(it);
      }
    }
    if (!open) return false;
    expire();
    arm_timer();
    return true;
  }

  void accept_peers() {
    for (int i = 0; i < accepts_per_wake; ++i) {
      // A new peer takes the oldest one's slot, before it is accepted, so
      // that never more than max_connections are open.
      if (connections.size() >= max_connections) {
        pollfd waiting{listener.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 0) != 1) return;
        connections.erase(connections.begin());
      }
      Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: rest rather than wake again at once.
          watch(listener.get(), listener_id, 0, EPOLL_CTL_MOD);
          resume_accepting = Clock::now() + accept_pause;
        }
        return;
      }
      if (fd.get() >= descriptor_ceiling) continue;  // closed: those are kept for the rest of the program
      ucred peer{};
      socklen_t length = sizeof(peer);
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid())
        continue;  // closed: not of this user
      auto c = std::make_unique<Connection>();
      c->fd = std::move(fd);
      c->id = next_id++;
      c->deadline = Clock::now() + connection_limit;
      // A second launch has written its message by now: answered at once.
      if (!read_from(*c) || !open) continue;
      if (!watch(c->fd.get(), c->id, EPOLLIN | EPOLLRDHUP)) continue;
      connections.push_back(std::move(c));
    }
  }

  // Ends the connections whose time is up and lets the listener accept again.
  void expire() {
    const auto now = Clock::now();
    std::erase_if(connections, [&](const auto& c) { return c->deadline <= now; });
    if (resume_accepting && *resume_accepting <= now) {
      resume_accepting.reset();
      watch(listener.get(), listener_id, EPOLLIN, EPOLL_CTL_MOD);
    }
  }

  // Sets the timer to the next time limit (the oldest connection's) or the
  // end of the listener's rest, whichever comes first; off when neither.
  void arm_timer() {
    std::optional<Clock::time_point> next = resume_accepting;
    if (!connections.empty() && (!next || connections.front()->deadline < *next))
      next = connections.front()->deadline;
    itimerspec wake{};
    if (next) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now()).count();
      if (left < 1000000) left = 1000000;  // a little ahead: zero would disarm it
      wake.it_value.tv_sec = time_t(left / 1000000000);
      wake.it_value.tv_nsec = long(left % 1000000000);
    }
    ::timerfd_settime(timer.get(), 0, &wake, nullptr);
  }

  // Reads what the peer has sent; once the message is whole, runs the
  // handler and answers. True while the connection waits for more.
  bool read_from(Connection& c) {
    for (;;) {
      size_t want = header_size - std::min(c.buffer.size(), header_size);
      if (want == 0) {
        const uint32_t length = get_u32(c.buffer.data() + 4);
        if (length > max_payload) return false;
        want = header_size + length - c.buffer.size();
      }
      if (want == 0) break;
      const size_t had = c.buffer.size();
      c.buffer.resize(had + want);
      ssize_t n = ::recv(c.fd.get(), c.buffer.data() + had, want, 0);
      c.buffer.resize(had + (n > 0 ? size_t(n) : 0));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
    }
    const uint32_t tag = get_u32(c.buffer.data());
    const char* payload = c.buffer.data() + header_size;
    const size_t length = c.buffer.size() - header_size;
    auto message = tag == single_instance::activation_launch_tag
                       ? single_instance::read_activation_launch_message(payload, length)
                       : single_instance::read_launch_message(tag, payload, length);
    c.buffer = {};
    if (message) {
      (*handler)(*app, std::move(message->args), std::move(message->cwd), std::move(message->activation));
    }
    // The handler may have ended the channel (the process is ending).
    if (!open) return false;
    const char answer = message && tag == single_instance::activation_launch_tag ? ack_activation : ack_byte;
    ::send(c.fd.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return false;
  }
};

// Binds the socket in place of any left by an instance that is gone.
Fd open_listener(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  auto address = socket_address(folder, name);
  if (!address) return {};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  ::unlink(path.c_str());
  if (::bind(fd.get(), address->get(), address->size()) != 0) return {};
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
    ::unlink(path.c_str());
    return {};
  }
  return fd;
}

}  // namespace

struct SingleInstance::State {
  Fd lock;
  std::shared_ptr<Server> server;
};

SingleInstance::SingleInstance(std::string identifier, SecondLaunchHandler handler)
    : identifier_(std::move(identifier)), handler_(std::move(handler)) {}

SingleInstance::~SingleInstance() { cleanup(); }

shell::Status SingleInstance::initialize(shell::App& app) {
  cleanup();
  state_ = std::make_unique<State>();
  const std::string key = single_instance::session_key(single_instance::display_environment());
  const std::string lock_name = identifier_ + "-sim-" + key;
  const std::string socket_name = identifier_ + "-sic-" + key;

  // The first folder where the lock can be taken, or is held by the first
  // instance, decides.
  Folders folders = lock_folders(identifier_);
  std::string why = folders.why_not;
  std::string folder;
  for (const auto& candidate : folders.usable) {
    const std::string lock_path = candidate + "/" + lock_name;
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!lock) {
      why = lock_path + ": " + errno_text();
      continue;
    }
    int r;
    do {
      r = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno == EWOULDBLOCK) {
      lock.reset();
      send_launch_message(candidate, socket_name);
      app.exit_process(0);
    }
    if (r != 0) {
      why = lock_path + ": " + errno_text();
      continue;
    }
    state_->lock = std::move(lock);
    folder = candidate;
    break;
  }
  // Never two instances unawares: without a lock, no start.
  if (!state_->lock) return shell::Status::failure("the single-instance lock cannot be taken: " + why);

  Fd listener = open_listener(folder, socket_name);
  if (!listener) return shell::Status::success();  // later launches find the lock and end
  auto server = std::make_shared<Server>();
  server->app = &app;
  server->handler = &handler_;
  server->socket_path = folder + "/" + socket_name;
  server->listener = std::move(listener);
  server->open = true;
  if (!server->start()) {
    server->close();
    return shell::Status::success();
  }
  std::weak_ptr<Server> weak = server;
  auto watched = app.watch_readable(server->poller.get(), [weak] {
    auto s = weak.lock();
    return s && s->on_ready();
  });
  if (!watched) {
    server->close();
    return shell::Status::success();
  }
  state_->server = std::move(server);
  return shell::Status::success();
}

void SingleInstance::cleanup() {
  if (!state_) return;
  // The socket goes before the lock: once the lock is free, a new first
  // instance may bind its own socket at the same path.
  if (state_->server) state_->server->close();
  state_->server.reset();
  state_->lock.reset();
  state_.reset();
}

}  // namespace kelbrano

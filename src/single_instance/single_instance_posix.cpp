// The single-instance guard on POSIX systems (Linux).
//
// Lock: flock() on "<runtime>/<identifier>-sim". The kernel drops the lock
// with the process, so a killed first instance never blocks the next start.
// Channel: the Unix-domain stream socket "<runtime>/<identifier>-sic", mode
// 0600, served from the shell's event loop. The first instance accepts only
// peers of its own user.
//
// Wire format of one launch message, sent once per connection:
//   tag     4 bytes, little-endian (1543, or 1542 for the older format)
//   length  4 bytes, little-endian; at most max_payload
//   payload length bytes
// answered, once the handler has run, by one byte (ack_byte), after which the
// first instance closes the connection.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "single_instance/launch_message.h"
#include "single_instance/single_instance.h"

namespace kelbrano {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t header_size = 8;
constexpr uint32_t max_payload = 1u << 20;  // 1 MiB
constexpr char ack_byte = 1;
constexpr int looks = 40;
constexpr auto look_interval = std::chrono::milliseconds(25);
constexpr auto send_limit = std::chrono::milliseconds(10000);
// Bounds on what one peer may hold of the first instance.
constexpr size_t read_chunk = 64 * 1024;
constexpr size_t max_connections = 64;
constexpr auto connection_limit = std::chrono::seconds(30);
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

// The folder for the lock and the socket: $XDG_RUNTIME_DIR, or else a folder
// of the user's own below /tmp, created with mode 0700 and used only if it is
// a real folder owned by the user that no one else may enter.
std::optional<std::string> runtime_folder(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  std::string folder = "/tmp/" + identifier + "-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::nullopt;
  return folder;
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

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Writes the whole message and waits for the answer, all within the time
// limit. The result does not matter to the caller.
void deliver(int fd, const std::string& message) {
  const auto deadline = Clock::now() + send_limit;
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
      if (left == 0 || ::poll(&p, 1, left) == 0) return;
      continue;
    }
    return;
  }
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int left = remaining_ms(deadline);
    if (left == 0) return;
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    char answer = 0;
    ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return;
  }
}

void send_launch_message(const std::string& folder, const std::string& socket_name) {
  auto address = socket_address(folder, socket_name);
  if (!address) return;
  Fd connection;
  for (int look = 0; look < looks; ++look) {
    if (look > 0) std::this_thread::sleep_for(look_interval);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return;
    if (::connect(fd.get(), address->get(), address->size()) == 0) {
      connection = std::move(fd);
      break;
    }
  }
  if (!connection) return;
  std::string payload = single_instance::build_launch_payload(own_directory(), own_arguments());
  std::string message;
  message.reserve(header_size + payload.size());
  put_u32(message, uint32_t(single_instance::launch_tag));
  put_u32(message, uint32_t(payload.size()));
  message += payload;
  deliver(connection.get(), message);
}

// One accepted connection: its bytes so far, until the message is whole.
struct Connection {
  Fd fd;
  std::string buffer;
  Clock::time_point opened;
  bool done = false;
};

// The first instance's channel. Watched callbacks hold it; after close()
// each of them answers false at its next call, which ends its watch.
struct Server {
  shell::App* app = nullptr;
  const SecondLaunchHandler* handler = nullptr;
  Fd listener;
  std::string socket_path;
  std::vector<std::shared_ptr<Connection>> connections;
  bool open = false;

  void close() {
    if (!open) return;
    open = false;
    for (auto& c : connections) c->fd.reset();
    connections.clear();
    ::unlink(socket_path.c_str());
    listener.reset();
  }

  // Asks a connection to end: its socket turns readable with end-of-file,
  // and its own callback closes it and ends its watch.
  static void end_connection(Connection& c) { ::shutdown(c.fd.get(), SHUT_RDWR); }

  bool on_listener_ready(const std::shared_ptr<Server>& self) {
    if (!open) return false;
    for (int i = 0; i < accepts_per_wake; ++i) {
      Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) break;
      ucred peer{};
      socklen_t length = sizeof(peer);
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
          peer.uid != ::geteuid())
        continue;  // closed: not of this user
      evict_stale();
      auto c = std::make_shared<Connection>();
      c->fd = std::move(fd);
      c->opened = Clock::now();
      const int cfd = c->fd.get();
      std::weak_ptr<Server> weak = self;
      auto watched = app->watch_readable(cfd, [weak, c] {
        auto server = weak.lock();
        return server && server->on_connection_ready(*c);
      });
      if (!watched) continue;
      connections.push_back(std::move(c));
    }
    return true;
  }

  // Keeps stalled peers from holding sockets without end.
  void evict_stale() {
    const auto now = Clock::now();
    for (auto& c : connections)
      if (!c->done && now - c->opened > connection_limit) end_connection(*c);
    if (connections.size() >= max_connections) end_connection(*connections.front());
  }

  void drop(Connection& c) {
    c.done = true;
    c.fd.reset();
    std::erase_if(connections, [&](const auto& p) { return p.get() == &c; });
  }

  // Reads what the peer has sent, at most read_chunk bytes a call; once the
  // message is whole, runs the handler, answers and closes.
  bool on_connection_ready(Connection& c) {
    if (!open || c.done) return false;
    size_t want = header_size - std::min(c.buffer.size(), header_size);
    if (want == 0) want = header_size + get_u32(c.buffer.data() + 4) - c.buffer.size();
    want = std::min(want, read_chunk);
    const size_t had = c.buffer.size();
    c.buffer.resize(had + want);
    ssize_t n = ::recv(c.fd.get(), c.buffer.data() + had, want, 0);
    c.buffer.resize(had + (n > 0 ? size_t(n) : 0));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) {
      drop(c);
      return false;
    }
    if (c.buffer.size() < header_size) return true;
    const uint32_t tag = get_u32(c.buffer.data());
    const uint32_t length = get_u32(c.buffer.data() + 4);
    if (length > max_payload) {
      drop(c);
      return false;
    }
    if (c.buffer.size() < header_size + length) return true;

    auto message = single_instance::read_launch_message(tag, c.buffer.data() + header_size, length);
    c.buffer = {};
    if (message) (*handler)(*app, std::move(message->args), std::move(message->cwd));
    if (open && !c.done) ::send(c.fd.get(), &ack_byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    drop(c);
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
  auto folder = runtime_folder(identifier_);
  if (!folder) return shell::Status::success();  // no lock to be had: first instance
  const std::string lock_path = *folder + "/" + identifier_ + "-sim";
  const std::string socket_name = identifier_ + "-sic";

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return shell::Status::success();
  int r;
  do {
    r = ::flock(lock.get(), LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno == EWOULDBLOCK) {
    lock.reset();
    send_launch_message(*folder, socket_name);
    app.exit_process(0);
  }
  if (r != 0) return shell::Status::success();  // lock failed: first instance all the same
  state_->lock = std::move(lock);

  Fd listener = open_listener(*folder, socket_name);
  if (!listener) return shell::Status::success();
  auto server = std::make_shared<Server>();
  server->app = &app;
  server->handler = &handler_;
  server->socket_path = *folder + "/" + socket_name;
  server->listener = std::move(listener);
  server->open = true;
  std::weak_ptr<Server> weak = server;
  auto watched = app.watch_readable(server->listener.get(), [weak] {
    auto s = weak.lock();
    return s && s->on_listener_ready(s);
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

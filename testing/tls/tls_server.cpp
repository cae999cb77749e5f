#include "testing/tls/tls_server.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <csignal>

namespace tarmel::testing::tls {

namespace {

// cpp-httplib parses multipart bodies itself and keeps only the fields, in name order;
// tests need the bytes as sent, so the type is moved aside until the body is read.
constexpr const char* kAsideType = "X-Loopback-Content-Type";

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TlsServer::TlsServer(const Leaf& leaf) : server_(leaf.cert.get(), leaf.key.get()), hosts_(leaf.hosts) {
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // A client's kept-alive connection must not hold up stop() for long.
  server_.set_keep_alive_timeout(1);
  // A reply's head and body go out in separate writes; without this the body waits
  // for a delayed ACK (about 40 ms per request).
  server_.set_tcp_nodelay(true);
  server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& r = const_cast<httplib::Request&>(req);
    auto it = r.headers.find("Content-Type");
    if (it != r.headers.end() && starts_with(it->second, "multipart/form-data")) {
      std::string type = it->second;
      r.headers.erase(it);
      r.headers.emplace(kAsideType, type);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

TlsServer::~TlsServer() { stop(); }

TlsServer::Handler TlsServer::counted(Handler h) {
  return [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
    auto& r = const_cast<httplib::Request&>(req);
    auto aside = r.headers.find(kAsideType);
    if (aside != r.headers.end()) {
      std::string type = aside->second;
      r.headers.erase(aside);
      r.headers.emplace("Content-Type", type);
    }
    {
      std::lock_guard lock(mutex_);
      std::string path = req.target.substr(0, req.target.find('?'));
      seen_.push_back(SeenRequest{req.method, path, req.target, req.headers, req.body});
      ++in_flight_;
      if (in_flight_ > max_in_flight_) max_in_flight_ = in_flight_;
    }
    changed_.notify_all();
    h(req, res);
    {
      std::lock_guard lock(mutex_);
      --in_flight_;
    }
    changed_.notify_all();
  };
}

TlsServer& TlsServer::get(const std::string& p, Handler h) {
  server_.Get(p, counted(std::move(h)));
  return *this;
}
TlsServer& TlsServer::post(const std::string& p, Handler h) {
  server_.Post(p, counted(std::move(h)));
  return *this;
}
TlsServer& TlsServer::put(const std::string& p, Handler h) {
  server_.Put(p, counted(std::move(h)));
  return *this;
}
TlsServer& TlsServer::patch(const std::string& p, Handler h) {
  server_.Patch(p, counted(std::move(h)));
  return *this;
}
TlsServer& TlsServer::del(const std::string& p, Handler h) {
  server_.Delete(p, counted(std::move(h)));
  return *this;
}

json::Result<void, std::string> TlsServer::start() {
  if (running_) return {};
  // A client that goes away mid-reply must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  if (!server_.is_valid()) return std::string("the TLS server could not be set up");
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return std::string("the TLS server could not bind to 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  running_ = true;
  // cpp-httplib's stop() does nothing until the listening thread runs, which would leave
  // that thread in accept() for good: wait for it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::string("the TLS server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

void TlsServer::stop() {
  release();
  if (!running_) return;
  server_.stop();
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

std::vector<SeenRequest> TlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t TlsServer::request_count() const {
  std::lock_guard lock(mutex_);
  return seen_.size();
}

int TlsServer::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

int TlsServer::max_in_flight() const {
  std::lock_guard lock(mutex_);
  return max_in_flight_;
}

bool TlsServer::wait_for_in_flight(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return in_flight_ >= n; });
}

bool TlsServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
}

void TlsServer::hold() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return released_; });
}

void TlsServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void TlsServer::drop_connection(const httplib::Request& req) {
  if (!req.ssl) return;
  int fd = SSL_get_fd(req.ssl);
  if (fd < 0) return;
  linger l{1, 0};  // reset, not an orderly close
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tarmel::testing::tls

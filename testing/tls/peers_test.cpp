// The loopback peers themselves: certificates of the test CA, the CONNECT proxy over
// raw sockets, the multipart reader, and the loopback_peers program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/tls/connect_proxy.hpp"
#include "testing/tls/loopback_peers.hpp"
#include "testing/tls/multipart.hpp"
#include "testing/tls/test_ca.hpp"

namespace tarmel::testing::tls {
namespace {

// The path is empty if mkdtemp failed, and tests assert on that. The destructor removes the tree
// and ignores errors.
struct TempDir {
  TempDir() {
    std::string error;
    path = make_temp_dir("tarmel-tls-test-", &error);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// Reads the first PEM certificate in the file. It returns null when the file cannot be opened or
// holds no certificate.
X509Ptr read_cert(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return nullptr;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return X509Ptr(x);
}

// 1 when `leaf` chains to `ca` for TLS server use, else the verification error.
int verify(X509* ca, X509* leaf) {
  // The store holds only `ca` as its trust anchor, so a leaf verifies only if it chains to that
  // CA.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  // Errors are returned negated so that no failure can equal 1. For example, verification error 20
  // becomes -20.
  int rc = X509_verify_cert(ctx) == 1 ? 1 : -X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return rc;
}

TEST(TestCa, IssuesCertificatesForTheNamesAsked) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  auto ca = TestCa::create(dir.path);
  ASSERT_TRUE(ca.ok()) << ca.error();
  auto leaf = ca->issue({"api.example.com", "upload.example.com", "127.0.0.1"}, "server");
  ASSERT_TRUE(leaf.ok()) << leaf.error();

  auto ca_cert = read_cert(ca->ca_file());
  auto leaf_cert = read_cert(leaf->cert_file);
  ASSERT_TRUE(ca_cert && leaf_cert);
  EXPECT_EQ(verify(ca_cert.get(), leaf_cert.get()), 1);
  // Host matching ignores case, so "UPLOAD.example.com" matches the SAN entry upload.example.com.
  for (const char* host : {"api.example.com", "UPLOAD.example.com"}) {
    EXPECT_EQ(X509_check_host(leaf_cert.get(), host, 0, 0, nullptr), 1) << host;
  }
  EXPECT_EQ(X509_check_ip_asc(leaf_cert.get(), "127.0.0.1", 0), 1);
  EXPECT_NE(X509_check_host(leaf_cert.get(), "other.example.com", 0, 0, nullptr), 1);

  struct stat st {};
  ASSERT_EQ(::stat(leaf->key_file.c_str(), &st), 0);
  // The private key file must be readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another CA's certificates do not chain to this one.
  TempDir other_dir;
  auto other = TestCa::create(other_dir.path);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(verify(other->cert(), leaf_cert.get()), 1);

  // An empty host list is refused. The comma would add a second SAN entry to the extension text,
  // and plain_name rejects it.
  EXPECT_FALSE(ca->issue({}, "none").ok());
  EXPECT_FALSE(ca->issue({"a.example.com,DNS:evil.example.com"}, "bad").ok());
}

// A plain TCP server that answers each read with "echo:" and what it read.
class EchoServer {
 public:
  // The server binds port 0 on loopback so the kernel picks a free port, which getsockname then
  // reads back. It serves one connection only.
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Each recv is answered on its own. A message that arrives split over two reads would come
    // back with two "echo:" prefixes.
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[256];
      ssize_t n;
      while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) {
        std::string reply = "echo:" + std::string(buf, static_cast<size_t>(n));
        ::send(c, reply.data(), reply.size(), 0);
      }
      ::close(c);
    });
  }
  // Shutting down the listening socket lets a thread still blocked in accept return, so join does
  // not wait for a client that never came.
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Returns a connected socket, or -1 after closing it if connect fails.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `want` bytes arrived, the peer closed, or half a minute passed.
std::string read_some(int fd, std::size_t want) {
  // The 100 ms poll timeout makes the loop re-check the deadline even when nothing arrives.
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // If the peer closes or recv fails, the function returns whatever was read so far.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Each call uses a fresh connection and closes it after reading. "no connection" can never equal a
// proxy reply.
std::string exchange(int proxy_port, const std::string& request, std::size_t want) {
  int fd = connect_to(proxy_port);
  if (fd < 0) return "no connection";
  ::send(fd, request.data(), request.size(), 0);
  std::string reply = read_some(fd, want);
  ::close(fd);
  return reply;
}

const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

TEST(ConnectProxy, TunnelsRoutedHostsAndRefusesTheRest) {
  EchoServer echo;
  ConnectProxy proxy;
  proxy.route("echo.example.com", echo.port());
  ASSERT_TRUE(proxy.start().ok());

  // Bytes sent right behind the request head belong to the tunnel.
  EXPECT_EQ(exchange(proxy.port(), "CONNECT Echo.Example.COM:443 HTTP/1.1\r\nHost: x\r\n\r\nping",
                     kEstablished.size() + 9),
            kEstablished + "echo:ping");
  // A host with no route gets a complete 403 with no body, and the connection is closed.
  EXPECT_EQ(exchange(proxy.port(), "CONNECT nope.example.com:443 HTTP/1.1\r\n\r\n", 1000),
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // Routes are keyed by host and port. echo.example.com is routed only on 443, so 8443 is refused.
  EXPECT_EQ(exchange(proxy.port(), "CONNECT echo.example.com:8443 HTTP/1.1\r\n\r\n", 1000).substr(0, 12),
            "HTTP/1.1 403");
  // A request other than CONNECT gets 405 and is not recorded, which is why asked() below lists
  // three entries.
  EXPECT_EQ(exchange(proxy.port(), "GET http://echo.example.com/ HTTP/1.1\r\n\r\n", 1000).substr(0, 12),
            "HTTP/1.1 405");
  // The entries are lowercased: the mixed-case "Echo.Example.COM" request appears as
  // "echo.example.com:443".
  EXPECT_EQ(proxy.asked(), (std::vector<std::string>{"echo.example.com:443", "nope.example.com:443",
                                                     "echo.example.com:8443"}));
}

TEST(ConnectProxy, StopEndsOpenTunnels) {
  EchoServer echo;
  // The proxy is held by a unique_ptr so the test can destroy it while the tunnel is still open.
  auto proxy = std::make_unique<ConnectProxy>();
  proxy->route("echo.example.com", echo.port());
  ASSERT_TRUE(proxy->start().ok());
  int fd = connect_to(proxy->port());
  std::string head = "CONNECT echo.example.com:443 HTTP/1.1\r\n\r\n";
  ::send(fd, head.data(), head.size(), 0);
  EXPECT_EQ(read_some(fd, kEstablished.size()), kEstablished);
  proxy.reset();  // must not wait for the client to hang up
  // read_some returns an empty string once the proxy has closed its end of the tunnel.
  EXPECT_EQ(read_some(fd, 1), "");
  ::close(fd);
}

TEST(Multipart, ReadsPartsInOrderWithTheirHeadersAsWritten) {
  // The second part's data holds CRLF and "--not-it". This checks that only the exact boundary
  // ends a part.
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nabc\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\\\"b\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\r\n--not-it\r\n--XyZ--\r\n";
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=XyZ"), "XyZ");
  // Here the boundary is quoted and followed by another parameter.
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=\"XyZ\"; x=1"), "XyZ");
  auto parts = parse_multipart(body, "XyZ");
  ASSERT_TRUE(parts.ok()) << parts.error();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].disposition, "form-data; name=\"token\"");
  EXPECT_EQ((*parts)[0].data, "abc");
  EXPECT_EQ((*parts)[1].disposition, "form-data; name=\"file\"; filename=\"a\\\"b\"");
  EXPECT_EQ((*parts)[1].content_type, "application/octet-stream");
  EXPECT_EQ((*parts)[1].data, "\r\n--not-it");

  // The three bodies are an empty one, a part with no closing delimiter, and a body starting with
  // a different boundary.
  for (const char* bad : {"", "--XyZ\r\nContent-Disposition: x\r\n\r\nno end", "--Other\r\n"}) {
    EXPECT_FALSE(parse_multipart(bad, "XyZ").ok()) << bad;
  }
}

// The program, over its pipes, as a node-based test would drive it.
class PeersProgram {
 public:
  // The in pipe carries test writes to the child's standard input, and the out pipe carries its
  // standard output back. If either pipe fails, pid_ stays -1.
  explicit PeersProgram(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // The child must close every original end. If it kept in[1] open, it would never see end of
      // input when the parent calls close_input.
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      std::string bin = std::string(TARMEL_BIN_DIR) + "/loopback_peers";
      std::vector<char*> argv{bin.data()};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~PeersProgram() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Returns one buffered line without its newline. It returns "(no line)" after five silent
  // seconds and "(closed)" on end of file.
  std::string line() {
    std::string l;
    while (true) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return "(no line)";
      char buf[256];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "(closed)";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // A short or failed write is ignored.
  void write(const std::string& s) { [[maybe_unused]] auto n = ::write(in_, s.data(), s.size()); }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Returns the exit code, or -1 if the child ended by a signal. waited_ stops the destructor from
  // killing an already reaped child.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool waited_ = false;
  std::string buffer_;
};

TEST(LoopbackPeersProgram, MakesCertificatesForTheHostsGiven) {
  TempDir dir;
  PeersProgram run({"certs", dir.path, "api.example.com", "oauth.example.com"});
  EXPECT_EQ(run.wait(), 0);
  auto ca = read_cert(dir.path + "/ca.pem");
  auto leaf = read_cert(dir.path + "/server.pem");
  ASSERT_TRUE(ca && leaf);
  EXPECT_EQ(verify(ca.get(), leaf.get()), 1);
  EXPECT_EQ(X509_check_host(leaf.get(), "oauth.example.com", 0, 0, nullptr), 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/server.key"));

  // Without any HOST the program prints its usage and exits with 2.
  PeersProgram usage({"certs", dir.path});
  EXPECT_EQ(usage.wait(), 2);
}

TEST(LoopbackPeersProgram, RunsTheProxyWithRoutesFromArgumentsAndInput) {
  EchoServer first, second;
  PeersProgram run({"proxy", "--route", "one.example.com=" + std::to_string(first.port())});
  // The program's first line, "port N", carries the port the proxy is listening on.
  std::string port_line = run.line();
  ASSERT_EQ(port_line.rfind("port ", 0), 0u) << port_line;
  int port = std::stoi(port_line.substr(5));

  // This route comes over standard input with an explicit port and is confirmed with a "routed"
  // line.
  run.write("route two.example.com:8443=" + std::to_string(second.port()) + "\n");
  EXPECT_EQ(run.line(), "routed two.example.com:8443");

  // The extra 7 bytes are the echoed reply "echo:hi".
  EXPECT_EQ(exchange(port, "CONNECT one.example.com:443 HTTP/1.1\r\n\r\nhi", kEstablished.size() + 7),
            kEstablished + "echo:hi");
  // The observer prints one line per CONNECT, so these lines appear in request order.
  EXPECT_EQ(run.line(), "asked one.example.com:443");
  EXPECT_EQ(exchange(port, "CONNECT two.example.com:8443 HTTP/1.1\r\n\r\nho", kEstablished.size() + 7),
            kEstablished + "echo:ho");
  EXPECT_EQ(run.line(), "asked two.example.com:8443");
  EXPECT_EQ(exchange(port, "CONNECT three.example.com:443 HTTP/1.1\r\n\r\n", 12).substr(0, 12), "HTTP/1.1 403");
  EXPECT_EQ(run.line(), "refused three.example.com:443");

  // Closing standard input ends the program's read loop, and it then exits with 0.
  run.close_input();
  EXPECT_EQ(run.wait(), 0);
}

}  // namespace
}  // namespace tarmel::testing::tls

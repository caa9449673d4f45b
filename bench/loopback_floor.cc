// The machine's own floor under every single-connection wire figure: a server that does no
// work at all. One blocking thread per connection reads a request head and writes a fixed
// answer, so a round trip is two loopback transfers and two thread wake-ups and nothing
// else. bench/wire_vs_dynalite.py drives it with the same client as the real servers.
//
//   loopback_floor        prints "listening on 127.0.0.1:PORT" and serves until killed
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\nhealthy";

// Answers every request head on the connection; the heads wrk sends carry no body.
void serve(int fd) {
  char buf[16384];
  size_t held = 0;
  for (;;) {
    ssize_t n = read(fd, buf + held, sizeof buf - held);
    if (n <= 0) break;
    held += static_cast<size_t>(n);
    std::string_view text(buf, held);
    size_t done = 0;
    for (size_t end; (end = text.find("\r\n\r\n", done)) != std::string_view::npos;) {
      done = end + 4;
      if (write(fd, kAnswer.data(), kAnswer.size()) != static_cast<ssize_t>(kAnswer.size())) {
        close(fd);
        return;
      }
    }
    std::memmove(buf, buf + done, held - done);
    held -= done;
    if (held == sizeof buf) break;  // a head this long is not a request of ours
  }
  close(fd);
}

}  // namespace

int main() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("loopback_floor");
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serve, fd).detach();
  }
}

// platform/http/client_gone.cpp: whether the client of a running request has gone. While a
// request runs its connection reads nothing (what the client sends meanwhile waits in the socket),
// so a peek that finds the end of the stream (or an error) means the client closed it.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/http/exchange.h"

int KDH1_ClientGone(KDH1_request_struct* request) {
  if (request == nullptr || request->exchange == nullptr || request->exchange->socket < 0) return 0;
  int fd = request->exchange->socket;
  struct pollfd socket = {fd, POLLIN, 0};
  if (poll(&socket, 1, 0) <= 0) return 0;
  if (socket.revents & (POLLERR | POLLHUP | POLLNVAL)) return 1;
  char byte;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ? 1 : 0;
}

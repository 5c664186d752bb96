#pragma once
// Datagrams to a local (Unix domain) socket that the own user owns, never blocking.
#include <cstddef>
#include <string>

namespace quor::os {

// Connects a datagram socket to the socket file at path, which must be a socket (not a link)
// that the effective user owns. Returns the descriptor, or -1.
int ConnectOwnDatagramSocket(const std::string& path);
// Sends one datagram without waiting; a full or vanished peer loses it. False when not sent.
bool SendDatagram(int fd, const void* data, std::size_t size);
void CloseSocket(int fd);

}  // namespace quor::os

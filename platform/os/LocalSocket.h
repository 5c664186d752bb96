#pragma once
// Datagrams to a local (Unix domain) socket that the own user owns.
#include <cstddef>
#include <string>

namespace quor::os {

// Connects a datagram socket to the socket file at path, which must be a socket (not a link)
// that the effective user owns. Returns the descriptor, or -1.
int ConnectOwnDatagramSocket(const std::string& path);
// Sends one datagram without waiting; a full or vanished peer loses it. False when not sent.
bool SendDatagram(int fd, const void* data, std::size_t size);
// What a send without waiting did: sent, the peer's queue is full, or there is no peer any more.
enum class TDatagramSend { Sent, Full, Gone };
TDatagramSend TrySendDatagram(int fd, const void* data, std::size_t size);
// Waits at most boundMs milliseconds for room in the peer's queue; true when there is room.
bool WaitDatagramRoom(int fd, int boundMs);
// Bytes (with their bookkeeping) of what fd sent that the peer has not taken yet: 0 once it has
// taken everything; -1 when the system does not tell.
long UnreadDatagramBytes(int fd);
// Sends one datagram, waiting while the peer's queue is full, at most boundMs milliseconds. False
// when not sent: the bound passed, or the peer is gone.
bool SendDatagramWaiting(int fd, const void* data, std::size_t size, int boundMs);
void CloseSocket(int fd);

}  // namespace quor::os

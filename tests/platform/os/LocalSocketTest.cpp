/*
 * Drives a datagram sender against a Unix socket peer in the same process, so the test decides
 * when the queue fills, drains and closes. The steps build on each other: sends run until Full,
 * reading brings the unread count back to zero, and closing the peer turns the next send into
 * Gone.
 */
#include "platform/os/LocalSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/TempDir.h"

namespace quor::os {
namespace {

// A peer that reads only when told: its queue fills, it takes a record, it goes away.
TEST(LocalSocket, SendsWithoutWaitingAndTellsWhatThePeerHasNotTakenYet) {
    test::TempDir dir{"localsocket"};
    const std::string path = (dir / "peer").string();
    int peer = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // The peer has to be bound first, since connecting needs an existing address.
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const int fd = ConnectOwnDatagramSocket(path);
    ASSERT_GE(fd, 0);

    char record[264] = {};
    EXPECT_EQ(UnreadDatagramBytes(fd), 0);
    // The cap fails the test instead of looping forever if Full never comes.
    int sent = 0;
    while (TrySendDatagram(fd, record, sizeof record) == TDatagramSend::Sent) ASSERT_LT(++sent, 100000);
    EXPECT_GT(sent, 0);
    EXPECT_GE(UnreadDatagramBytes(fd), static_cast<long>(sent * sizeof record));
    EXPECT_EQ(TrySendDatagram(fd, record, sizeof record), TDatagramSend::Full);
    EXPECT_FALSE(WaitDatagramRoom(fd, 10));

    char buf[300];
    // Taking one 264-byte record makes room while others stay unread.
    ASSERT_EQ(recv(peer, buf, sizeof buf, 0), 264);
    EXPECT_TRUE(WaitDatagramRoom(fd, 1000));
    EXPECT_GT(UnreadDatagramBytes(fd), 0);
    while (recv(peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    EXPECT_EQ(UnreadDatagramBytes(fd), 0);
    EXPECT_EQ(TrySendDatagram(fd, record, sizeof record), TDatagramSend::Sent);

    close(peer);
    EXPECT_EQ(TrySendDatagram(fd, record, sizeof record), TDatagramSend::Gone);
    CloseSocket(fd);
}

}  // namespace
}  // namespace quor::os

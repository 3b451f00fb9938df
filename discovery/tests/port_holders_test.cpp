// Who else holds a UDP port: the kernel's socket tables read as text, and the holders found on
// this computer.
#include "discovery/port_holders.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/net/unique_fd.h"

namespace discovery {
namespace {

// The IPv4 table's heading line; the first case shows that it yields no entry.
constexpr char kUdpHeading[] =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode ref pointer drops            \n";
// The IPv6 table's heading, with wider address columns; its rows carry the port and inode in the
// same field positions as IPv4 rows.
constexpr char kUdp6Heading[] =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n";

TEST(PortHoldersTest, UdpTablesReadAsPortAndInode) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<UdpSocketEntry> expected;
    };
    // The port is the hex after the local address's colon, and the inode is the tenth field. For
    // example, 0BB7 gives 2999, 0044 gives 68, and "40213" gives inode 40213. Rows sharing a port
    // are each kept, in table order. Rows are dropped for a non-hex port (ZZZZ), an inode that is
    // not a number, a port of 10000 hex (65536, over 16 bits), or too few fields.
    const Case cases[] = {
        {"the heading alone", kUdpHeading, {}},
        {"two sockets on port 2999 and one on 68",
         std::string(kUdpHeading) +
             "  371: 00000000:0BB7 00000000:0000 07 00000000:00000000 00:00000000 00000000     0"
             "        0 40213 2 0000000000000000 0         \n"
             "  371: 0264A8C6:0BB7 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000"
             "        0 40999 2 0000000000000000 0\n"
             "   12: 00000000:0044 00000000:0000 07 00000000:00000000 00:00000000 00000000     0"
             "        0 17 2 0000000000000000 0",
         {{2999, 40213}, {2999, 40999}, {68, 17}}},
        {"an IPv6 row",
         std::string(kUdp6Heading) +
             "  371: 00000000000000000000000000000000:0BB7 "
             "00000000000000000000000000000000:0000 07 00000000:00000000 "
             "00:00000000 00000000  1000        0 51234 2 0000000000000000 0\n",
         {{2999, 51234}}},
        {"rows that do not read are skipped",
         std::string(kUdpHeading) +
             "  1: 00000000:ZZZZ 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 5 2\n"
             "  2: 00000000:0BB7 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 x 2\n"
             "  3: 00000000:10000 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 6 2\n"
             "  4: 00000000:0BB7 00000000:0000 07\n"
             "  5: 00000000:0BB7 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 7 2\n",
         {{2999, 7}}},
        {"carriage returns and blank lines",
         "\r\n\n  9: 00000000:0BB7 00000000:0000 07 0:0 0:0 0 0 0 8 2\r\n",
         {{2999, 8}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseUdpTable(c.text), c.expected) << c.what;
    }
}

// Only the exact form socket:[digits] gives a number; an empty or unclosed bracket, another link
// kind, a path or a stray letter gives 0, which stands for "not a socket".
TEST(PortHoldersTest, SocketLinksNameTheirInode) {
    const std::pair<const char*, uint64_t> cases[] = {
        {"socket:[40213]", 40213},   {"socket:[]", 0}, {"socket:[12", 0},
        {"pipe:[40213]", 0},         {"/dev/null", 0}, {"socket:[4x]", 0},
        {"anon_inode:[eventfd]", 0},
    };
    for (const auto& [link, inode] : cases) {
        EXPECT_EQ(SocketInodeOfLink(link), inode) << link;
    }
}

// PortUse is built as {holders, unnamed}. An empty use gives an empty text. Named holders are
// listed as "name (pid N)", the last after ", and", followed by the count the system does not
// name. With no names at all, the text says only that the port is held.
TEST(PortHoldersTest, TheTextNamesWhatTheSystemTells) {
    EXPECT_EQ(PortUseText(2999, {}), "");
    EXPECT_EQ(PortUseText(2999, {{{4321, "halvorin"}}, 0}),
              "Answers may have gone to another program on this computer that holds port 2999: "
              "halvorin (pid 4321).");
    EXPECT_EQ(PortUseText(2999, {{{4321, "halvorin"}, {99, "nc"}}, 1}),
              "Answers may have gone to another program on this computer that holds port 2999: "
              "halvorin (pid 4321), nc (pid 99), and one more the system does not name.");
    EXPECT_EQ(PortUseText(2999, {{}, 2}),
              "Answers may have gone to another program on this computer that holds port 2999 "
              "(the system does not say which).");
}

// A holder seen during a wait is still named at its end, also when it let the port go since.
TEST(PortHoldersTest, TheNewestWarningOfAWaitIsKept) {
    std::string kept;
    // An empty warning leaves the kept text as it was.
    KeepPortWarning(kept, "");
    EXPECT_EQ(kept, "");
    KeepPortWarning(kept, "held by nc");
    KeepPortWarning(kept, "");
    EXPECT_EQ(kept, "held by nc");
    // A non-empty warning always replaces the kept one, so the newest holder wins.
    KeepPortWarning(kept, "held by socat");
    EXPECT_EQ(kept, "held by socat");
}

// A socket of this very process on a loopback port is found and named, unless it is one's own.
TEST(PortHoldersTest, ASocketOfThisProcessIsFoundUnlessOwn) {
    // The address's port is zero, so bind lets the kernel choose a free port, which getsockname
    // then reads back.
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd.Valid());
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t size = sizeof local;
    ASSERT_EQ(::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &size), 0);
    const uint16_t port = ntohs(local.sin_port);
    struct stat status {};
    // A socket's st_ino is the inode number that the kernel's socket tables and socket:[N] links
    // show, so it can serve as "own".
    ASSERT_EQ(::fstat(fd.Get(), &status), 0);

    // The expected holder name is this process's short name, read from /proc/self/comm.
    std::ifstream commFile("/proc/self/comm");
    std::string comm;
    std::getline(commFile, comm);
    // With no own inodes given, this process's own socket counts as a foreign holder.
    const PortUse found = ForeignPortUse(port, {});
    EXPECT_EQ(found.holders, (std::vector<PortHolder>{{static_cast<int>(::getpid()), comm}}));
    EXPECT_EQ(found.unnamed, 0u);

    // Passing the socket's inode as own removes its only holder, which leaves the use empty.
    const uint64_t own[] = {static_cast<uint64_t>(status.st_ino)};
    EXPECT_TRUE(ForeignPortUse(port, own).Empty());

    // The two halves: the cheap table read finds the inode, the /proc walk names it.
    EXPECT_EQ(ForeignInodes(port, {}), std::vector<uint64_t>{own[0]});
    EXPECT_TRUE(ForeignInodes(port, own).empty());
    // Given the inode list, Holders names the same process that ForeignPortUse found.
    EXPECT_EQ(Holders(own).holders, found.holders);
}

}  // namespace
}  // namespace discovery

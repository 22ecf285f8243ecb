// The node table: the empty table of this program and its commands, the
// inter-node header, and management messages over a real socket pair.
#include "testsupport.h"

#include <atomic>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

using namespace contest;

namespace {

std::atomic<int> g_closedNode{-1};
void onClose(int nodeId) { g_closedNode = nodeId; }

class ConNode : public Runtime {
protected:
    void TearDown() override {
        // Tests register PosNode objects that live on their own stack, so every slot is cleared
        // before those objects go out of scope and the table is left holding none of them.
        for (int n = 0; n < POS_MAX_NODE; ++n) posNodeSet(n, nullptr);
        Runtime::TearDown();
    }
};

}  // namespace

TEST_F(ConNode, EmptyTableCommands) {
    EXPECT_EQ("\nNode  Type F/   FD/ Lstn    VPI/   VCI   IP Address    : Port   OS T-ID UD\n"
              "---- ----- ------------- ------------- ----------------------- -------- --\n\n" +
                  value(0),
              exec("posDspIpc"));
    // Node ids 0 to 299 are valid. An id in range with no node gets "NOT existed", while 300 or -1
    // gets the range message.
    EXPECT_EQ("POS# ERR: Node Id(3) NOT existed\n" + value(-1), exec("posSockLog 3"));
    EXPECT_EQ("POS# ERR: Node Id(0 ~ 299)\n" + value(-1), exec("posSockLog 300"));
    EXPECT_EQ("POS# ERR: Node Id(0 ~ 299)\n" + value(-1), exec("posSockLog -1"));
    // The close and clear commands return -1 without a line for an empty slot, as they do for id
    // 300.
    EXPECT_EQ(value(-1), exec("posSocketClose 5"));
    EXPECT_EQ(value(-1), exec("posSocketClearSystem 5"));
    EXPECT_EQ(value(-1), exec("posSocketClose 300"));
    EXPECT_EQ(value(-1), exec("posSetTrySocketConnectTime 0"));
    EXPECT_EQ(value(0), exec("posSetTrySocketConnectTime 5"));
    // With no node registered, sending a management message still returns 0.
    EXPECT_EQ(0, posTxMgmtMsg(3, 0, 5, 5));
    posNodeDownBroadcast();   // finds no node
    EXPECT_EQ(value(0), exec("posSetTrySocketConnectTime 1"));
}

TEST_F(ConNode, HeaderLayout) {
    Stick* s = posAllocStick(6);
    ASSERT_NE(nullptr, s);
    s->dest = 5912;
    s->src = 99912;
    s->p1 = 0x123456;
    s->p2 = 0xFFFFFF;
    s->primId = 0xA1B2C3D4;
    uint8_t h[26];
    posNodeHeaderWrite(s, h);
    // Worked bytes: dest 5912 (0x1718) and src 99912 (0x18648) are big-endian. The low 16 bits of
    // p1 and p2 come next (0x3456, 0xFFFF), and their high bytes sit at 18 and 19 (0x12, 0xFF).
    // primId is big-endian at 20, and the size 6 is at 24.
    const uint8_t expect[26] = {0, 0, 0, 28,  0, 0, 0x17, 0x18, 0, 1, 0x86, 0x48, 0x34, 0x56, 0xFF, 0xFF, 0,
                                0, 0x12, 0xFF, 0xA1, 0xB2, 0xC3, 0xD4, 0, 6};
    EXPECT_EQ(0, memcmp(expect, h, 26));
    posFreeStick(&s, POS_HERE);
}

TEST_F(ConNode, SocketTxWithoutSocketIsRefused) {
    PosNode node{};
    node.nodeId = 4;
    node.type = POS_NODE_SOCK;
    node.mode = POS_NODE_CLIENT;
    node.socket = -1;
    Stick* s = posAllocStick(10);
    EXPECT_EQ(POS_ERR_NO_SOCKET, posSocketTx(&node, s, 0));
    Stick* kept = posAllocStick(10);
    EXPECT_EQ(POS_ERR_NO_SOCKET, posSocketTx(&node, kept, 1));
    // With the last argument 1, a refused send leaves the stick held by the caller, which must
    // free it.
    EXPECT_EQ(POS_STICK_HELD, kept->state);   // kept: still the caller's
    posFreeStick(&kept, POS_HERE);
}

TEST_F(ConNode, ManagementMessageOverASocketAndCloseOnFailure) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    PosNode node{};
    node.nodeId = 5;
    node.type = POS_NODE_SOCK;
    node.mode = POS_NODE_CLIENT;
    node.socket = sv[0];
    node.onClose = onClose;
    snprintf(node.address, sizeof node.address, "127.0.0.1");
    ASSERT_EQ(0, posNodeSet(5, &node));

    EXPECT_EQ(0, posTxMgmtMsg(3, 0, 5, 5));
    uint8_t got[32];
    // The message is 32 bytes: the 26-byte header, with p1 and p2 set to 0xFFFFFF, primId 0 and
    // size 6, then a 6-byte payload.
    ASSERT_EQ(32, recv(sv[1], got, sizeof got, MSG_WAITALL));
    const uint8_t head[24] = {0, 0, 0, 28, 0, 0, 0x17, 0x18, 0, 1, 0x86, 0x48, 0xFF, 0xFF, 0xFF, 0xFF,
                              0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(head, got, 24));
    EXPECT_EQ(0, got[24]);
    EXPECT_EQ(6, got[25]);
    EXPECT_EQ(3, got[26]);
    uint16_t own;
    // These two payload bytes are compared in host order, unlike the big-endian header fields.
    memcpy(&own, got + 28, 2);
    EXPECT_EQ(99, own);
    EXPECT_EQ(0, got[30]);
    EXPECT_EQ(5, got[31]);

    // The row of a connected client node.
    std::string ipc = exec("posDspIpc");
    char row[160];
    // The FD column shows the node's socket descriptor, and the address is right-aligned before a
    // port of 0.
    snprintf(row, sizeof row, "   5  SOCK C/%5d/    0       /              127.0.0.1:     0 00000000 O-\n", sv[0]);
    EXPECT_NE(std::string::npos, ipc.find(row)) << ipc;
    // posSockLog returns 1 and then 0 on consecutive calls for the same node.
    EXPECT_EQ(value(1), exec("posSockLog 5"));
    EXPECT_EQ(value(0), exec("posSockLog 5"));

    // The peer goes away: the send fails, the node's connection is closed.
    close(sv[1]);
    // Once the peer has closed, the send fails with EPIPE. The node's socket is reset to -1,
    // onClose gets id 5, and the error line carries that errno.
    EXPECT_EQ(-1, posTxMgmtMsg(3, 0, 5, 5));
    EXPECT_EQ(-1, node.socket);
    EXPECT_EQ(5, g_closedNode.load());
    EXPECT_EQ(EPIPE, posNodeLastSocketError());
    EXPECT_TRUE(capture().waitForText("POS# ERR(32): posSocketTx(Id:5 fd:" + std::to_string(sv[0]) + ")\n"));
}

TEST_F(ConNode, SocketCloseCommandsLogTheirLine) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    PosNode node{};
    node.nodeId = 7;
    node.type = POS_NODE_SOCK;
    node.mode = POS_NODE_SERVER;
    node.socket = sv[0];
    snprintf(node.address, sizeof node.address, "10.1.2.3");
    posNodeSet(7, &node);
    std::string out = exec("posSocketClose 7");
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(NODE-S007\] Closed\.\.\. \[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] \n)" +
                                                 std::string("\r\nvalue = 0\r\nQLAG99> "))))
        << out;
    EXPECT_EQ(-1, node.socket);
    // Closing also resets the node's address to "-".
    EXPECT_STREQ("-", node.address);
    char b;
    // A zero-byte recv is end-of-file, so the close really reached the socket.
    EXPECT_EQ(0, recv(sv[1], &b, 1, 0));   // the peer sees the close
    close(sv[1]);
    out = exec("posSocketClearSystem 7");
    // On the already-closed node, clear-system still logs a "Closed.." line, with two dots rather
    // than three.
    EXPECT_EQ(0u, out.find("NODE-S007] Closed.. [")) << out;

    PosNode udp{};
    udp.type = POS_NODE_SOCK;
    udp.mode = POS_NODE_UDP;
    posNodeSet(8, &udp);
    // A UDP-mode node with no socket set closes with 0 and logs no line.
    EXPECT_EQ(value(0), exec("posSocketClose 8"));
}

/* A server's program of its own, in plain C, built from the installed header and
 * `pkg-config halvorin_auth` alone: one whole exchange between a client and a server that share
 * the key and data, then a client with another key, which the server must refuse.
 * Exit 0 when both turn out so. */
#include <halvorin_auth.h>
#include <stdio.h>
#include <string.h>

static int Exchange(const uint8_t* clientKey) {
    static const uint8_t kShared[] = "shared data of both ends";
    static const uint8_t kKey[] = "8bytekey";
    uint8_t caut[8 + 16];
    uint8_t sauk[HALVORIN_AUTH_REPLY_SIZE];
    uint8_t cack[HALVORIN_AUTH_REPLY_SIZE];
    uint32_t clientRand = 0;
    uint32_t serverRand = 0;
    const int shared = (int)sizeof kShared - 1;
    const int key = (int)sizeof kKey - 1;
    if (CreateRN(caut, kShared, 16, &clientRand) != 0 ||
        CreateSvrData(caut, sauk, kShared, kKey, shared, key, &serverRand) != 0) {
        return -1;
    }
    const int client =
        CreateCltData(sauk, cack, kShared, clientKey, shared, key, (const uint8_t*)&clientRand);
    if (client != 0) {
        return client;
    }
    return DoAuth(cack, kKey, key, (const uint8_t*)&serverRand);
}

int main(void) {
    const int same = Exchange((const uint8_t*)"8bytekey");
    const int other = Exchange((const uint8_t*)"otherkey");
    printf("same key: %d, other key: %d\n", same, other);
    return same == 0 && other != 0 ? 0 : 1;
}

/* The desktop viewer's exported challenge-response functions: a client and a server that share a
 * DES key and a block of shared data prove to each other that they know both.
 *
 *   client: CreateRN      -> "CAUT" record (8 + n bytes): tag, client random R, caller's data
 *   server: CreateSvrData -> "SAUK" record (264 bytes): tag, server random T, DES(W)
 *   client: CreateCltData -> checks the server's proof, then "CACK" (264 bytes): tag, R, DES(V)
 *   server: DoAuth        -> checks the client's proof
 *
 * W is the first 20 bytes of the shared data, each XORed with R's byte (i mod 4); V is T XOR R in
 * its first 4 bytes; both are zero elsewhere and 256 bytes long, encrypted as 32 independent DES
 * blocks under the first 8 bytes of the key. Records are little-endian; tags are not checked.
 *
 * Lengths: key_len and shared_len are clamped to 0..256 (shorter inputs are padded with zero
 * bytes, a negative length counts as 0); a negative n counts as 0. Output buffers must hold
 * 8 + n bytes (CreateRN) or 264 bytes (the replies); a null data, shared or key pointer counts as
 * an empty input.
 *
 * Results: 0 on success; 3 from CreateCltData when the server's proof does not match (nothing is
 * written to out); 2 from DoAuth when the client's proof does not match; -1 from CreateRN or
 * CreateSvrData when the system gives no random bytes (nothing is written then).
 *
 * The functions keep no state between calls and may run on several threads at once.
 *
 * Replay: DoAuth takes R from the "CACK" record itself, so whoever recorded one exchange
 * (T, R, C) can answer a later challenge T' with R' = T' XOR T XOR R and the same C. A server
 * must check that the R in the "CACK" record is the R of the "CAUT" record it answered. */
#ifndef HALVORIN_AUTH_H
#define HALVORIN_AUTH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HALVORIN_AUTH_REPLY_SIZE 264

int CreateRN(uint8_t* out, const uint8_t* data, int n, uint32_t* rand_out);
int CreateSvrData(const uint8_t* caut, uint8_t* out, const uint8_t* shared, const uint8_t* key,
                  int shared_len, int key_len, uint32_t* rand_out);
/* my_rand points to the 4 bytes of the number CreateRN gave back. */
int CreateCltData(const uint8_t* sauk, uint8_t* out, const uint8_t* shared, const uint8_t* key,
                  int shared_len, int key_len, const uint8_t* my_rand);
/* server_rand points to the 4 bytes of the number CreateSvrData gave back. */
int DoAuth(const uint8_t* cack, const uint8_t* key, int key_len, const uint8_t* server_rand);

#ifdef __cplusplus
}
#endif

#endif

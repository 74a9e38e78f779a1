// SHA-256 (FIPS 180-4). The message is hashed straight from the caller's buffer:
// whole 64-byte blocks are compressed in place and only the last one or two
// blocks, which carry the padding and the bit length, are built on the stack, so
// hashing needs no allocation and cannot fail.
#include <cstring>

#include "persist/data_mod.h"

namespace {

constexpr u32 kInitial[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

constexpr u32 kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

constexpr u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(u32 state[8], const u8* block) {
    u32 w[64];
    for (int t = 0; t < 16; ++t) {
        w[t] = static_cast<u32>(block[t * 4]) << 24 | static_cast<u32>(block[t * 4 + 1]) << 16 |
               static_cast<u32>(block[t * 4 + 2]) << 8 | static_cast<u32>(block[t * 4 + 3]);
    }
    for (int t = 16; t < 64; ++t) {
        const u32 s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const u32 s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
        const u32 big1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const u32 choose = (e & f) ^ (~e & g);
        const u32 t1 = h + big1 + choose + kRound[t] + w[t];
        const u32 big0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const u32 majority = (a & b) ^ (a & c) ^ (b & c);
        const u32 t2 = big0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

void gbrt_sha256(const u8* data, u64 length, u8 digest[32]) {
    if (digest == nullptr || (data == nullptr && length != 0)) return;
    u32 state[8];
    std::memcpy(state, kInitial, sizeof(state));

    const u64 whole = length / 64;
    for (u64 i = 0; i < whole; ++i) compress(state, data + i * 64);

    // The rest of the message, 0x80, zeros and the bit length fill one block, or
    // two when fewer than nine bytes are left in the first.
    u8 tail[128] = {};
    const size_t rest = static_cast<size_t>(length % 64);
    if (rest != 0) std::memcpy(tail, data + whole * 64, rest);
    tail[rest] = 0x80;
    const size_t tail_size = rest < 56 ? 64 : 128;
    const u64 bits = length << 3;  // the length modulo 2^64 bits, as FIPS 180-4 pads it
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<u8>(bits >> (8 * i));
    compress(state, tail);
    if (tail_size == 128) compress(state, tail + 64);

    for (int i = 0; i < 8; ++i) {
        digest[i * 4] = static_cast<u8>(state[i] >> 24);
        digest[i * 4 + 1] = static_cast<u8>(state[i] >> 16);
        digest[i * 4 + 2] = static_cast<u8>(state[i] >> 8);
        digest[i * 4 + 3] = static_cast<u8>(state[i]);
    }
}

// RIPEMD-160: the RIPEMD export and its block function.
//
// Each 64-byte block is read as sixteen little-endian words and runs through
// two parallel lines of five rounds of sixteen steps,
// a = rol(a + f(b, c, d) + x[r] + K, s) + e, c = rol(c, 10), with the word
// order r, shift s, constant K and function f of each line and round; the
// lines are then added crosswise into the chaining value. Padding as MD4's:
// 0x80, zeros to 56 bytes modulo 64 and the bit count little-endian. The
// digest is the chaining value little-endian.
//
// Calls without `final` pass whole blocks only: nothing is buffered between
// calls. The byte count is kept in 64 bits, so messages of 4 GiB and more
// get their right length field.
#include <cstring>

#include "crypto/digest.h"
#include "support/alerts.h"

namespace qel {
namespace {

// Valid for n from 1 to 31 only: a count of 0 would shift right by 32, which is undefined for a
// 32-bit value. The block function uses counts from 5 to 15. For example, Rol(0x80000001, 10)
// joins 0x400 and 0x200 into 0x600.
inline u32 Rol(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads byte by byte, so the input needs no alignment and the result does not depend on the host's
// byte order: the bytes 01 02 03 04 give 0x04030201.
inline u32 LoadLe32(const u8* p) {
  // Each byte is widened to u32 before its shift; a plain u8 would be promoted to signed int, and
  // shifting a large top byte by 24 would reach the sign bit.
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

struct Rmd160State {
  // Covers the whole blocks taken so far. After a final call it also includes the padding, so the
  // next message has to begin with `init`.
  u32 chain[5];
  uint64_t total;  // message bytes since the last start
};

// The arguments and results of these macros are fully bracketed because RMD_STEP places them
// inside a sum.
#define RMD_F1(x, y, z) ((x) ^ (y) ^ (z))
// Bitwise choice: where a bit of x is set the result takes y's bit, elsewhere z's.
#define RMD_F2(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define RMD_F3(x, y, z) (((x) | ~(y)) ^ (z))
// The same choice with z as the selector: x's bit where z is set, else y's.
#define RMD_F4(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define RMD_F5(x, y, z) ((x) ^ ((y) | ~(z)))
// Only a and c are written. Instead of moving five values along after each step, the next call
// names them one place round (a b c d e, then e a b c d), so the argument order is part of the
// algorithm. It expands to two statements, so it cannot be the body of an if or loop without
// braces.
#define RMD_STEP(f, a, b, c, d, e, xr, k, s) \
  a = Rol(a + f(b, c, d) + (xr) + (k), s) + (e); \
  c = Rol(c, 10)

// Updates `chain` in place, one block after another, each starting from the previous block's
// result. With `blocks` at 0 nothing is read and the chain stays as it was.
void Rmd160Blocks(u32 chain[5], const u8* data, size_t blocks) {
  u32 x[16];
  for (; blocks; --blocks, data += 64) {
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(data + 4 * i);
    // Both lines start from the same chaining value, which itself must stay untouched until the
    // sums at the end of the block.
    u32 a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];
    u32 ar = a, br = b, cr = c, dr = d, er = e;
    // Round one. Left and right steps alternate but share no variables, so only the order within
    // each line matters. The left line takes the words in order; the right takes word (9i + 5) mod
    // 16 at step i: 5, 14, 7, 0 and so on. The functions run F1 to F5 on the left and F5 to F1 on
    // the right.
    RMD_STEP(RMD_F1, a, b, c, d, e, x[0], 0, 11);
    RMD_STEP(RMD_F5, ar, br, cr, dr, er, x[5], 0x50A28BE6u, 8);
    RMD_STEP(RMD_F1, e, a, b, c, d, x[1], 0, 14);
    RMD_STEP(RMD_F5, er, ar, br, cr, dr, x[14], 0x50A28BE6u, 9);
    RMD_STEP(RMD_F1, d, e, a, b, c, x[2], 0, 15);
    RMD_STEP(RMD_F5, dr, er, ar, br, cr, x[7], 0x50A28BE6u, 9);
    RMD_STEP(RMD_F1, c, d, e, a, b, x[3], 0, 12);
    RMD_STEP(RMD_F5, cr, dr, er, ar, br, x[0], 0x50A28BE6u, 11);
    RMD_STEP(RMD_F1, b, c, d, e, a, x[4], 0, 5);
    RMD_STEP(RMD_F5, br, cr, dr, er, ar, x[9], 0x50A28BE6u, 13);
    RMD_STEP(RMD_F1, a, b, c, d, e, x[5], 0, 8);
    RMD_STEP(RMD_F5, ar, br, cr, dr, er, x[2], 0x50A28BE6u, 15);
    RMD_STEP(RMD_F1, e, a, b, c, d, x[6], 0, 7);
    RMD_STEP(RMD_F5, er, ar, br, cr, dr, x[11], 0x50A28BE6u, 15);
    RMD_STEP(RMD_F1, d, e, a, b, c, x[7], 0, 9);
    RMD_STEP(RMD_F5, dr, er, ar, br, cr, x[4], 0x50A28BE6u, 5);
    RMD_STEP(RMD_F1, c, d, e, a, b, x[8], 0, 11);
    RMD_STEP(RMD_F5, cr, dr, er, ar, br, x[13], 0x50A28BE6u, 7);
    RMD_STEP(RMD_F1, b, c, d, e, a, x[9], 0, 13);
    RMD_STEP(RMD_F5, br, cr, dr, er, ar, x[6], 0x50A28BE6u, 7);
    RMD_STEP(RMD_F1, a, b, c, d, e, x[10], 0, 14);
    RMD_STEP(RMD_F5, ar, br, cr, dr, er, x[15], 0x50A28BE6u, 8);
    RMD_STEP(RMD_F1, e, a, b, c, d, x[11], 0, 15);
    RMD_STEP(RMD_F5, er, ar, br, cr, dr, x[8], 0x50A28BE6u, 11);
    RMD_STEP(RMD_F1, d, e, a, b, c, x[12], 0, 6);
    RMD_STEP(RMD_F5, dr, er, ar, br, cr, x[1], 0x50A28BE6u, 14);
    RMD_STEP(RMD_F1, c, d, e, a, b, x[13], 0, 7);
    RMD_STEP(RMD_F5, cr, dr, er, ar, br, x[10], 0x50A28BE6u, 14);
    RMD_STEP(RMD_F1, b, c, d, e, a, x[14], 0, 9);
    RMD_STEP(RMD_F5, br, cr, dr, er, ar, x[3], 0x50A28BE6u, 12);
    RMD_STEP(RMD_F1, a, b, c, d, e, x[15], 0, 8);
    RMD_STEP(RMD_F5, ar, br, cr, dr, er, x[12], 0x50A28BE6u, 6);
    // Round two. From here on, each line's word order is its previous round's order passed through
    // one fixed permutation, the left order of this round: 7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5,
    // 2, 14, 11, 8. The right line's first word was 5, and entry 5 is 6, so it now starts with
    // x[6]. Sixteen steps move the names round by one place net, hence the start at e.
    RMD_STEP(RMD_F2, e, a, b, c, d, x[7], 0x5A827999u, 7);
    RMD_STEP(RMD_F4, er, ar, br, cr, dr, x[6], 0x5C4DD124u, 9);
    RMD_STEP(RMD_F2, d, e, a, b, c, x[4], 0x5A827999u, 6);
    RMD_STEP(RMD_F4, dr, er, ar, br, cr, x[11], 0x5C4DD124u, 13);
    RMD_STEP(RMD_F2, c, d, e, a, b, x[13], 0x5A827999u, 8);
    RMD_STEP(RMD_F4, cr, dr, er, ar, br, x[3], 0x5C4DD124u, 15);
    RMD_STEP(RMD_F2, b, c, d, e, a, x[1], 0x5A827999u, 13);
    RMD_STEP(RMD_F4, br, cr, dr, er, ar, x[7], 0x5C4DD124u, 7);
    RMD_STEP(RMD_F2, a, b, c, d, e, x[10], 0x5A827999u, 11);
    RMD_STEP(RMD_F4, ar, br, cr, dr, er, x[0], 0x5C4DD124u, 12);
    RMD_STEP(RMD_F2, e, a, b, c, d, x[6], 0x5A827999u, 9);
    RMD_STEP(RMD_F4, er, ar, br, cr, dr, x[13], 0x5C4DD124u, 8);
    RMD_STEP(RMD_F2, d, e, a, b, c, x[15], 0x5A827999u, 7);
    RMD_STEP(RMD_F4, dr, er, ar, br, cr, x[5], 0x5C4DD124u, 9);
    RMD_STEP(RMD_F2, c, d, e, a, b, x[3], 0x5A827999u, 15);
    RMD_STEP(RMD_F4, cr, dr, er, ar, br, x[10], 0x5C4DD124u, 11);
    RMD_STEP(RMD_F2, b, c, d, e, a, x[12], 0x5A827999u, 7);
    RMD_STEP(RMD_F4, br, cr, dr, er, ar, x[14], 0x5C4DD124u, 7);
    RMD_STEP(RMD_F2, a, b, c, d, e, x[0], 0x5A827999u, 12);
    RMD_STEP(RMD_F4, ar, br, cr, dr, er, x[15], 0x5C4DD124u, 7);
    RMD_STEP(RMD_F2, e, a, b, c, d, x[9], 0x5A827999u, 15);
    RMD_STEP(RMD_F4, er, ar, br, cr, dr, x[8], 0x5C4DD124u, 12);
    RMD_STEP(RMD_F2, d, e, a, b, c, x[5], 0x5A827999u, 9);
    RMD_STEP(RMD_F4, dr, er, ar, br, cr, x[12], 0x5C4DD124u, 7);
    RMD_STEP(RMD_F2, c, d, e, a, b, x[2], 0x5A827999u, 11);
    RMD_STEP(RMD_F4, cr, dr, er, ar, br, x[4], 0x5C4DD124u, 6);
    RMD_STEP(RMD_F2, b, c, d, e, a, x[14], 0x5A827999u, 7);
    RMD_STEP(RMD_F4, br, cr, dr, er, ar, x[9], 0x5C4DD124u, 15);
    RMD_STEP(RMD_F2, a, b, c, d, e, x[11], 0x5A827999u, 13);
    RMD_STEP(RMD_F4, ar, br, cr, dr, er, x[1], 0x5C4DD124u, 13);
    RMD_STEP(RMD_F2, e, a, b, c, d, x[8], 0x5A827999u, 12);
    RMD_STEP(RMD_F4, er, ar, br, cr, dr, x[2], 0x5C4DD124u, 11);
    // Round three, where both lines use F3 and differ only in constant, word order and shifts.
    // Left starts with x[3] because entry 7 of the permutation is 3.
    RMD_STEP(RMD_F3, d, e, a, b, c, x[3], 0x6ED9EBA1u, 11);
    RMD_STEP(RMD_F3, dr, er, ar, br, cr, x[15], 0x6D703EF3u, 9);
    RMD_STEP(RMD_F3, c, d, e, a, b, x[10], 0x6ED9EBA1u, 13);
    RMD_STEP(RMD_F3, cr, dr, er, ar, br, x[5], 0x6D703EF3u, 7);
    RMD_STEP(RMD_F3, b, c, d, e, a, x[14], 0x6ED9EBA1u, 6);
    RMD_STEP(RMD_F3, br, cr, dr, er, ar, x[1], 0x6D703EF3u, 15);
    RMD_STEP(RMD_F3, a, b, c, d, e, x[4], 0x6ED9EBA1u, 7);
    RMD_STEP(RMD_F3, ar, br, cr, dr, er, x[3], 0x6D703EF3u, 11);
    RMD_STEP(RMD_F3, e, a, b, c, d, x[9], 0x6ED9EBA1u, 14);
    RMD_STEP(RMD_F3, er, ar, br, cr, dr, x[7], 0x6D703EF3u, 8);
    RMD_STEP(RMD_F3, d, e, a, b, c, x[15], 0x6ED9EBA1u, 9);
    RMD_STEP(RMD_F3, dr, er, ar, br, cr, x[14], 0x6D703EF3u, 6);
    RMD_STEP(RMD_F3, c, d, e, a, b, x[8], 0x6ED9EBA1u, 13);
    RMD_STEP(RMD_F3, cr, dr, er, ar, br, x[6], 0x6D703EF3u, 6);
    RMD_STEP(RMD_F3, b, c, d, e, a, x[1], 0x6ED9EBA1u, 15);
    RMD_STEP(RMD_F3, br, cr, dr, er, ar, x[9], 0x6D703EF3u, 14);
    RMD_STEP(RMD_F3, a, b, c, d, e, x[2], 0x6ED9EBA1u, 14);
    RMD_STEP(RMD_F3, ar, br, cr, dr, er, x[11], 0x6D703EF3u, 12);
    RMD_STEP(RMD_F3, e, a, b, c, d, x[7], 0x6ED9EBA1u, 8);
    RMD_STEP(RMD_F3, er, ar, br, cr, dr, x[8], 0x6D703EF3u, 13);
    RMD_STEP(RMD_F3, d, e, a, b, c, x[0], 0x6ED9EBA1u, 13);
    RMD_STEP(RMD_F3, dr, er, ar, br, cr, x[12], 0x6D703EF3u, 5);
    RMD_STEP(RMD_F3, c, d, e, a, b, x[6], 0x6ED9EBA1u, 6);
    RMD_STEP(RMD_F3, cr, dr, er, ar, br, x[2], 0x6D703EF3u, 14);
    RMD_STEP(RMD_F3, b, c, d, e, a, x[13], 0x6ED9EBA1u, 5);
    RMD_STEP(RMD_F3, br, cr, dr, er, ar, x[10], 0x6D703EF3u, 13);
    RMD_STEP(RMD_F3, a, b, c, d, e, x[11], 0x6ED9EBA1u, 12);
    RMD_STEP(RMD_F3, ar, br, cr, dr, er, x[0], 0x6D703EF3u, 13);
    RMD_STEP(RMD_F3, e, a, b, c, d, x[5], 0x6ED9EBA1u, 7);
    RMD_STEP(RMD_F3, er, ar, br, cr, dr, x[4], 0x6D703EF3u, 7);
    RMD_STEP(RMD_F3, d, e, a, b, c, x[12], 0x6ED9EBA1u, 5);
    RMD_STEP(RMD_F3, dr, er, ar, br, cr, x[13], 0x6D703EF3u, 5);
    // Round four: the functions of round two with the lines exchanged, F4 on the left and F2 on
    // the right.
    RMD_STEP(RMD_F4, c, d, e, a, b, x[1], 0x8F1BBCDCu, 11);
    RMD_STEP(RMD_F2, cr, dr, er, ar, br, x[8], 0x7A6D76E9u, 15);
    RMD_STEP(RMD_F4, b, c, d, e, a, x[9], 0x8F1BBCDCu, 12);
    RMD_STEP(RMD_F2, br, cr, dr, er, ar, x[6], 0x7A6D76E9u, 5);
    RMD_STEP(RMD_F4, a, b, c, d, e, x[11], 0x8F1BBCDCu, 14);
    RMD_STEP(RMD_F2, ar, br, cr, dr, er, x[4], 0x7A6D76E9u, 8);
    RMD_STEP(RMD_F4, e, a, b, c, d, x[10], 0x8F1BBCDCu, 15);
    RMD_STEP(RMD_F2, er, ar, br, cr, dr, x[1], 0x7A6D76E9u, 11);
    RMD_STEP(RMD_F4, d, e, a, b, c, x[0], 0x8F1BBCDCu, 14);
    RMD_STEP(RMD_F2, dr, er, ar, br, cr, x[3], 0x7A6D76E9u, 14);
    RMD_STEP(RMD_F4, c, d, e, a, b, x[8], 0x8F1BBCDCu, 15);
    RMD_STEP(RMD_F2, cr, dr, er, ar, br, x[11], 0x7A6D76E9u, 14);
    RMD_STEP(RMD_F4, b, c, d, e, a, x[12], 0x8F1BBCDCu, 9);
    RMD_STEP(RMD_F2, br, cr, dr, er, ar, x[15], 0x7A6D76E9u, 6);
    RMD_STEP(RMD_F4, a, b, c, d, e, x[4], 0x8F1BBCDCu, 8);
    RMD_STEP(RMD_F2, ar, br, cr, dr, er, x[0], 0x7A6D76E9u, 14);
    RMD_STEP(RMD_F4, e, a, b, c, d, x[13], 0x8F1BBCDCu, 9);
    RMD_STEP(RMD_F2, er, ar, br, cr, dr, x[5], 0x7A6D76E9u, 6);
    RMD_STEP(RMD_F4, d, e, a, b, c, x[3], 0x8F1BBCDCu, 14);
    RMD_STEP(RMD_F2, dr, er, ar, br, cr, x[12], 0x7A6D76E9u, 9);
    RMD_STEP(RMD_F4, c, d, e, a, b, x[7], 0x8F1BBCDCu, 5);
    RMD_STEP(RMD_F2, cr, dr, er, ar, br, x[2], 0x7A6D76E9u, 12);
    RMD_STEP(RMD_F4, b, c, d, e, a, x[15], 0x8F1BBCDCu, 6);
    RMD_STEP(RMD_F2, br, cr, dr, er, ar, x[13], 0x7A6D76E9u, 9);
    RMD_STEP(RMD_F4, a, b, c, d, e, x[14], 0x8F1BBCDCu, 8);
    RMD_STEP(RMD_F2, ar, br, cr, dr, er, x[9], 0x7A6D76E9u, 12);
    RMD_STEP(RMD_F4, e, a, b, c, d, x[5], 0x8F1BBCDCu, 6);
    RMD_STEP(RMD_F2, er, ar, br, cr, dr, x[7], 0x7A6D76E9u, 5);
    RMD_STEP(RMD_F4, d, e, a, b, c, x[6], 0x8F1BBCDCu, 5);
    RMD_STEP(RMD_F2, dr, er, ar, br, cr, x[10], 0x7A6D76E9u, 15);
    RMD_STEP(RMD_F4, c, d, e, a, b, x[2], 0x8F1BBCDCu, 12);
    RMD_STEP(RMD_F2, cr, dr, er, ar, br, x[14], 0x7A6D76E9u, 8);
    // Round five: F5 on the left, F1 with no constant on the right. After its last step each line
    // has done 80 steps, a multiple of five, so a to e and ar to er are back in their own roles
    // for the sums below.
    RMD_STEP(RMD_F5, b, c, d, e, a, x[4], 0xA953FD4Eu, 9);
    RMD_STEP(RMD_F1, br, cr, dr, er, ar, x[12], 0, 8);
    RMD_STEP(RMD_F5, a, b, c, d, e, x[0], 0xA953FD4Eu, 15);
    RMD_STEP(RMD_F1, ar, br, cr, dr, er, x[15], 0, 5);
    RMD_STEP(RMD_F5, e, a, b, c, d, x[5], 0xA953FD4Eu, 5);
    RMD_STEP(RMD_F1, er, ar, br, cr, dr, x[10], 0, 12);
    RMD_STEP(RMD_F5, d, e, a, b, c, x[9], 0xA953FD4Eu, 11);
    RMD_STEP(RMD_F1, dr, er, ar, br, cr, x[4], 0, 9);
    RMD_STEP(RMD_F5, c, d, e, a, b, x[7], 0xA953FD4Eu, 6);
    RMD_STEP(RMD_F1, cr, dr, er, ar, br, x[1], 0, 12);
    RMD_STEP(RMD_F5, b, c, d, e, a, x[12], 0xA953FD4Eu, 8);
    RMD_STEP(RMD_F1, br, cr, dr, er, ar, x[5], 0, 5);
    RMD_STEP(RMD_F5, a, b, c, d, e, x[2], 0xA953FD4Eu, 13);
    RMD_STEP(RMD_F1, ar, br, cr, dr, er, x[8], 0, 14);
    RMD_STEP(RMD_F5, e, a, b, c, d, x[10], 0xA953FD4Eu, 12);
    RMD_STEP(RMD_F1, er, ar, br, cr, dr, x[7], 0, 6);
    RMD_STEP(RMD_F5, d, e, a, b, c, x[14], 0xA953FD4Eu, 5);
    RMD_STEP(RMD_F1, dr, er, ar, br, cr, x[6], 0, 8);
    RMD_STEP(RMD_F5, c, d, e, a, b, x[1], 0xA953FD4Eu, 12);
    RMD_STEP(RMD_F1, cr, dr, er, ar, br, x[2], 0, 13);
    RMD_STEP(RMD_F5, b, c, d, e, a, x[3], 0xA953FD4Eu, 13);
    RMD_STEP(RMD_F1, br, cr, dr, er, ar, x[13], 0, 6);
    RMD_STEP(RMD_F5, a, b, c, d, e, x[8], 0xA953FD4Eu, 14);
    RMD_STEP(RMD_F1, ar, br, cr, dr, er, x[14], 0, 5);
    RMD_STEP(RMD_F5, e, a, b, c, d, x[11], 0xA953FD4Eu, 11);
    RMD_STEP(RMD_F1, er, ar, br, cr, dr, x[0], 0, 15);
    RMD_STEP(RMD_F5, d, e, a, b, c, x[6], 0xA953FD4Eu, 8);
    RMD_STEP(RMD_F1, dr, er, ar, br, cr, x[3], 0, 13);
    RMD_STEP(RMD_F5, c, d, e, a, b, x[15], 0xA953FD4Eu, 5);
    RMD_STEP(RMD_F1, cr, dr, er, ar, br, x[9], 0, 11);
    RMD_STEP(RMD_F5, b, c, d, e, a, x[13], 0xA953FD4Eu, 6);
    RMD_STEP(RMD_F1, br, cr, dr, er, ar, x[11], 0, 11);
    // The new chain[0] is held in t because chain[4] still needs the old one. The assignments then
    // go upwards, each reading the next word before it is overwritten; another order would mix new
    // values into the sums.
    u32 t = chain[1] + c + dr;
    chain[1] = chain[2] + d + er;
    chain[2] = chain[3] + e + ar;
    chain[3] = chain[4] + a + br;
    chain[4] = chain[0] + b + cr;
    chain[0] = t;
  }
}

#undef RMD_F1
#undef RMD_F2
#undef RMD_F3
#undef RMD_F4
#undef RMD_F5
#undef RMD_STEP

// The state of the RIPEMD export, zero at load.
Rmd160State rmdState;

// Handles one call's worth of a message: optional start, whole blocks, then padding and digest if
// `final`. It does not check that `len` is a multiple of 64 without `final`; the export does that
// first, and a remainder here would be counted in the total but never hashed.
void RmdRun(Rmd160State& s, const u8* data, u32 len, bool init, bool final, u8* digest) {
  // Without `init` the run goes on from whatever the state holds.
  if (init) {
    s.chain[0] = 0x67452301u, s.chain[1] = 0xEFCDAB89u, s.chain[2] = 0x98BADCFEu, s.chain[3] = 0x10325476u,
    s.chain[4] = 0xC3D2E1F0u;
    s.total = 0;
  }
  // Counted before any padding, so the length field covers message bytes only, including the tail.
  s.total += len;
  Rmd160Blocks(s.chain, data, len / 64);
  // `digest` is left unwritten until the final call.
  if (!final) return;
  // Bytes after the last whole block: a `len` of 100 has one block hashed above and leaves 36,
  // starting at data + 64.
  u32 tail = len % 64;
  u8 block[64] = {};
  std::memcpy(block, data + (len - tail), tail);
  // `tail` is at most 63, so the marker byte always fits. An empty tail gives a block that starts
  // with 0x80.
  block[tail] = 0x80;
  // The length field needs bytes 56 to 63. With a tail of 55 the marker lands on byte 55 and one
  // block is enough; with 56 it would sit in the field, so this block goes out without a length
  // and a second one carries it.
  if (tail > 55) {
    Rmd160Blocks(s.chain, block, 1);
    // The second block must hold only zeros and the length, so the tail and marker already hashed
    // are cleared.
    std::memset(block, 0, sizeof block);
  }
  // A three-byte message gives 24 bits, so byte 56 becomes 0x18 and bytes 57 to 63 stay zero.
  uint64_t bits = s.total << 3;
  for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<u8>(bits >> (8 * i));
  Rmd160Blocks(s.chain, block, 1);
  // Byte i comes from word i / 4, lowest byte first: digest[6] is bits 16 to 23 of chain[1].
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<u8>(s.chain[i / 4] >> (8 * (i % 4)));
}

}  // namespace

// This is the state at load, not the start of a message: the initial chaining values are set only
// by a call with `init`.
void ResetRipemdForTests() { std::memset(&rmdState, 0, sizeof rmdState); }

// Puts the export in the middle of a message, as if `total` bytes had been hashed to `chain`; the
// next call must leave `init` at 0 or this is overwritten. `total` should be a multiple of 64,
// since padding is placed by the last call's length alone. With 4 GiB and an empty final call, the
// bit count is 0x800000000 and byte 60 of the block is 8.
void RipemdResumeForTests(const u32 chain[5], uint64_t total) {
  std::memcpy(rmdState.chain, chain, sizeof rmdState.chain);
  rmdState.total = total;
}

}  // namespace qel

using namespace qel;

extern "C" {

// All calls share one state, so a message must be finished before another is begun; interleaved
// messages would run into each other.
QEL_API u16 QELCALL RIPEMD(const u8* data, const u32* len, const u16* init, const u16* final, u8* digest,
                           u16* status) {
  Frame frame(74, status, data, len, init, final, digest, status);
  // The second number passed to `bad` is the argument's position, counted from 1. `data` must be
  // given even when the length is 0.
  if (!data) return frame.bad(2, 1);
  if (!len) return frame.bad(5, 2);
  if (!init) return frame.bad(2, 3);
  if (!final) return frame.bad(2, 4);
  // Placed after the NULL checks because it reads through both pointers. A length of 100 is
  // refused here but accepted with `final`; a length of 0 passes either way.
  if (!*final && *len % 64 != 0) return frame.bad(5, 2);
  // Required on every call, though only a final one writes its 20 bytes.
  if (!digest) return frame.bad(3, 5);
  // Any nonzero flag counts as set, and both may be set at once to hash a whole message in one
  // call.
  RmdRun(rmdState, data, *len, *init != 0, *final != 0, digest);
  return frame.done();
}

}  // extern "C"

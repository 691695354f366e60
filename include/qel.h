/* libqel: the exported interface.
 *
 * Every export is a C function with the calling convention QELCALL and
 * takes its arguments by pointer; all but a few return the u16 alert code of
 * the call (0 for success) and also store it through their last argument.
 *
 * The exports are described once, in the rows of the include/qel/exports_FAMILY.def
 * files: name, trace id, and each argument with its C type and its trace
 * descriptor. This header turns the rows into declarations; the trace
 * engine's function descriptor table is made from the same rows.
 */
#ifndef QEL_H
#define QEL_H

#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int16_t i16;
typedef int32_t i32;

#if defined(_WIN32) && !defined(_WIN64)
#define QELCALL __stdcall
#else
#define QELCALL
#endif

#if defined(_WIN32)
#if defined(QEL_BUILDING)
#define QEL_API __declspec(dllexport)
#else
#define QEL_API __declspec(dllimport)
#endif
#else
#define QEL_API __attribute__((visibility("default")))
#endif

/* ASN.1/DER input (certificates, requests, revocation lists, PKCS#7
 * messages, key files): every parser of the library refuses elements nested
 * more than QEL_ASN_MAX_DEPTH levels deep (the outermost element is level
 * 1) and long-form lengths of more than 4 octets. */
#define QEL_ASN_MAX_DEPTH 128

/* Field texts of GETREQ, GETCRT and GETCRL: at most QEL_FIELD_TEXT_ROOM - 1
 * characters and a terminating NUL, so a text argument of
 * QEL_FIELD_TEXT_ROOM bytes always has room (the hexadecimal of a 16384-bit
 * signature fits). Character strings are cut to their first 255
 * characters. A text that would be longer (the hexadecimal of a larger
 * value) gives alert 6 on the text argument and an empty text. */
#define QEL_FIELD_TEXT_ROOM 4100

/* RSA key files (RSATODER, DERTORSA, XRSACHK, XRSACRYP, RSAPACK):
 *  - every number is an MpNum of at most 1025 digits (a longer one is
 *    refused with alert 23 on its parameter); each number output needs room
 *    for 1026 u16 words;
 *  - no key file written is longer than QEL_KEYFILE_MAX octets: the room
 *    the output buffers of RSATODER and XRSACRYP must have;
 *  - an enciphered key part longer than 32768 octets is refused (alert 34);
 *  - a file written without keys (every public key, a private key given no
 *    key) carries a digest under a key that every copy of the library
 *    knows, so XRSACHK without a key detects damage, not forgery.
 * Keys derived from a password (the PKCS#7 and envelope code) carry at most
 * 32 bits of entropy whatever the password: the derivation is kept for the
 * messages stored with it and protects nothing on its own. */
#define QEL_KEYFILE_MAX 16538

/* Generated requests, certificates and revocation lists (GENREQ, GENCRT,
 * GENCRL) are at most QEL_GENERATED_MAX octets of DER: the room their output
 * buffers must have. A larger object (a certificate for a request with a
 * very long subject, a list whose authority certificate has a very long
 * name) is refused with alert 6 on the output argument, and nothing is
 * written. */
#define QEL_GENERATED_MAX 65536

/* DES key schedule: 32 words that a host may allocate and treat as opaque. */
typedef struct DesKeySched {
  u32 w[32];
} DesKeySched;

/* Parameter descriptors of the trace engine's function descriptor table:
 *   bits 0-7   kind (QD_BYTE ... QD_DOUBLE; QD_END ends a row)
 *   bit 8      passed by pointer (every row)
 *   bit 15     unsigned (every row)
 *   bits 16-27 a fixed byte count (0: one element), or with bit 30 the
 *              0-based position of the argument holding the byte count
 *   bit 28     secret: the trace log shows only the buffer's length
 *   bit 29     the buffer is an MpNum
 *   bit 30     the count is in another argument (see bits 16-27)
 *   bit 31     output argument, shown at exit (else an input, shown at entry) */
#define QD_BYTE 0x1u
#define QD_U16 0x2u
#define QD_U32 0x3u
#define QD_HANDLE 0x4u
#define QD_DOUBLE 0x5u
#define QD_END 0x7u
#define QD_PTR 0x100u
#define QD_UNSIGNED 0x8000u
#define QD_SECRET 0x10000000u
#define QD_MPNUM 0x20000000u
#define QD_OUT 0x80000000u
/* A pointer to one unsigned element of the kind. */
#define QD(kind) ((kind) | QD_PTR | QD_UNSIGNED)
/* A buffer of n bytes. */
#define QD_FIXED(kind, n) (QD(kind) | ((u32)(n) << 16))
/* A buffer whose byte count is the u32 that argument `pos` (0-based) points
 * to; when pos is the argument's own position the buffer is a text that runs
 * to its first zero element. */
#define QD_COUNTED(kind, pos) (QD(kind) | 0x40000000u | ((u32)(pos) << 16))

#define QD_IN_BYTES(pos) QD_COUNTED(QD_BYTE, pos)
#define QD_OUT_BYTES(pos) (QD_OUT | QD_COUNTED(QD_BYTE, pos))
#define QD_IN_U16 QD(QD_U16)
#define QD_IN_U32 QD(QD_U32)
#define QD_OUT_U16 (QD_OUT | QD(QD_U16))
#define QD_OUT_U32 (QD_OUT | QD(QD_U32))
#define QD_LEN QD_OUT_U32
/* An 8-byte key, IV, whitening key or seed given to the call: secret. */
#define QD_KEY8 (QD_FIXED(QD_BYTE, 8) | QD_SECRET)
/* An 8-byte result (a MAC, a hash); add QD_SECRET for a generated key. */
#define QD_OUT_KEY8 (QD_OUT | QD_FIXED(QD_BYTE, 8))
#define QD_MP_IN (QD(QD_U16) | QD_MPNUM)
#define QD_MP_OUT (QD_OUT | QD(QD_U16) | QD_MPNUM)
/* Private numbers (RSA d, p, q, dP, dQ, qInv; DH and DSS private values). */
#define QD_MP_SECRET_IN (QD_MP_IN | QD_SECRET)
#define QD_MP_SECRET_OUT (QD_MP_OUT | QD_SECRET)
#define QD_IN_HANDLE QD(QD_HANDLE)
#define QD_OUT_HANDLE (QD_OUT | QD(QD_HANDLE))
#define QD_STATUS (QD_OUT | QD(QD_U16))

#ifdef __cplusplus
extern "C" {
#endif

/* Rows:
 *   QEL_FUNC(name, id, return type, (arguments))  export with a trace row
 *   QEL_RAW(name, return type, (arguments))       export without a trace row
 *   QEL_STEP(name, id, (arguments))               traced inner step only
 *   QEL_ARG(C type, name, descriptor)             one argument
 */
#define QEL_ARG(type, name, desc) type name
#define QEL_FUNC(name, id, ret, args) QEL_API ret QELCALL name args;
#define QEL_RAW(name, ret, args) QEL_API ret QELCALL name args;
#define QEL_STEP(name, id, args)
#include "qel/exports.def"
#undef QEL_ARG
#undef QEL_FUNC
#undef QEL_RAW
#undef QEL_STEP

#ifdef __cplusplus
}
#endif

#endif /* QEL_H */

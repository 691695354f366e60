// X509RSA: RSA key files made, checked, re-enciphered, cut down to their
// public key and converted between the key-file and the bare layout.
#pragma once

#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

// The room of every key file the commands build: more than the longest key
// file the key-file code writes.
constexpr u32 kX509RsaOutRoom = 32768;

// gen, chkpri, chkpub, dumpri, dumpub, dump, cryp, getpub, cnv, and a zero
// row.
extern const SubCmdRow X509RsaCommands[];

}  // namespace qel

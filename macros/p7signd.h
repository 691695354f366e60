// P7SIGND: PKCS#7 signedData messages signed by the sender a signing
// configuration file names (macros/sign_config.h), signed again by further
// senders, countersigned, opened and checked.
#pragma once

#include "asn/algorithm.h"
#include "asn/node.h"
#include "macros/sign_config.h"
#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

extern const SubCmdRow P7SigndCommands[];

// The common handler of addsnd (mode 0: a further signer) and addcs (mode
// 1: the sender's countersignature).
u16 P7SigndAdd(OptRow* rows, u32 mode);

// 199 when one of the SignerInfos of the set names the certificate, else
// 0; the structural alert of P7SignerIsCert stops it.
u16 P7AlreadySigned(AsnNode* signerInfos, AsnNode* certificate);
// Adds the record's sender's countersignature to each SignerInfo of the
// set that is not the sender's own, at the deepest level: a SignerInfo
// that holds a countersignature passes it on to the countersignatures it
// holds. Counts them in record->countersignatures; 0 or the alert.
u16 P7Countersign(AsnNode* signerInfos, SignCfg* record);
// Verifies the SignerInfos of the set, and the countersignatures below
// them, that the certificate made: 0 or the first alert (29, 15, 10, 251);
// *found is set to 1 when one was the certificate's.
u16 P7VerifyBySigner(AsnNode* signerInfos, AsnNode* certificate, AlgRec* publicKey, AsnNode* content, u32* found);

}  // namespace qel

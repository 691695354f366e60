// The text dump of PKCS#7 messages (P7Dump).
//
// The report is a walk of a field list, as for certificates, but the rows
// are looked up by the names the PKCS#7 checkers stamp into the message,
// each under the node its parent row found (the message itself at the top),
// and the callback decides what the walk visits:
//
//   - the top list is contentType and content; the content row's children
//     are chosen by the content type (none for data: the row is left out);
//   - a set of structures (signerInfos, recipientInfos) is visited once per
//     element: the row descends into the element's list with the element
//     as the node its children are looked up under, and the list's last
//     row, "__end", moves to the next element and links back to the list
//     until none is left. The elements' lines sit one level deeper than
//     their set's heading, under a heading with the element's name
//     (signerInfo.1, signerInfo.2, ...); an empty set writes nothing;
//   - algorithm identifiers are a line with the algorithm's name and their
//     parameters below it (parameter.1, parameter.2, ... when unnamed);
//   - certificates and revocation lists are dumped whole, each in a box
//     titled with its name (certificate.1, crl.1);
//   - attributes are their type and values by type; a countersignature is
//     a reference (<see reference #n>) to a section after the report, under
//     "CounterSignatures Information", where each referenced SignerInfo is
//     dumped in turn (countersignatures of countersignatures join the end
//     of the list as they are met; the list grows as needed).
//
// A field the message lacks is written "<unset>"; a leaf that has no text
// (a NULL) writes no line.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/pkcs7.h"
#include "asn/pkcs7_check.h"
#include "asn/text_dumps.h"
#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/macro_frame.h"
#include "support/memory.h"
#include "support/option_parser.h"

namespace qel {
namespace {

constexpr u32 kWidth = kDumpWidthCertificate;

constexpr TreeRow Row(const TreeRow* level, size_t i, size_t n, const char* name, const TreeRow* child = nullptr) {
  return TreeRow{name, child, i + 1 < n ? level + i + 1 : nullptr, 0};
}

constexpr TreeRow kIssuerSerialList[2] = {
    Row(kIssuerSerialList, 0, 2, "issuer", DumpNameList),
    Row(kIssuerSerialList, 1, 2, "serialNumber"),
};

constexpr const char* kEnd = "__end";

constexpr TreeRow kSignerList[8] = {
    Row(kSignerList, 0, 8, "version"),
    Row(kSignerList, 1, 8, "issuerAndSerialNumber", kIssuerSerialList),
    Row(kSignerList, 2, 8, "digestAlgorithm"),
    Row(kSignerList, 3, 8, "authenticatedAttributes"),
    Row(kSignerList, 4, 8, "digestEncryptionAlgorithm"),
    Row(kSignerList, 5, 8, "encryptedDigest"),
    Row(kSignerList, 6, 8, "unauthenticatedAttributes"),
    Row(kSignerList, 7, 8, kEnd),
};

// The fields of a countersignature: the signer list without "__end".
constexpr TreeRow kCounterSignatureList[7] = {
    Row(kCounterSignatureList, 0, 7, "version"),
    Row(kCounterSignatureList, 1, 7, "issuerAndSerialNumber", kIssuerSerialList),
    Row(kCounterSignatureList, 2, 7, "digestAlgorithm"),
    Row(kCounterSignatureList, 3, 7, "authenticatedAttributes"),
    Row(kCounterSignatureList, 4, 7, "digestEncryptionAlgorithm"),
    Row(kCounterSignatureList, 5, 7, "encryptedDigest"),
    Row(kCounterSignatureList, 6, 7, "unauthenticatedAttributes"),
};

constexpr TreeRow kRecipientList[5] = {
    Row(kRecipientList, 0, 5, "version"),
    Row(kRecipientList, 1, 5, "issuerAndSerialNumber", kIssuerSerialList),
    Row(kRecipientList, 2, 5, "keyEncryptionAlgorithm"),
    Row(kRecipientList, 3, 5, "encryptedKey"),
    Row(kRecipientList, 4, 5, kEnd),
};

constexpr TreeRow kEncryptedContentList[2] = {
    Row(kEncryptedContentList, 0, 2, "contentType"),
    Row(kEncryptedContentList, 1, 2, "contentEncryptionAlgorithm"),
};

// The children of the content row, by content type.
constexpr TreeRow kSignedList[5] = {
    Row(kSignedList, 0, 5, "version"),      Row(kSignedList, 1, 5, "digestAlgorithms"),
    Row(kSignedList, 2, 5, "certificates"), Row(kSignedList, 3, 5, "crls"),
    Row(kSignedList, 4, 5, "signerInfos"),
};
constexpr TreeRow kEnvelopedList[3] = {
    Row(kEnvelopedList, 0, 3, "version"),
    Row(kEnvelopedList, 1, 3, "recipientInfos"),
    Row(kEnvelopedList, 2, 3, "encryptedContentInfo", kEncryptedContentList),
};
constexpr TreeRow kSignedEnvelopedList[7] = {
    Row(kSignedEnvelopedList, 0, 7, "version"),
    Row(kSignedEnvelopedList, 1, 7, "recipientInfos"),
    Row(kSignedEnvelopedList, 2, 7, "digestAlgorithms"),
    Row(kSignedEnvelopedList, 3, 7, "encryptedContentInfo", kEncryptedContentList),
    Row(kSignedEnvelopedList, 4, 7, "certificates"),
    Row(kSignedEnvelopedList, 5, 7, "crls"),
    Row(kSignedEnvelopedList, 6, 7, "signerInfos"),
};
constexpr TreeRow kDigestedList[3] = {
    Row(kDigestedList, 0, 3, "version"),
    Row(kDigestedList, 1, 3, "digestAlgorithm"),
    Row(kDigestedList, 2, 3, "digest"),
};
constexpr TreeRow kEncryptedList[2] = {
    Row(kEncryptedList, 0, 2, "version"),
    Row(kEncryptedList, 1, 2, "encryptedContentInfo", kEncryptedContentList),
};

struct ContentRow {
  i32 type;               // the contentType's row of the OID table
  const TreeRow* children;  // nullptr: the content row is left out
};
constexpr ContentRow kContents[] = {
    {kOidData, nullptr},
    {kOidSignedData, kSignedList},
    {kOidEnvelopedData, kEnvelopedList},
    {kOidSignedAndEnvelopedData, kSignedEnvelopedList},
    {kOidDigestedData, kDigestedList},
    {kOidEncryptedData, kEncryptedList},
};

// How a row's node is written, by the row's exact name.
enum Kind : u32 { kPlain = 0, kStructures = 1, kAlgorithm = 2, kCertificates = 3, kCrls = 4, kAttributes = 5,
                  kAlgorithms = 6 };
struct KindRow {
  const char* name;
  const TreeRow* elementList;
  Kind kind;
};
constexpr KindRow kKinds[] = {
    {"digestEncryptionAlgorithm", nullptr, kAlgorithm},
    {"digestAlgorithm", nullptr, kAlgorithm},
    {"keyEncryptionAlgorithm", nullptr, kAlgorithm},
    {"contentEncryptionAlgorithm", nullptr, kAlgorithm},
    {"digestAlgorithms", nullptr, kAlgorithms},
    {"certificates", nullptr, kCertificates},
    {"crls", nullptr, kCrls},
    {"signerInfos", kSignerList, kStructures},
    {"recipientInfos", kRecipientList, kStructures},
    {"authenticatedAttributes", nullptr, kAttributes},
    {"unauthenticatedAttributes", nullptr, kAttributes},
};

const KindRow* KindOf(const char* name) {
  for (const KindRow& row : kKinds)
    if (std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

// What each element of the walk's stack carries after its row: where the
// row's name was looked up and what was found; for a set, the set, the
// current element, its position and the elements' list.
struct Place {
  AsnNode* parent;
  AsnNode* node;
  u32 index;
  u32 count;
  const TreeRow* elementList;
};
constexpr u32 kElementSize = kTreeRowUnit + sizeof(Place);

Place& PlaceOf(TreeRow* element) { return *reinterpret_cast<Place*>(TreeOwnBytes(element)); }

struct P7DumpJob {
  UfFile* out;
  AsnNode* root;
  const u8* table;
  u32 extraDepth;
  std::vector<AsnNode*> refs;  // the countersignature value SETs met
  u32 refNext;
  u16 status;  // the callback's last result, told apart from the walker's own
};

bool IsConstructed(const AsnNode* node) { return node && node->kind == kAsnConstructed; }

// One line of a node's text. A node without a text (a NULL) writes none and
// is not a failure; memory running out is.
u16 NodeLine(UfFile* out, u32 depth, const char* label, AsnNode* node) {
  u16 status = 0;
  AsnBlock<char> text(AsnNodeText(node, &status));
  if (!text) return status == kAlertNoMemory ? status : 0;
  return HexDumpLine(out, depth, label, kWidth, text.get());
}

u16 P7DumpParams(UfFile* out, u32 depth, AsnNode* node, u32 first) {
  u16 status = 0;
  for (u32 i = first; IsConstructed(node) && i < node->count && !status; ++i) {
    AsnNode* child = node->kids[i];
    char numbered[32];
    std::snprintf(numbered, sizeof numbered, "parameter.%u", i - first + 1);
    const char* label = child->name[0] ? child->name : numbered;
    if (child->kind == kAsnConstructed) {
      status = HexDumpLine(out, depth, label, kWidth, nullptr);
      if (!status) status = P7DumpParams(out, depth + 1, child, 0);
    } else if (child->kind != kAsnNull) {
      status = NodeLine(out, depth, label, child);
    }
  }
  if (!status) UfFlush(out);
  return status;
}

u16 P7DumpAlgId(UfFile* out, u32 depth, AsnNode* node) {
  if (!IsConstructed(node) || node->count == 0) return HexDumpLine(out, depth, node->name, kWidth, "<unset>");
  if (u16 status = NodeLine(out, depth, node->name, node->kids[0])) return status;
  return P7DumpParams(out, depth + 1, node, 1);
}

u16 P7DumpAttribute(P7DumpJob& job, u32 depth, AsnNode* attribute) {
  if (!IsConstructed(attribute) || attribute->count == 0) return 0;
  AsnNode* type = attribute->kids[0];
  u16 status = 0;
  AsnBlock<char> text(AsnNodeText(type, &status));
  if (!text) return status;
  if ((status = HexDumpLine(job.out, depth, "attributeType", kWidth, text.get()))) return status;
  AsnNode* values = attribute->count > 1 ? attribute->kids[1] : nullptr;
  if (!IsConstructed(values) || values->count == 0 || type->kind != kAsnOid) return 0;
  switch (type->row) {
    case kOidEmailAddress:
    case kOidContentType:
    case kOidMessageDigest:
    case kOidSigningTime: return P7DumpParams(job.out, depth + 1, values, 0);
    case kOidCountersignature: {
      job.refs.push_back(values);
      char reference[48];
      std::snprintf(reference, sizeof reference, "<see reference #%zu>", job.refs.size());
      return HexDumpLine(job.out, depth, "attributeValue", kWidth, reference);
    }
    case kOidSMIMECapabilities:
      for (u32 i = 0; i < values->count && !status; ++i) {
        AsnNode* capabilities = values->kids[i];
        for (u32 c = 0; IsConstructed(capabilities) && c < capabilities->count && !status; ++c)
          status = P7DumpAlgId(job.out, depth + 1, capabilities->kids[c]);
      }
      return status;
    default: return 0;
  }
}

u16 ElementHeading(P7DumpJob& job, u32 depth, const AsnNode* element) {
  return HexDumpLine(job.out, depth, element->name, kWidth, nullptr);
}

u16 FieldLine(Stack* path, TreeRow* row, P7DumpJob& job) {
  const u32 depth = StkCount(path);
  Place& place = PlaceOf(row);
  place.parent = depth ? PlaceOf(static_cast<TreeRow*>(StkPeek(path, 0))).node : job.root;
  place.node = place.parent ? AsnFind(place.parent, row->name) : nullptr;
  const u32 at = depth + job.extraDepth;

  if (StrCmpCase(row->name, kEnd, 0) == 0) {
    // The end of one element of the set of the row above.
    Place& set = PlaceOf(static_cast<TreeRow*>(StkPeek(path, 0)));
    if (++set.index < set.count) {
      row->sibling = set.elementList;
      set.node = set.parent->kids[set.index];
      return ElementHeading(job, at - 1, set.node);
    }
    --job.extraDepth;
    return 0;
  }
  AsnNode* node = place.node;
  if (!node) return HexDumpLine(job.out, at, row->name, kWidth, "<unset>");

  const KindRow* kind = KindOf(row->name);
  if (!kind) return row->child ? HexDumpLine(job.out, at, row->name, kWidth, nullptr) : NodeLine(job.out, at, row->name, node);

  const u32 count = IsConstructed(node) ? node->count : 0;
  u16 status = 0;
  switch (kind->kind) {
    case kAlgorithm: return P7DumpAlgId(job.out, at, node);
    case kCertificates:
    case kCrls:
      for (u32 i = 0; i < count && !status; ++i) {
        AsnNode* element = node->kids[i];
        PrintBox(job.out, element->name);
        status = kind->kind == kCertificates ? CrtDumpTree(job.out, element, job.table)
                                             : CrlDumpTree(job.out, element, job.table);
      }
      PrintBox(job.out, nullptr);
      return status;
    case kAttributes:
    case kAlgorithms:
      status = HexDumpLine(job.out, at, row->name, kWidth, nullptr);
      for (u32 i = 0; i < count && !status; ++i)
        status = kind->kind == kAttributes ? P7DumpAttribute(job, at + 1, node->kids[i])
                                           : P7DumpAlgId(job.out, at + 1, node->kids[i]);
      return status;
    case kStructures:
      place.parent = node;
      place.node = count ? node->kids[0] : nullptr;
      place.index = 0;
      place.count = count;
      place.elementList = kind->elementList;
      if (count == 0) return 0;
      if ((status = HexDumpLine(job.out, at, row->name, kWidth, nullptr))) return status;
      ++job.extraDepth;
      row->child = kind->elementList;
      return ElementHeading(job, depth + job.extraDepth, node->kids[0]);
    case kPlain: break;
  }
  return 0;
}

u16 P7DumpFieldLine(Stack* path, TreeRow* row, void* argument) {
  P7DumpJob& job = *static_cast<P7DumpJob*>(argument);
  job.status = FieldLine(path, row, job);
  return job.status;
}

u16 Walk(const TreeRow* list, P7DumpJob& job) {
  WalkDesc desc{list, P7DumpFieldLine, &job, {}, kElementSize};
  job.status = 0;
  const u16 stop = TreeWalk(&desc);
  if (stop && stop != job.status) {
    AlertRaise(kAlertNoMemory);
    return kAlertNoMemory;
  }
  return stop;
}

// The section of the countersignatures: each reference and the fields of
// its first SignerInfo, under the job's root set to its value SET.
u16 P7DumpCounterSigs(P7DumpJob& job) {
  AsnNode* root = job.root;
  u16 status = 0;
  while (!status && job.refNext < job.refs.size()) {
    if (job.refNext) PrintBox(job.out, nullptr);
    ++job.refNext;
    char reference[32];
    std::snprintf(reference, sizeof reference, "<#%u>", job.refNext);
    status = HexDumpLine(job.out, 0, "reference", kWidth, reference);
    job.root = job.refs[job.refNext - 1];
    if (!status) status = Walk(kCounterSignatureList, job);
  }
  job.root = root;
  return status;
}

u16 Refuse(u16 code) {
  AlertRaise(code);
  return code;
}

struct TreeFreer {
  void operator()(AsnNode* node) const { AsnFree(node); }
};

}  // namespace

u16 P7Dump(OptRow* rows) {
  P7DumpJob job{};
  UfConv* conv = nullptr;
  u16 result = OptXtbl(rows, "fdump", &conv);
  std::unique_ptr<UfConv, void (*)(UfConv*)> convHolder(conv, [](UfConv* c) { XtblFree(nullptr, c); });
  if (result) return result;

  const OptRow* fin = OptGet(rows, "fin");
  const char* name = fin && fin->present ? fin->value.text : nullptr;
  if (!name || !UfExists(name)) return Refuse(kAlertCannotOpenInput);
  std::unique_ptr<AsnNode, TreeFreer> message(AsnLoadFile(name));
  if (!message) return Refuse(kAlertAsnParse);
  if (!P7IsContentInfo(message.get())) return Refuse(kAlertBadP7);
  job.table = conv ? conv->table : nullptr;

  job.out = OptOpenFile(rows, "fdump", kUfText | kUfWrite, conv, &result);
  if (!job.out) return result;
  PrintBox(job.out, "PKCS#7 - General Information");

  // The top list, its content row's children chosen by the content type.
  TreeRow top[2] = {{"contentType", nullptr, &top[1], 0}, {"content", nullptr, nullptr, 0}};
  const AsnNode* type = AsnFind(message.get(), "contentType");
  const ContentRow* content = nullptr;
  for (const ContentRow& row : kContents)
    if (type && type->kind == kAsnOid && type->row == row.type) content = &row;
  if (!content) {
    result = Refuse(kAlertP7Incongruous);
  } else {
    top[1].child = content->children;
    if (!content->children) top[0].sibling = nullptr;
    job.root = message.get();
    result = Walk(top, job);
    if (!result && !job.refs.empty()) {
      PrintBox(job.out, "CounterSignatures Information");
      result = P7DumpCounterSigs(job);
    }
  }
  PrintBox(job.out, nullptr);
  const u16 closed = UfClose(job.out);
  return result ? result : closed;
}

}  // namespace qel

// The PKCS#7 reader exports READP7, LOADP7, FREEP7, GETP7, GETP7CT and
// GETP7CL, with the text of one node (AsnNodeText) and the field paths of
// GETP7.
//
// A loaded message is the root of its tree in the object handle table
// (kind kObjPkcs7), named by P7IsContentInfo when it was loaded. A field
// path names fields by those names from the outer ContentInfo down, each
// part looked up depth-first under the node the part before found
// (contentType; signerInfo.1.issuerAndSerialNumber.issuer.commonName;
// signerInfo.1.authenticatedAttributes.messageDigest.1.attributeValue.1).
// After "authenticatedAttributes" (or "unauthenticatedAttributes") come an
// attribute type and its occurrence, after "attributeValue" a value number,
// both counted from 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "asn/der.h"
#include "asn/object_table.h"
#include "asn/pkcs7.h"
#include "asn/pkcs7_check.h"
#include "asn/text.h"
#include "asn/x509_fields.h"
#include "asn/x509_tree.h"
#include "support/alerts.h"

namespace qel {
namespace {

constexpr u32 kFileNameMax = 511;
constexpr u32 kPathMax = 2048;
constexpr u32 kPathPartsMax = 226;
// GETP7CT and GETP7CL write at most this many octets.
constexpr u32 kItemMax = 65536;
constexpr u16 kTextParam = 4, kItemParam = 3;

// Words whose dot belongs to the number after them: signerInfo.2 is one
// part.
constexpr std::string_view kNumberedWords[] = {"algorithm", "attribute", "signerInfo", "recipientInfo"};

// Paths into these are not served: GETP7CT and GETP7CL give certificates
// and revocation lists, and the inner content is a message of its own.
constexpr const char* kRefusedParts[] = {"contentInfo", "certificates", "crls"};

char* NewText(std::string_view s) {
  char* text = static_cast<char*>(AsnAlloc(s.size() + 1));
  if (text) std::memcpy(text, s.data(), s.size());
  return text;
}

std::string HexOf(const u8* bytes, u32 n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(size_t{n} * 2, '0');
  for (u32 i = 0; i < n; ++i) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

// The arcs of an OID outside the table, "1-2-840-113549".
bool ArcsText(const AsnNode* oid, std::string* s) {
  u32 count = 0;
  AsnBlock<u32> arcs(AsnOidDecode(oid->val, oid->len, &count));
  if (!arcs) return false;
  for (u32 i = 0; i < count; ++i) *s += (i ? "-" : "") + std::to_string(arcs.get()[i]);
  return true;
}

// A decimal number of a path part, 0 when the part is no such number.
u32 PartNumber(const std::string& part) {
  if (part.empty() || part.size() > 9) return 0;
  u32 v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<u32>(c - '0');
  }
  return v;
}

// The parts of a path (Data model of GETP7): split at every dot, except the
// dot after a numbered word.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  bool joined = false;
  for (char c : path) {
    if (c != '.') {
      current += c;
      continue;
    }
    bool numbered = false;
    for (std::string_view word : kNumberedWords) numbered = numbered || (!joined && current == word);
    if (numbered) {
      current += c;
      joined = true;
      continue;
    }
    parts.push_back(current);
    current.clear();
    joined = false;
  }
  parts.push_back(current);
  return parts;
}

bool TextEquals(AsnNode* node, const std::string& expected) {
  AsnBlock<char> text(AsnNodeText(node, nullptr));
  return text && expected == text.get();
}

// The node a path leads to from the root, or NULL when it leads nowhere.
AsnNode* WalkPath(AsnNode* node, const std::vector<std::string>& parts) {
  const size_t n = parts.size();
  for (size_t i = 0; i < n && node;) {
    const std::string& part = parts[i];
    if (part.find("authenticatedAttributes") != std::string::npos) {
      AsnNode* set = AsnFind(node, part.c_str());
      if (!set || i + 1 == n) {
        node = set;
        ++i;
        continue;
      }
      if (i + 2 == n) return nullptr;
      const u32 occurrence = PartNumber(parts[i + 2]);
      if (occurrence == 0) return nullptr;
      AsnNode* found = nullptr;
      u32 matches = 0;
      for (u32 a = 0; IsConstructed(set) && a < set->count && !found; ++a) {
        AsnNode* type = AsnFind(set->kids[a], "attributeType");
        if (!type) break;
        if (TextEquals(type, parts[i + 1]) && ++matches == occurrence) found = set->kids[a];
      }
      node = found;
      i += 3;
    } else if (part.find("attributeValue") != std::string::npos) {
      AsnNode* values = AsnFind(node, part.c_str());
      const u32 number = i + 1 < n ? PartNumber(parts[i + 1]) : 0;
      if (!IsConstructed(values) || number == 0 || number > values->count) return nullptr;
      node = values->kids[number - 1];
      i += 2;
    } else {
      node = AsnFind(node, part.c_str());
      ++i;
    }
  }
  return node;
}

// The message's own certificates or crls: those of its SignedData or
// SignedAndEnvelopedData, not of a message nested in it.
AsnNode* OwnItems(AsnNode* root, const char* name) {
  if (!IsConstructed(root) || root->count < 2 || !AsnIsContext(root->kids[1], 0) || root->kids[1]->count == 0)
    return nullptr;
  AsnNode* body = root->kids[1]->kids[0];
  for (u32 i = 0; IsConstructed(body) && i < body->count; ++i)
    if (std::strcmp(body->kids[i]->name, name) == 0) return body->kids[i];
  return nullptr;
}

// The message behind a handle: NULL for an empty slot (and 0 or a handle
// outside the table); *otherKind when the slot holds another kind.
AsnNode* MessageOf(u32 handle, bool* otherKind) {
  *otherKind = false;
  if (handle < 1 || handle > kHandleSlots) return nullptr;
  AsnNode* root = ObjTree(handle, kObjPkcs7);
  *otherKind = !root && ObjGet(handle, kHdlAnyKind) != nullptr;
  return root;
}

// The loaders' end: a tree that is a message goes into the table.
void StoreMessage(AsnNode* tree, u32* handle) {
  if (!tree) {
    AlertRaise(kAlertAsnParse);
    return;
  }
  if (!P7IsContentInfo(tree)) {
    AsnFree(tree);
    AlertRaise(kAlertBadP7);
    return;
  }
  *handle = ObjPut(tree, kObjPkcs7);
}

// GETP7CT and GETP7CL: the DER of element `number` of the message's list.
u16 GetItem(u16 id, const u32* handle, const u32* number, u8* der, u32* len, u16* status, const char* list) {
  Frame frame(id, status, handle, number, der, len, status);
  if (!handle || *handle == 0) return frame.bad(2, 1);
  if (!number) return frame.bad(2, 2);
  if (!der) return frame.bad(3, 3);
  if (!len) return frame.bad(3, 4);
  if (*number == 0) return frame.bad(2, 2);
  *len = 0;
  bool otherKind;
  AsnNode* root = MessageOf(*handle, &otherKind);
  if (otherKind) AlertRaise(kAlertBadP7);
  AsnNode* items = OwnItems(root, list);
  if (!IsConstructed(items) || *number > items->count) return frame.done();
  u32 size = 0;
  AsnBlock<u8> encoding(AsnEncode(items->kids[*number - 1], &size));
  if (!encoding) AlertRaise(kAlertNoMemory);
  else if (size > kItemMax) AlertArg(kAlertBadOutputLength, kItemParam);
  else {
    std::memcpy(der, encoding.get(), size);
    *len = size;
  }
  return frame.done();
}

}  // namespace

char* AsnNodeText(AsnNode* node, u16* status) {
  std::string s;
  u16 alert = 0;
  if (!node) {
    alert = kAlertAsnParse;
  } else {
    switch (node->kind) {
      case kAsnInteger:
        s = node->len <= 4 ? std::to_string(node->value) : HexOf(node->val, node->len);
        break;
      case kAsnOctets:
        if ((node->tag & 0x1F) == kAsnTagOctetString) {
          s = HexOf(node->val, node->len);
        } else if (AsnBlock<char> text(AsnToText(node)); text) {
          s = text.get();
        } else {
          s.assign(reinterpret_cast<const char*>(node->val), strnlen(reinterpret_cast<const char*>(node->val), node->len));
        }
        break;
      case kAsnOid:
        if (node->row >= 0) {
          char name[kFileNameMax + 1];
          AsnOidName(node->row, name, sizeof name);
          s = name;
        } else if (!ArcsText(node, &s)) {
          alert = kAlertNoMemory;
        }
        break;
      case kAsnTime: s = node->text; break;
      case kAsnBits: s = node->len > 1 ? HexOf(node->buf, node->len - 1) : ""; break;
      case kAsnConstructed: s = "CLASSEQ"; break;
      case kAsnBoolean: s = node->octet ? "1" : "0"; break;
      case kAsnIndirect: s = "[file]"; break;
      default: alert = kAlertAsnParse; break;
    }
  }
  char* text = alert ? nullptr : NewText(s);
  if (!alert && !text) alert = kAlertNoMemory;
  if (alert) {
    AlertRaise(alert);
    if (status) *status = alert;
  }
  return text;
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL READP7(const u8* name, const u32* len, u32* handle, u16* status) {
  Frame frame(119, status, name, len, handle, status);
  if (!name) return frame.bad(2, 1);
  if (!len) return frame.bad(2, 2);
  if (!handle) return frame.bad(3, 3);
  if (*len > kFileNameMax) return frame.bad(5, 2);
  *handle = 0;
  char file[kFileNameMax + 1];
  std::memcpy(file, name, *len);
  file[*len] = '\0';
  StoreMessage(AsnLoadFile(file), handle);
  return frame.done();
}

QEL_API u16 QELCALL LOADP7(const u8* der, const u32* len, u32* handle, u16* status) {
  Frame frame(120, status, der, len, handle, status);
  if (!der) return frame.bad(2, 1);
  if (!len) return frame.bad(2, 2);
  if (!handle) return frame.bad(3, 3);
  *handle = 0;
  StoreMessage(DERparse(der, *len), handle);
  return frame.done();
}

QEL_API u16 QELCALL FREEP7(u32* handle, u16* status) {
  Frame frame(121, status, handle, status);
  if (!handle) return frame.bad(2, 1);
  bool otherKind;
  if (MessageOf(*handle, &otherKind)) ObjRelease(*handle, kObjPkcs7);
  if (otherKind) {
    AlertRaise(kAlertBadP7);
    return frame.done();
  }
  *handle = 0;
  return frame.done();
}

QEL_API u16 QELCALL GETP7(const u32* handle, const u8* path, const u32* pathLen, u8* text, u32* textLen,
                          u16* status) {
  Frame frame(122, status, handle, path, pathLen, text, textLen, status);
  if (!handle || *handle == 0) return frame.bad(2, 1);
  if (!path) return frame.bad(2, 2);
  if (!pathLen) return frame.bad(2, 3);
  if (!text) return frame.bad(3, 4);
  if (!textLen) return frame.bad(3, 5);
  if (*pathLen == 0 || *pathLen > kPathMax) return frame.bad(2, 3);
  const std::string_view pathText(reinterpret_cast<const char*>(path), *pathLen);
  const std::vector<std::string> parts = SplitPath(pathText);
  if (parts.size() > kPathPartsMax) return frame.bad(2, 2);
  text[0] = '\0';
  *textLen = 0;
  for (const char* refused : kRefusedParts)
    if (pathText.find(refused) != std::string_view::npos) return frame.done();
  bool otherKind;
  AsnNode* root = MessageOf(*handle, &otherKind);
  if (otherKind) AlertRaise(kAlertBadP7);
  AsnNode* node = root ? WalkPath(root, parts) : nullptr;
  if (!node) return frame.done();
  AsnBlock<char> value(AsnNodeText(node, nullptr));
  if (!value) return frame.done();
  const size_t n = std::strlen(value.get());
  if (n > kFieldTextMax) {
    AlertArg(kAlertBadOutputLength, kTextParam);
    return frame.done();
  }
  std::memcpy(text, value.get(), n + 1);
  *textLen = static_cast<u32>(n);
  return frame.done();
}

QEL_API u16 QELCALL GETP7CT(const u32* handle, const u32* number, u8* der, u32* len, u16* status) {
  return GetItem(123, handle, number, der, len, status, "certificates");
}

QEL_API u16 QELCALL GETP7CL(const u32* handle, const u32* number, u8* der, u32* len, u16* status) {
  return GetItem(124, handle, number, der, len, status, "crls");
}

}  // extern "C"

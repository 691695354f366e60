// AsnBuild: a constructed node from a list of typed entries.
//
// The list is read once, left to right. Tag, Implicit, Explicit and Name
// set a pending state; every other entry is an item. An item that exists
// gets the pending tag change (the last one given), then the pending label
// (on the EXPLICIT wrapper when there is one), and is added; after every
// item, present or not, the pending state is cleared. So an absent item
// drops its label and tag with it and the list goes on.
//
// Every item is held as one owned reference from the moment it is made:
// a made node, an Own node, or a Share node with its reference counted. An
// item that cannot be added (no memory for the wrapper or the child array)
// is released through AsnFree, which for a Share node gives the reference
// back; the label and tag it was given are put back first.
#include <cstring>

#include "asn/node.h"

namespace qel {

namespace {

struct Pending {
  AsnOp tagOp = AsnOp::Absent;  // Tag, Implicit or Explicit
  u8 tag = 0;
  const char* name = nullptr;
};

u32 Length(const char* text) { return static_cast<u32>(std::strlen(text)); }

AsnNode* Text(u8 tag, const char* text) { return text ? AsnNewOctets(tag, text, Length(text)) : nullptr; }
AsnNode* Time(u8 tag, const char* text) { return text ? AsnNewTime(tag, text, Length(text)) : nullptr; }

// The item an entry makes, or NULL when it is absent or cannot be made.
AsnNode* MakeItem(const AsnEntry& e) {
  switch (e.op()) {
    case AsnOp::Bool: return AsnNewBool(kAsnTagBoolean, e.number());
    case AsnOp::Ia5: return Text(kAsnTagIa5, e.text());
    case AsnOp::Share: return AsnShare(e.node()) ? e.node() : nullptr;
    case AsnOp::OidRow: {
      const i32 row = e.number();
      if (row < 0 || row >= kAsnOidRows) return nullptr;
      return AsnNewOid(kAsnTagOid, AsnOidTable[row].content, AsnOidTable[row].length);
    }
    case AsnOp::Int: return AsnNewInt(kAsnTagInteger, e.number(), nullptr, 0);
    case AsnOp::Own: return e.node();
    case AsnOp::Printable: return Text(kAsnTagPrintable, e.text());
    case AsnOp::UtcTime: return Time(kAsnTagUtcTime, e.text());
    case AsnOp::GenTime: return Time(kAsnTagGenTime, e.text());
    case AsnOp::Time: return Time(0, e.text());
    default: return nullptr;
  }
}

void Label(AsnNode* node, const char* label) {
  std::memset(node->name, 0, sizeof node->name);
  std::strncpy(node->name, label, kAsnNameMax);
}

// Applies the pending state to the item and adds it; the item is released
// when it cannot be added.
void AddItem(AsnNode* node, AsnNode* item, const Pending& pending) {
  if (pending.tagOp == AsnOp::Explicit) {
    // The tag and label go on the wrapper; the item is left as it is.
    AsnNode* wrapper = AsnNewConstructed(static_cast<u8>(kAsnContextConstructed | pending.tag));
    if (!wrapper || !AsnAdd(wrapper, item)) {
      AsnFree(wrapper);
      AsnFree(item);
      return;
    }
    if (pending.name) Label(wrapper, pending.name);
    if (!AsnAdd(node, wrapper)) AsnFree(wrapper);  // and with it the item
    return;
  }
  const u8 oldTag = item->tag;
  char oldName[sizeof item->name];
  std::memcpy(oldName, item->name, sizeof oldName);
  if (pending.tagOp == AsnOp::Tag) item->tag = pending.tag;
  if (pending.tagOp == AsnOp::Implicit)
    item->tag = static_cast<u8>((item->kind == kAsnConstructed ? kAsnContextConstructed : kAsnContextPrimitive) |
                                pending.tag);
  if (pending.name) Label(item, pending.name);
  if (AsnAdd(node, item)) return;
  item->tag = oldTag;  // a shared item goes back as it was
  std::memcpy(item->name, oldName, sizeof oldName);
  AsnFree(item);
}

}  // namespace

AsnNode* AsnBuild(u8 tag, std::initializer_list<AsnEntry> entries) {
  return AsnBuild(tag, std::span<const AsnEntry>(entries.begin(), entries.size()));
}

AsnNode* AsnBuild(u8 tag, std::span<const AsnEntry> entries) {
  AsnNode* node = AsnNewConstructed(tag);
  if (!node) {
    for (const AsnEntry& e : entries)
      if (e.op() == AsnOp::Own) AsnFree(e.node());
    return nullptr;
  }
  Pending pending;
  for (const AsnEntry& e : entries) {
    switch (e.op()) {
      case AsnOp::Tag:
      case AsnOp::Implicit:
      case AsnOp::Explicit:
        pending.tagOp = e.op();
        pending.tag = static_cast<u8>(e.number());
        continue;
      case AsnOp::Name: pending.name = e.text(); continue;
      default: break;
    }
    if (AsnNode* item = MakeItem(e)) AddItem(node, item, pending);
    pending = Pending{};
  }
  return node;
}

}  // namespace qel

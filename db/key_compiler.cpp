// Key definitions: the compiler, the evaluation on a record, and the three
// ways of comparing keys.
//
// A key definition is one or more terms joined by "+", evaluated left to
// right; a term is a field name, a definition in parentheses, or one of the
// functions lower, upper, rtrim, ltrim (one definition as argument) and
// substr (a definition, then two integers: the start from 1 and the count).
// The grammar, as a predictive parser reads it:
//
//   E -> T A R            A -> (empty)    before + ) , end
//   R -> "+" T B R        B -> (empty)    before + ) , end
//   R -> (empty)          before ) , end
//   T -> name | "(" E A ")" | upper O E C Z | lower O E C Z | rtrim O E C Z
//      | ltrim O E C Z | substr O E K N K N C Z
//   N -> integer   O -> "("   K -> ","   C -> ")"   Z -> (empty)
//
// and every other pairing of a symbol and a token is alert 132. The parser
// below descends the same rules. It reads a token at the moment a terminal
// is matched, never earlier, and tests the current token where the
// predictive parser's table would, so it accepts and refuses exactly the
// same texts, with the same alert: a token that cannot be read (a name that
// is no field, 102; a field of unknown type, 133; the lexer's own failure)
// stops it when it is read, a token out of place (132) when it is looked at.
//
// The tree: a field or an integer is a leaf; "+" joins its left and right
// operands (so A + B + C is (A + B) + C); a function node holds its
// argument in sub-node 0 and, for substr, the two integer leaves in
// sub-nodes 1 and 2. Parentheses leave no node. Every node owns its Value:
// a string for a C, B or D field, a double for an N field, and a string for
// "+" and every function. The key's type is the type of the root's Value.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "db/index.h"
#include "support/alerts.h"
#include "support/handles.h"
#include "support/memory.h"

namespace qel {

using namespace index;

namespace {

// Token codes of the key lexer.
constexpr u16 kTokPlus = '+';
constexpr u16 kTokOpen = '(';
constexpr u16 kTokClose = ')';
constexpr u16 kTokComma = ',';
constexpr u16 kTokLower = kTokKeyword + 0;
constexpr u16 kTokUpper = kTokKeyword + 1;
constexpr u16 kTokRTrim = kTokKeyword + 2;
constexpr u16 kTokLTrim = kTokKeyword + 3;
constexpr u16 kTokSubstr = kTokKeyword + 4;
constexpr const char* kKeywords[] = {"lower", "upper", "rtrim", "ltrim", "substr", nullptr};

// The words of a node: its token code and, for a field, the field's index.
constexpr int kWordToken = 0;
constexpr int kWordField = 1;

u16 TokenOf(const KeyExprNode* n) { return static_cast<u16>(n->words[kWordToken]); }

bool IsFunction(u16 token) { return token >= kTokLower && token <= kTokSubstr; }

// The twelve tokens the grammar knows.
bool KnownToken(u16 t) {
  return t == kTokPlus || t == kTokWord || t == kTokOpen || t == kTokClose || IsFunction(t) ||
         t == kTokInteger || t == kTokComma || t == kTokEnd;
}

// What may follow a term or a sum inside a definition (A, B and R).
bool EndsTerm(u16 t) { return t == kTokPlus || t == kTokClose || t == kTokComma || t == kTokEnd; }

u16 NoMemory() { return AlertSet(kAlertNoMemory); }

KeyExprNode* NewNode(u16 token, u16 field, u16 type) {
  KeyExprNode* n = static_cast<KeyExprNode*>(ObjNew(KeyExprNodeClass, nullptr));
  if (!n) return nullptr;
  n->words[kWordToken] = token;
  n->words[kWordField] = field;
  n->value.type = type;
  n->value.elementSize = type == kValDouble ? 8 : type == kValLong ? 4 : 1;
  return n;
}

struct Parser {
  const DbDesc* db;
  LexState lex;
  u16 token;  // the current token
  u16 field;  // its field index, for a name
  u16 fieldType;
  i32 integer;  // its value, for an integer

  // Reads the next token: 0 or the alert it raised.
  u16 Advance() {
    u16 code = LexNext(&lex);
    if (code) return AlertSet(code == kNoMemory ? kAlertNoMemory : MapLibCode(code));
    token = lex.token;
    if (token == kTokWord) {
      if (u16 bad = NdxFldIndex(db, lex.value->text, &field)) return bad;
      const u8 type = db->fields[field].type;
      if (type > archive::kTypeD) return AlertSet(kAlertNdxBadType);
      fieldType = type == archive::kTypeN ? kValDouble : kValString;
    } else if (token == kTokInteger) {
      integer = lex.value->i;
    }
    return 0;
  }

  // Matches a terminal and reads past it.
  u16 Expect(u16 t) { return token == t ? Advance() : AlertSet(kAlertNdxBadSyntax); }

  // E -> T A R, with R's sums: the node, or nullptr after an alert.
  KeyExprNode* Definition() {
    MemPtr<KeyExprNode> left(Term());
    if (!left) return nullptr;
    if (!EndsTerm(token)) return AlertSet(kAlertNdxBadSyntax), nullptr;  // A
    while (token == kTokPlus) {                                            // R -> "+" T B R
      if (Advance()) return nullptr;
      MemPtr<KeyExprNode> right(Term());
      if (!right) return nullptr;
      if (!EndsTerm(token)) return AlertSet(kAlertNdxBadSyntax), nullptr;  // B
      KeyExprNode* sum = NewNode(kTokPlus, 0, kValString);
      if (!sum) return NoMemory(), nullptr;
      sum->sub[0] = left.release();
      sum->sub[1] = right.release();
      left.reset(sum);
    }
    return left.release();  // R -> (empty) before ) , end
  }

  KeyExprNode* Term() {
    const u16 t = token;
    if (t == kTokWord) {
      KeyExprNode* leaf = NewNode(kTokWord, field, fieldType);
      if (!leaf) return NoMemory(), nullptr;
      MemPtr<KeyExprNode> held(leaf);
      if (Advance()) return nullptr;
      return held.release();
    }
    if (t == kTokOpen) {
      if (Advance()) return nullptr;
      MemPtr<KeyExprNode> inner(Definition());
      if (!inner) return nullptr;
      // A -> (empty), then ")": the sum's end already lies in A's set.
      if (Expect(kTokClose)) return nullptr;
      return inner.release();
    }
    if (!IsFunction(t)) return AlertSet(kAlertNdxBadSyntax), nullptr;
    MemPtr<KeyExprNode> node(NewNode(t, 0, kValString));
    if (!node) return NoMemory(), nullptr;
    if (Advance() || Expect(kTokOpen)) return nullptr;  // the keyword, O
    node->sub[0] = Definition();
    if (!node->sub[0]) return nullptr;
    if (t == kTokSubstr) {
      for (int i = 1; i <= 2; ++i) {
        if (Expect(kTokComma)) return nullptr;  // K
        if (token != kTokInteger) return AlertSet(kAlertNdxBadSyntax), nullptr;  // N
        node->sub[i] = NewNode(kTokInteger, 0, kValLong);
        if (!node->sub[i]) return NoMemory(), nullptr;
        node->sub[i]->value.length = 4;
        node->sub[i]->value.i = integer;
        if (Advance()) return nullptr;
      }
    }
    if (Expect(kTokClose)) return nullptr;  // C
    if (!KnownToken(token)) return AlertSet(kAlertNdxBadSyntax), nullptr;  // Z
    return node.release();
  }
};

// The field a leaf reads, or nullptr when the archive has no such field of
// the leaf's kind.
const DbFldDesc* LeafField(const DbDesc* db, const KeyExprNode* n) {
  const u32 i = n->words[kWordField];
  if (i >= db->header.fieldCount) return nullptr;
  const DbFldDesc* f = &db->fields[i];
  const bool number = f->type == archive::kTypeN;
  if (number != (n->value.type == kValDouble)) return nullptr;
  return f;
}

// A value function's failure as an alert.
u16 ValueFailed(u16 code) { return AlertSet(code == kNoMemory ? kAlertNoMemory : MapLibCode(code)); }

}  // namespace

u16 NdxFldIndex(const DbDesc* db, const char* name, u16* field) {
  const size_t length = std::strlen(name);
  if (length <= archive::kFieldNameSize) {
    char padded[archive::kFieldNameSize];
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, name, length);
    for (u32 i = 0; i < db->header.fieldCount; ++i) {
      if (std::memcmp(db->fields[i].name, padded, sizeof padded) == 0) {
        *field = static_cast<u16>(i);
        return 0;
      }
    }
  }
  return AlertSet(kAlertDbBadField);
}

u16 NdxKeyCompile(const DbDesc* db, const char* definition, KeyExprNode** tree) {
  Parser p{db, {kKeywords, kLexBlanks, kLexKeyWordChars, definition, '"', '"', 0, kTokNone, nullptr, kLexExact, 0},
           kTokNone, 0, 0, 0};
  KeyExprNode* root = nullptr;
  if (!p.Advance()) {
    root = p.Definition();
    if (root && p.token != kTokEnd) {
      AlertSet(kAlertNdxBadSyntax);
      ObjDelete(root);
      root = nullptr;
    }
  }
  LexRelease(&p.lex);
  if (!root) return StatusWord ? StatusWord : AlertSet(kAlertNdxBadSyntax);
  *tree = root;
  return 0;
}

u16 NdxKeyType(const KeyExprNode* tree) { return tree->value.type; }

NdxCompare NdxCompareFor(u16 keyType) {
  switch (keyType) {
    case kKeyInt: return NdxCmpInt;
    case kKeyDouble: return NdxCmpDbl;
    default: return NdxCmpStr;
  }
}

void NdxKeyFields(const KeyExprNode* n, u8* flags, u32 fieldCount) {
  if (!n) return;
  if (TokenOf(n) == kTokWord && n->words[kWordField] < fieldCount) flags[n->words[kWordField] + 1] = 1;
  for (const KeyExprNode* sub : n->sub) NdxKeyFields(sub, flags, fieldCount);
}

u16 NdxKeyEval(DbDesc* db, KeyExprNode* n) {
  if (!n) return AlertSet(kAlertNdxKeyInternal);
  Value& v = n->value;
  const u16 token = TokenOf(n);
  if (token == kTokWord) {
    const DbFldDesc* f = LeafField(db, n);
    if (!f) return AlertSet(kAlertNdxKeyInternal);
    const u32 field = n->words[kWordField] + 1;
    if (v.type == kValDouble) {
      FldGet(db, field, &v.d);
      v.length = 8;
      return 0;
    }
    // The leaf keeps its buffer from one key to the next.
    if (!v.text || MemSize(v.text) < f->size) {
      void* grown = MemRealloc(v.text, f->size);
      if (!grown) return NoMemory();
      v.text = static_cast<char*>(grown);
    }
    FldGet(db, field, v.text);
    v.text[f->size] = '\0';
    v.length = f->size;
    return 0;
  }
  if (token == kTokInteger) return 0;
  if (token != kTokPlus && !IsFunction(token)) return AlertSet(kAlertNdxKeyInternal);
  ValRelease(&v);
  u16 code = 0;
  if (token == kTokPlus) {
    if (!n->sub[1]) return AlertSet(kAlertNdxKeyInternal);
    if (NdxKeyEval(db, n->sub[0]) || NdxKeyEval(db, n->sub[1])) return StatusWord;
    code = ValConcat(&n->sub[0]->value, &n->sub[1]->value, &v);
  } else {
    if (NdxKeyEval(db, n->sub[0])) return StatusWord;
    Value* arg = &n->sub[0]->value;
    switch (token) {
      case kTokLower: code = ValLower(arg, &v); break;
      case kTokUpper: code = ValUpper(arg, &v); break;
      case kTokRTrim: code = ValRTrim(arg, &v); break;
      case kTokLTrim: code = ValLTrim(arg, &v); break;
      default: {
        const KeyExprNode* start = n->sub[1];
        const KeyExprNode* count = n->sub[2];
        if (!start || !count || TokenOf(start) != kTokInteger || TokenOf(count) != kTokInteger)
          return AlertSet(kAlertNdxKeyInternal);
        code = ValSubstr(arg, static_cast<u32>(start->value.i), static_cast<u32>(count->value.i), &v);
      }
    }
  }
  if (code) {
    v.type = kValString;  // what the node holds is always a string
    v.text = nullptr;
    return ValueFailed(code);
  }
  return 0;
}

u16 NdxKeyBuild(u32* archive, u32 record, KeyExprNode* tree, Value* out, bool* deleted) {
  if (deleted) *deleted = false;
  if (record) {
    u16 status = 0;
    if (GETREC(archive, &record, &status)) {
      if (deleted) *deleted = status == kAlertDbRecordDeleted;
      return AlertSet(kAlertDbBadRecordNumber);
    }
  }
  DbDesc* db = static_cast<DbDesc*>(HdlGet(&DbHandle, *archive, kHdlArchive));
  if (!db) return AlertSet(kAlertDbBadHandle);
  if (NdxKeyEval(db, tree)) return StatusWord;
  if (u16 code = ValConvert(&tree->value, out, tree->value.type)) return ValueFailed(code);
  return 0;
}

void NdxSetEntry(const NdxDesc* desc, NdxEntry* e, const void* key, u32 record, u32 length) {
  if (desc->keyType == kKeyInt) length = 4;
  else if (desc->keyType == kKeyDouble) length = 8;
  if (length > kKeyMax) length = kKeyMax;
  e->record = record;
  e->keyLength = length;
  e->child = kNoPage;
  std::memcpy(e->key, key, length);
}

void NdxEntryOfKey(const NdxDesc* desc, NdxEntry* e, const Value& key, u32 record) {
  if (key.type == kValDouble) NdxSetEntry(desc, e, &key.d, record, 8);
  else if ((key.type & 0xFF) == kValLong) NdxSetEntry(desc, e, &key.i, record, 4);
  else NdxSetEntry(desc, e, key.text ? key.text : "", record, key.length);
}

int NdxCmpStr(const u8* a, u16 lengthA, const u8* b, u16 lengthB) {
  const u16 n = lengthA < lengthB ? lengthA : lengthB;
  u16 i = 0;
  // Eight bytes at a time to the first difference; the bytes there decide.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x == y) continue;
    const std::uint64_t d = x ^ y;
    const int first = std::endian::native == std::endian::little ? std::countr_zero(d) : std::countl_zero(d);
    i = static_cast<u16>(i + first / 8);
    break;
  }
  for (; i < n; ++i) {
    const int x = static_cast<int8_t>(a[i]), y = static_cast<int8_t>(b[i]);
    if (x != y) return x - y;
  }
  return static_cast<int>(lengthA) - static_cast<int>(lengthB);
}

namespace {
// The bytes of a key as a number of type T; a key cut short reads as if
// padded with zero bytes.
template <class T>
T KeyNumber(const u8* key, u16 length) {
  u8 bytes[sizeof(T)] = {};
  std::memcpy(bytes, key, length < sizeof(T) ? length : sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
}  // namespace

int NdxCmpDbl(const u8* a, u16 lengthA, const u8* b, u16 lengthB) {
  const double x = KeyNumber<double>(a, lengthA), y = KeyNumber<double>(b, lengthB);
  if (x > y) return 1;
  if (x == y) return 0;
  return -1;  // smaller, or unordered
}

int NdxCmpInt(const u8* a, u16 lengthA, const u8* b, u16 lengthB) {
  const i32 x = KeyNumber<i32>(a, lengthA), y = KeyNumber<i32>(b, lengthB);
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace qel

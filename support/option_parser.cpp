// The lexer and the option parser of macro command lines.
//
// The lexer cuts a NUL-terminated text into tokens: the end of the text, a
// quoted string, a word (a keyword of the owner's list or any other word),
// a number, or a single character. Its token value is a Value holding a
// text buffer of 512 bytes, replaced by the number or the character when
// the token is one; the end of the text and an error release it.
//
// The option parser is a loop over three states:
//   1 expect an option:   '-' -> 2; end -> check required rows, done; else 5012
//   2 expect its name:    keyword i -> count it, 3; else 5009 -> 1
//   3 read its value:     by the row's type -> store on its first occurrence, 1
// An error keeps the first code and ends the parse unless kOptGoOn is set.
#include "support/option_parser.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "support/trace.h"

namespace qel {

const char kLexBlanks[] = "\t\n\r ";
const char kLexOptionWordChars[] = "!@#$%^&*()~=[]{};':,./?_+|<>`\\";
const char kLexKeyWordChars[] = "!@#$&~'_`";

namespace {

u16 Raise(u16 code) {
  XtrRaise(nullptr, code);
  return code;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool InSet(const char* set, char c) { return c != '\0' && set && std::strchr(set, c) != nullptr; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The token value with a text buffer of its own, made when missing.
u16 TextBuffer(LexState* lex) {
  if (!lex->value) {
    lex->value = static_cast<Value*>(MemAlloc(sizeof(Value)));
    if (!lex->value) return kNoMemory;
  }
  Value* v = lex->value;
  if (v->type != kValString || !v->text) {
    v->text = static_cast<char*>(MemAlloc(kLexMaxText + 1));
    if (!v->text) {
      v->type = kValNone;
      return kNoMemory;
    }
    v->type = kValString;
    v->elementSize = 1;
  }
  v->length = 0;
  return 0;
}

// The buffer gives way to a scalar value. It may have held a key or a
// password: it is wiped first.
void DropText(Value* v) {
  if (v->type == kValString && v->text) {
    OPENSSL_cleanse(v->text, MemSize(v->text));
    ObjDelete(v->text);
  }
  v->text = nullptr;
}

u16 Fail(LexState* lex, u16 code) {
  lex->token = kTokNone;
  LexRelease(lex);
  return Raise(code);
}

u16 MatchKeyword(LexState* lex) {
  const char* word = lex->value->text;
  lex->token = kTokWord;
  if (!lex->keywords) return 0;
  for (u16 i = 0; lex->keywords[i]; ++i) {
    if (StrCmpCase(word, lex->keywords[i], lex->flags & kLexExact) == 0) {
      lex->token = static_cast<u16>(kTokKeyword + i);
      return 0;
    }
  }
  return 0;
}

// The value after 'e', bounded so that no sum below can overflow.
long ExponentOf(const char* text) {
  bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  long e = 0;
  for (; IsDigit(*text); ++text)
    if (e < 100000) e = e * 10 + (*text - '0');
  return negative ? -e : e;
}

}  // namespace

void LexRelease(LexState* lex) {
  if (!lex->value) return;
  DropText(lex->value);
  ObjDelete(lex->value);
  lex->value = nullptr;
}

void LexSkipBlanks(LexState* lex) {
  while (InSet(lex->blanks, *lex->pos)) {
    if (*lex->pos == '\n') ++lex->line;
    ++lex->pos;
  }
  if (lex->escape && *lex->pos == lex->escape) ++lex->pos;
}

u16 LexWord(LexState* lex) {
  lex->token = kTokNone;
  if (u16 code = TextBuffer(lex)) return Fail(lex, code);
  char* buf = lex->value->text;
  u32 n = 0;
  for (;;) {
    char c = *lex->pos;
    u32 step = 1;
    if (lex->escape && c == lex->escape) {
      // The escape character takes the next one literally, a blank or '-' too.
      if (lex->pos[1] == '\0') return Fail(lex, kLexEscapeAtEnd);
      c = lex->pos[1];
      step = 2;
    } else if (!IsLetter(c) && !IsDigit(c) && !InSet(lex->wordChars, c)) {
      break;
    }
    if (n == kLexMaxText) return Fail(lex, kLexTooLong);
    buf[n++] = c;
    lex->pos += step;
  }
  buf[n] = '\0';
  lex->value->length = n;
  return MatchKeyword(lex);
}

u16 LexQuoted(LexState* lex) {
  lex->token = kTokNone;
  if (u16 code = TextBuffer(lex)) return Fail(lex, code);
  char* buf = lex->value->text;
  u32 n = 0;
  ++lex->pos;  // the opening quote
  for (;;) {
    char c = *lex->pos;
    if (c == '\0') return Fail(lex, kLexOpenQuote);
    ++lex->pos;
    if (c == lex->closeQuote) break;
    if (n == kLexMaxText) return Fail(lex, kLexTooLong);
    buf[n++] = c;
  }
  buf[n] = '\0';
  lex->value->length = n;
  lex->token = kTokWord;  // quoted strings are never keywords
  return 0;
}

// States of the number reader:
//   1 start: '+' 2; '-' 2 (signed); digit 3; '.' 4; else refused
//   2 after a sign: digit 3; else refused
//   3 integer digits: '.' 4; 'e' 6; digit 3; else accept
//   4 after '.': digit 5 (real); else refused
//   5 fraction digits: 'e' 6; digit 5; else accept
//   6 after 'e' (real): digit 7; sign 8; else refused
//   7 exponent digits: digit 7; else accept
//   8 after the exponent's sign: digit 7; else refused
// The character that ends a number is not consumed.
u16 LexNumber(LexState* lex) {
  lex->token = kTokNone;
  if (u16 code = TextBuffer(lex)) return Fail(lex, code);
  LexSkipBlanks(lex);
  char* buf = lex->value->text;
  u32 n = 0;
  u16 type = kValLong | kValUnsigned;
  int state = 1;
  long beforePoint = -1;  // characters before the '.', sign included
  long beforeE = -1;      // characters before the 'e'
  for (bool accepted = false; !accepted;) {
    char c = *lex->pos;
    int next = 0;  // 0 refused, -1 accepted
    switch (state) {
      case 1:
        if (c == '+') next = 2;
        else if (c == '-') next = 2, type = kValLong;
        else if (IsDigit(c)) next = 3;
        else if (c == '.') next = 4, beforePoint = n;
        break;
      case 2: next = IsDigit(c) ? 3 : 0; break;
      case 3:
        if (c == '.') next = 4, beforePoint = n;
        else if (c == 'e' || c == 'E') next = 6, beforeE = n;
        else next = IsDigit(c) ? 3 : -1;
        break;
      case 4:
        type = kValDouble;
        next = IsDigit(c) ? 5 : 0;
        break;
      case 5:
        if (c == 'e' || c == 'E') next = 6, beforeE = n;
        else next = IsDigit(c) ? 5 : -1;
        break;
      case 6:
        type = kValDouble;
        if (IsDigit(c)) next = 7;
        else if (c == '+' || c == '-') next = 8;
        break;
      case 7: next = IsDigit(c) ? 7 : -1; break;
      case 8: next = IsDigit(c) ? 7 : 0; break;
    }
    if (next == 0) return Fail(lex, kLexBadNumber);
    if (next < 0) {
      accepted = true;
      break;
    }
    if (n == kLexMaxText) return Fail(lex, kLexTooLong);
    buf[n++] = c;
    ++lex->pos;
    state = next;
  }
  buf[n] = '\0';
  lex->value->length = n;
  Value* v = lex->value;
  if (type == kValDouble) {
    if (beforeE >= 0) {
      long exponent = ExponentOf(buf + beforeE + 1) + (beforePoint >= 0 ? beforePoint : beforeE) - 1;
      if (exponent < -307 || exponent > 307) return Fail(lex, kLexBadNumber);
    } else if (beforePoint - 1 > 307) {
      return Fail(lex, kLexBadNumber);
    }
    double d = std::strtod(buf, nullptr);
    DropText(v);
    v->type = kValDouble;
    v->length = v->elementSize = 8;
    v->d = d;
    lex->token = (lex->flags & kLexAnyNumber) ? kTokNumber : kTokReal;
    return 0;
  }
  // An integer beyond 32 bits is refused, not cut: 2^32 - 1 at most, and
  // -2^31 at least when a '-' was read.
  const char* digits = buf + ((buf[0] == '+' || buf[0] == '-') ? 1 : 0);
  uint64_t magnitude = 0;
  for (; *digits; ++digits) {
    magnitude = magnitude * 10 + static_cast<unsigned>(*digits - '0');
    if (magnitude > 0xFFFFFFFFull) return Fail(lex, kValRange);
  }
  if (type == kValLong && magnitude > 0x80000000ull) return Fail(lex, kValRange);
  DropText(v);
  v->type = type;
  v->length = v->elementSize = 4;
  v->i = type == kValLong ? static_cast<i32>(-static_cast<int64_t>(magnitude)) : static_cast<i32>(static_cast<u32>(magnitude));
  lex->token = (lex->flags & kLexAnyNumber) ? kTokNumber : kTokInteger;
  return 0;
}

u16 LexNext(LexState* lex) {
  lex->token = kTokNone;
  if (u16 code = TextBuffer(lex)) return Fail(lex, code);
  LexSkipBlanks(lex);
  char c = *lex->pos;
  if (c == '\0') {
    lex->token = kTokEnd;
    LexRelease(lex);
    return 0;
  }
  if (c == lex->openQuote) return LexQuoted(lex);
  if (IsLetter(c) || InSet(lex->wordChars, c)) return LexWord(lex);
  if (IsDigit(c)) return LexNumber(lex);
  ++lex->pos;
  Value* v = lex->value;
  DropText(v);
  v->type = kValChar;
  v->length = v->elementSize = 1;
  v->c = static_cast<int8_t>(c);
  lex->token = static_cast<u16>(static_cast<int8_t>(c));
  return 0;
}

// --- Option rows ---------------------------------------------------------

u32 OptCount(const OptRow* rows) {
  u32 n = 0;
  if (rows)
    while (rows[n].name) ++n;
  return n;
}

int OptFind(const OptRow* rows, const char* name, u16* index) {
  if (!rows || !name) return 0;
  for (u32 i = 0; rows[i].name; ++i) {
    if (std::strcmp(rows[i].name, name) == 0) {
      if (index) *index = static_cast<u16>(i);
      return 1;
    }
  }
  return 0;
}

OptRow* OptGet(OptRow* rows, const char* name) {
  u16 i;
  return OptFind(rows, name, &i) ? &rows[i] : nullptr;
}

const OptRow* OptGet(const OptRow* rows, const char* name) {
  u16 i;
  return OptFind(rows, name, &i) ? &rows[i] : nullptr;
}

OptRow* OptMerge(const OptRow* first, const OptRow* second) {
  u32 a = OptCount(first), b = OptCount(second);
  if (a + b == 0) return nullptr;
  OptRow* rows = static_cast<OptRow*>(MemAlloc(static_cast<u32>((a + b + 1) * sizeof(OptRow))));
  if (!rows) return nullptr;
  for (u32 i = 0; i < a + b; ++i) {
    const OptRow& from = i < a ? first[i] : second[i - a];
    rows[i].name = from.name;
    rows[i].required = from.required;
    rows[i].value.type = from.value.type;
  }
  return rows;
}

void OptFreeValues(OptRow* rows) {
  if (!rows) return;
  for (OptRow* row = rows; row->name; ++row) {
    if (row->value.type != kValString || !row->value.text) continue;
    // Option texts carry keys and passwords: none outlives its call.
    OPENSSL_cleanse(row->value.text, MemSize(row->value.text));
    ObjDelete(row->value.text);
    row->value.text = nullptr;
    row->value.length = 0;
    row->present = 0;
  }
}

namespace {

// The token value into the row's own type; 2010 when a number does not fit.
// A short row takes what ValConvert takes for a short: the 32-bit number,
// read as unsigned, at most 65535, whether the row is signed or not.
u16 StoreValue(OptRow* row, Value* token) {
  u16 type = row->value.type;
  u16 base = static_cast<u16>(type & ~kValUnsigned);
  bool isUnsigned = type & kValUnsigned;
  Value& out = row->value;
  if (type == kValString) {
    if (out.text) {
      OPENSSL_cleanse(out.text, MemSize(out.text));
      ObjDelete(out.text);
      out.text = nullptr;
    }
    if (u16 code = ValSetText(&out, token->text, token->length)) return Raise(code);
    return 0;
  }
  if (base == kValDate) {
    out.date = token->date;
    out.length = out.elementSize = sizeof(DateTime);
    return 0;
  }
  if (base == kValDouble) {
    out.d = token->type == kValDouble ? token->d
            : (token->type & kValUnsigned) ? static_cast<double>(static_cast<u32>(token->i))
                                           : static_cast<double>(token->i);
    out.length = out.elementSize = 8;
    return 0;
  }
  int64_t v = (token->type & kValUnsigned) ? static_cast<int64_t>(static_cast<u32>(token->i)) : token->i;
  int64_t low = 0, high = 0;
  if (base == kValShort) {
    low = 0;
    high = 65535;
  } else {
    low = isUnsigned ? 0 : INT32_MIN;
    high = isUnsigned ? 0xFFFFFFFFll : INT32_MAX;
  }
  if (v < low || v > high) return Raise(kValRange);
  if (base == kValShort) {
    out.s = static_cast<i16>(static_cast<u16>(v));
    out.length = out.elementSize = 2;
  } else {
    out.i = static_cast<i32>(static_cast<u32>(v));
    out.length = out.elementSize = 4;
  }
  return 0;
}

// Reads the value of `row` (state 3); 0 or the code of the step.
u16 ReadValue(LexState* lex, OptRow* row) {
  u16 base = static_cast<u16>(row->value.type & ~kValUnsigned);
  u16 code = 0;
  if (row->value.type == kValString) {
    LexSkipBlanks(lex);
    code = *lex->pos == lex->openQuote ? LexQuoted(lex) : LexWord(lex);
    if (code) return code;
    if (lex->value->length == 0) return Raise(kOptBadValue);
    return 0;
  }
  switch (base) {
    case kValShort:
    case kValInt:
    case kValLong:
      if ((code = LexNumber(lex))) return code;
      if (lex->value->type == kValDouble) return Raise(kOptBadValue);
      if ((row->value.type & kValUnsigned) && !(lex->value->type & kValUnsigned)) return Raise(kOptBadValue);
      return 0;
    case kValDouble:
      return LexNumber(lex);
    case kValDate:
      LexSkipBlanks(lex);
      if (*lex->pos != lex->openQuote) return Raise(kValBadDate);
      if ((code = LexQuoted(lex))) return code;
      return ValConvert(lex->value, lex->value, kValDate);
    default:
      return 0;  // a switch reads nothing
  }
}

}  // namespace

u16 OptParse(const char* text, OptRow* rows, u32 flags, const char** end) {
  u32 n = OptCount(rows);
  MemPtr<const char*> names(static_cast<const char**>(MemAlloc(static_cast<u32>((n + 1) * sizeof(char*)))));
  if (!names) {
    if (end) *end = text;
    return kNoMemory;
  }
  for (u32 i = 0; i < n; ++i) names.get()[i] = rows[i].name;
  LexState lex{names.get(), kLexBlanks, kLexOptionWordChars, text, '"', '"', 0, kTokNone, nullptr, kLexAnyNumber, 0};

  u16 first = 0;
  const char* failedAt = nullptr;
  // Records an error; true when the parse must stop.
  auto error = [&](u16 code, const char* at) {
    if (!first) first = code, failedAt = at;
    return !(flags & kOptGoOn) || code == kNoMemory;
  };
  int state = 1;
  OptRow* row = nullptr;
  for (bool done = false; !done;) {
    const char* at = lex.pos;
    if (state == 1) {
      if (u16 code = LexNext(&lex)) {
        done = error(code, at);
      } else if (lex.token == '-') {
        state = 2;
      } else if (lex.token == kTokEnd) {
        if (!(flags & kOptNoRequired)) {
          for (u32 i = 0; i < n; ++i) {
            if (static_cast<u8>(rows[i].required) && rows[i].present == 0) {
              error(Raise(kOptMissing), at);
              break;
            }
          }
        }
        done = true;
      } else {
        done = error(Raise(kOptNoDash), at);
      }
    } else if (state == 2) {
      u16 code = LexNext(&lex);
      if (code) {
        done = error(code, at);
        state = 1;
      } else if (lex.token >= kTokKeyword && lex.token < kTokKeyword + n) {
        row = &rows[lex.token - kTokKeyword];
        bool allowed = row->present == 0 || (row->present == 1 && (flags & kOptOneRepeat));
        if (row->present < 255) ++row->present;
        state = 3;
        if (!allowed) done = error(Raise(kOptRepeated), at);
      } else {
        done = error(Raise(kOptUnknown), at);
        state = 1;
      }
    } else {
      u16 code = ReadValue(&lex, row);
      if (!code && row->value.type != kValSwitch && row->present == 1) code = StoreValue(row, lex.value);
      if (code) done = error(code, at);
      state = 1;
      if (!done && (flags & kOptOnlyOne)) done = true;
    }
  }
  LexRelease(&lex);
  if (end) *end = first ? failedAt : lex.pos;
  return first;
}

bool OptGiven(const char* text, OptRow* rows, u16 index) {
  OptParse(text, rows, kOptGoOn | kOptNoRequired, nullptr);
  bool given = rows[index].present != 0;
  for (u32 i = 0; rows[i].name; ++i) {
    if (i == index || rows[i].value.type != kValString || !rows[i].value.text) continue;
    OPENSSL_cleanse(rows[i].value.text, MemSize(rows[i].value.text));
    ObjDelete(rows[i].value.text);
    rows[i].value.text = nullptr;
    rows[i].value.length = 0;
  }
  return given;
}

// --- Strings -------------------------------------------------------------

int StrCmpCase(const char* a, const char* b, int exact) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (!exact) x = Lower(x), y = Lower(y);
    if (x != y || x == '\0') return static_cast<int8_t>(static_cast<u8>(x) - static_cast<u8>(y));
  }
}

void StrCopyUpper(char* out, const char* in) {
  while ((*out++ = Upper(*in++))) {
  }
}

void StrCopyLower(char* out, const char* in) {
  while ((*out++ = Lower(*in++))) {
  }
}

char* ArgvToCmd(int count, const char* const* argv) {
  auto quoted = [](const char* arg) {
    return std::strchr(arg, ' ') != nullptr || (arg[0] != '-' && std::strchr(arg, '-') != nullptr);
  };
  uint64_t size = 0;
  for (int i = 1; i < count; ++i) size += std::strlen(argv[i]) + (quoted(argv[i]) ? 3 : 1);
  if (size > 0xFFFF0000ull) {
    Raise(kNoMemory);
    return nullptr;
  }
  char* line = static_cast<char*>(MemAlloc(static_cast<u32>(size)));
  if (!line) return nullptr;
  char* at = line;
  for (int i = 1; i < count; ++i) {
    bool q = quoted(argv[i]);
    size_t k = std::strlen(argv[i]);
    if (q) *at++ = '"';
    std::memcpy(at, argv[i], k);
    at += k;
    if (q) *at++ = '"';
    *at++ = ' ';
  }
  return line;
}

void CmdToArgv(char* text, int* count, char** argv) {
  static char empty[] = "";
  int n = 0;
  argv[n++] = empty;
  char* at = text;
  auto isCut = [](char c) { return c == '\n' || c == '\r' || c == ' '; };
  while (*at) {
    while (isCut(*at)) *at++ = '\0';
    if (!*at) break;
    argv[n++] = at;
    while (*at && !isCut(*at)) {
      if (*at == '"') {
        char* close = std::strchr(at + 1, '"');
        at = close ? close + 1 : at + std::strlen(at);
      } else {
        ++at;
      }
    }
  }
  *count = n;
}

// --- Tree walker ---------------------------------------------------------

u16 TreeWalk(const WalkDesc* desc) {
  if (desc->elementSize != 0 && desc->elementSize < kTreeRowUnit) return 2;
  u32 own = desc->elementSize == 0 ? 0 : ((desc->elementSize + 7u) & ~7u) - kTreeRowUnit;
  u32 size = static_cast<u32>(sizeof(TreeRow)) + own;
  if (!desc->root) return 0;
  MemPtr<Stack> stack(static_cast<Stack*>(ObjNew(StackClass, &size)));
  MemPtr<u8> scratch(static_cast<u8*>(MemAlloc(size)));
  if (!stack || !scratch) return kNoMemory;
  TreeRow* top = static_cast<TreeRow*>(StkPush(stack.get()));
  if (!top) return kNoMemory;
  *top = *desc->root;

  u16 stop = 0;
  while (!stop && StkCount(stack.get()) > 0) {
    TreeRow* e = static_cast<TreeRow*>(StkPop(stack.get()));
    for (;;) {
      if (e->flags & kTreeVisited) {
        if (!e->sibling) break;
        *e = *e->sibling;  // the caller's bytes carry over to the sibling
        continue;
      }
      e->flags |= kTreeVisited;
      // E is off the stack now, so the stack's count is its depth.
      stop = desc->callback(stack.get(), e, desc->job);
      if (stop) break;
      if (e->child) {
        // Pushing may move the stack's storage: E is read from the scratch copy.
        std::memcpy(scratch.get(), e, size);
        void* parent = StkPush(stack.get());
        if (!parent) return kNoMemory;
        std::memcpy(parent, scratch.get(), size);
        TreeRow* child = static_cast<TreeRow*>(StkPush(stack.get()));
        if (!child) return kNoMemory;
        *child = *reinterpret_cast<TreeRow*>(scratch.get())->child;
        break;
      }
      if (!e->sibling) break;
      *e = *e->sibling;
    }
  }
  return stop;
}

// --- Key expression nodes ------------------------------------------------

namespace {

u16 KeyExprNodeCtor(void*, void*) { return 0; }

u16 KeyExprNodeDtor(void* object) {
  KeyExprNode* node = static_cast<KeyExprNode*>(object);
  u16 code = 0;
  for (KeyExprNode*& sub : node->sub) {
    if (!sub) continue;
    if ((code = ObjDelete(sub))) return code;
    sub = nullptr;
  }
  if ((node->value.type & kValArray) && node->value.text) {
    if ((code = ObjDelete(node->value.text))) return code;
    node->value.text = nullptr;
  }
  return code;
}

constexpr ObjClass kKeyExprNodeClass = {KeyExprNodeCtor, KeyExprNodeDtor, sizeof(KeyExprNode)};

}  // namespace

const ObjClass* const KeyExprNodeClass = &kKeyExprNodeClass;

}  // namespace qel

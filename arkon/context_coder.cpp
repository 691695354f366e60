// The coder of compression types 10 to 13 (described in context_coder.h).
//
// One step serves both directions: CodeSymbol finds the contexts of the
// history, has its Side code or decode the symbol in each (an escape where
// it is absent) and below order 0, then teaches the model the symbol. The
// encoder's Side knows the symbol; the decoder's finds it from the coded
// bits. All the bookkeeping that the model depends on (path, exclusions,
// run counter, single-symbol escape odds) is done by shared code, so the
// two cannot drift apart.
#include "arkon/context_coder.h"

#include <algorithm>

#include "arkon/context_model.h"
#include "arkon/run_state.h"
#include "arkon/stream_layer.h"

namespace qel::arkon {
namespace {

// Lies outside the byte values and the end symbol 256, so one int can carry a byte, the end or an
// escape out of CodeSymbol's sides.
constexpr int kEscape = -1;
constexpr int kEndSymbol = 256;
constexpr unsigned kRunCap = 10;
constexpr unsigned kSingleEscCap = 32;
constexpr unsigned kBytesPastData = 2;

constexpr uint32_t kTop = 0x8000;
constexpr uint32_t kQuarter = 0x4000;

class PpmCoder {
 public:
  CodeOutcome PpmCompress(unsigned type, const KeyTable& key, PrepassSource& source, ByteSink& library);
  int PpmDecompress(unsigned type, const KeyTable& key, ByteSource& library, uint32_t codedLength,
                    uint32_t prepassLength, ByteSink& out);
  const PpmModel& Model() const { return model_; }

 private:
  struct Encoding;
  struct Decoding;

  template <class Side>
  int CodeSymbol(Side& side);

  unsigned PpmEscapeCount(unsigned q, uint16_t context) const;
  unsigned RunShift(unsigned total) const;
  void Found(uint16_t context, uint16_t node);
  void Escaped(uint16_t context, uint16_t last, bool first);
  uint16_t ExcludeAll(uint16_t context);

  void ArStartEnc();
  void ArEncode(uint32_t a, uint32_t b, uint32_t t);
  void ArFinishEnc();
  void SendBit(unsigned bit);
  void EmitByte(uint8_t byte);
  void FlushOut();

  void ArStartDec();
  uint32_t ArDecodeTarget(uint32_t t) const;
  void ArDecode(uint32_t a, uint32_t b, uint32_t t);
  unsigned NextBit();
  uint8_t NextByte();

  PpmModel model_;
  // Counts found symbols up to kRunCap. Only an escape from the first context clears it, so a
  // symbol found in a later context leaves it at 1.
  unsigned run_;

  const uint8_t* key_;
  // Wraps from 255 to 0 on purpose, walking the key table in a circle. It moves only for bytes
  // really stored or read, which keeps both directions aligned.
  uint8_t keyCounter_;
  uint32_t low_, high_;

  // Encoder.
  PrepassSource* source_;
  ByteSink* library_;
  // Bits held back because the range straddles the middle. Their value is known only when the next
  // top bit settles, and they then go out as its opposite.
  uint32_t pending_;
  unsigned outByte_, outBits_;
  uint32_t codedLength_;
  bool store_, refused_;
  uint8_t out_[kPpmBlockSize];
  unsigned outPos_;

  // Decoder.
  ByteSource* input_;
  // The 16 coded bits under the range, kept between low_ and high_ by applying every shift of the
  // range to it as well.
  uint32_t value_;
  unsigned inByte_, inBits_;
  uint32_t dataLeft_, pastData_;
  bool broken_;
  uint8_t in_[4096];
  unsigned inPos_, inEnd_;
};

// ---------------------------------------------------------------------------
// Escape counts, run scaling and the bookkeeping of a coded symbol.

unsigned PpmCoder::PpmEscapeCount(unsigned q, uint16_t x) const {
  const unsigned total = model_.total[x], novel = model_.novel[x];
  if (total == 1) return model_.singleEsc[model_.order[x]] > 15 ? 2 : 1;
  if (novel == 255) return 1;
  if (novel != 0 && total <= 2 * novel + 2) {
    q = q * (2 * novel + 2) / total;
    if (novel + 1 == total) q += (novel + 1) / 2;
  }
  // Zero would leave the escape an empty interval that could not be coded, and a context whose
  // symbols are all excluded would have a total of 0 to divide by.
  return q ? q : 1;
}

unsigned PpmCoder::RunShift(unsigned total) const {
  if (run_ <= 4) return 0;
  return total < 5 && run_ == kRunCap ? 2 : 1;
}

// Called after the interval is coded, because it changes singleEsc, which PpmEscapeCount reads.
// Encoder and decoder must both have computed their total from the old value.
void PpmCoder::Found(uint16_t context, uint16_t node) {
  if (run_ < kRunCap) ++run_;
  uint8_t& single = model_.singleEsc[model_.order[context]];
  if (model_.total[context] == 1 && single > 0) --single;
  model_.AddPath(context, node, false);
}

// `first` marks an escape from the first context tried. Later escapes for the same symbol leave
// the run alone but still raise the odds of single-symbol contexts.
void PpmCoder::Escaped(uint16_t context, uint16_t last, bool first) {
  if (first) run_ = 0;
  uint8_t& single = model_.singleEsc[model_.order[context]];
  if (model_.total[context] == 1 && single < kSingleEscCap) ++single;
  model_.AddPath(context, last, true);
}

// Excludes every symbol of the context; returns its last node.
uint16_t PpmCoder::ExcludeAll(uint16_t context) {
  // A context's index is also its first node, so the walk starts there and `last` is valid even
  // when the context holds one symbol.
  uint16_t last = context;
  for (uint16_t n = context; n != PpmModel::kNone; n = model_.link[n]) {
    model_.Exclude(model_.symbol[n]);
    last = n;
  }
  return last;
}

// ---------------------------------------------------------------------------
// One symbol, either way.

template <class Side>
int PpmCoder::CodeSymbol(Side& side) {
  uint16_t context = model_.PpmContextHash();
  // The orders from here up to maxOrder had no context for this history. With maxOrder 3 and a
  // longest context of order 1, shortest is 2, and orders 3 and 2 are created below.
  const unsigned shortest = context == PpmModel::kNone ? 0 : model_.order[context] + 1u;
  const unsigned top = model_.maxOrder + 1u;
  int symbol = kEscape;
  for (bool first = true; context != PpmModel::kNone; first = false) {
    symbol = first ? side.InFirst(context) : side.InLater(context);
    if (symbol != kEscape) {
      model_.PpmTouch(context);
      break;
    }
    context = model_.PpmFindContext();
  }
  if (symbol == kEscape) symbol = side.Flat();
  // The end symbol leaves before the model learns anything: no symbol follows it, and it does not
  // fit in the byte that the update takes.
  if (symbol == kEndSymbol) return symbol;
  const auto byte = static_cast<uint8_t>(symbol);
  model_.PpmUpdate(byte);
  for (unsigned k = top; k-- > shortest;) model_.PpmNewContext(k, byte);
  // The history moves last, so the update and the new contexts still work on the history under
  // which the byte was coded.
  model_.MoveHistory(byte);
  return symbol;
}

// The encoder's side: codes `symbol` (a byte value or 256).
struct PpmCoder::Encoding {
  PpmCoder& c;
  int symbol;

  int InFirst(uint16_t x) { return PpmEncodeSym(x); }
  int InLater(uint16_t x) { return PpmEncodeSymExcl(x); }
  int Flat() { return PpmEncodeFlat(); }

  int PpmEncodeSym(uint16_t x) {
    PpmModel& m = c.model_;
    const unsigned total = m.total[x];
    const unsigned escape = c.PpmEscapeCount(m.lowCount[x], x);
    const unsigned s = c.RunShift(total);
    // Only the symbol counts are shifted. With total 4, shift 2 and escape 3, t is 19: a symbol at
    // cum 1 with count 2 gets 4 to 12, and the escape gets 16 to 19.
    const unsigned t = (total << s) + escape;
    unsigned cum = 0;
    for (uint16_t n = x; n != PpmModel::kNone; n = m.link[n]) {
      if (m.symbol[n] == symbol) {
        c.ArEncode(cum << s, (cum + m.count[n]) << s, t);
        c.Found(x, n);
        return symbol;
      }
      cum += m.count[n];
    }
    c.ArEncode(total << s, t, t);
    c.Escaped(x, c.ExcludeAll(x), true);
    return kEscape;
  }

  int PpmEncodeSymExcl(uint16_t x) {
    PpmModel& m = c.model_;
    unsigned total = 0, low = 0, cum = 0;
    uint16_t found = PpmModel::kNone, last = x;
    for (uint16_t n = x; n != PpmModel::kNone; n = m.link[n]) {
      last = n;
      if (m.Excluded(m.symbol[n])) continue;
      if (m.symbol[n] == symbol) {
        found = n;
        // The total so far is the sum of the counts before this symbol with excluded ones left
        // out, so one pass yields both its start and the full total.
        cum = total;
      }
      total += m.count[n];
      if (m.count[n] < 3) ++low;
    }
    const unsigned t = total + c.PpmEscapeCount(low, x);
    if (found != PpmModel::kNone) {
      c.ArEncode(cum, cum + m.count[found], t);
      c.Found(x, found);
      return symbol;
    }
    // When every symbol here was excluded already, total is 0 and the escape spans the whole
    // range. Coding it then changes nothing and costs no bits.
    c.ArEncode(total, t, t);
    for (uint16_t n = x; n != PpmModel::kNone; n = m.link[n]) m.Exclude(m.symbol[n]);
    c.Escaped(x, last, false);
    return kEscape;
  }

  int PpmEncodeFlat() {
    PpmModel& m = c.model_;
    unsigned below = 0;
    for (int v = 0; v < symbol; ++v)
      if (!m.Excluded(static_cast<unsigned>(v))) ++below;
    // Each value left gets one slot of equal width. With three values excluded, two of them below
    // 10, symbol 10 takes slot 8 of 254. The end symbol takes the last slot.
    c.ArEncode(below, below + 1, 257 - m.ExcludedCount());
    return symbol;
  }
};

// The decoder's side: finds the symbol from the coded bits.
struct PpmCoder::Decoding {
  PpmCoder& c;

  int InFirst(uint16_t x) { return PpmDecodeSym(x); }
  int InLater(uint16_t x) { return PpmDecodeSymExcl(x); }
  int Flat() { return PpmDecodeFlat(); }

  int PpmDecodeSym(uint16_t x) {
    PpmModel& m = c.model_;
    const unsigned total = m.total[x];
    const unsigned escape = c.PpmEscapeCount(m.lowCount[x], x);
    const unsigned s = c.RunShift(total);
    const unsigned t = (total << s) + escape;
    // Shifting back turns the target into unscaled counts. With total 4 and shift 2, target 13
    // becomes 3, inside the symbols, while 17 becomes 4, which no symbol reaches, so it is the
    // escape.
    const unsigned target = c.ArDecodeTarget(t) >> s;
    unsigned cum = 0;
    for (uint16_t n = x; n != PpmModel::kNone; n = m.link[n]) {
      if (cum + m.count[n] > target) {
        c.ArDecode(cum << s, (cum + m.count[n]) << s, t);
        c.Found(x, n);
        return m.symbol[n];
      }
      cum += m.count[n];
    }
    c.ArDecode(total << s, t, t);
    c.Escaped(x, c.ExcludeAll(x), true);
    return kEscape;
  }

  int PpmDecodeSymExcl(uint16_t x) {
    PpmModel& m = c.model_;
    unsigned total = 0, low = 0;
    uint16_t last = x;
    for (uint16_t n = x; n != PpmModel::kNone; n = m.link[n]) {
      last = n;
      if (m.Excluded(m.symbol[n])) continue;
      total += m.count[n];
      if (m.count[n] < 3) ++low;
    }
    const unsigned t = total + c.PpmEscapeCount(low, x);
    const unsigned target = c.ArDecodeTarget(t);
    unsigned cum = 0;
    for (uint16_t n = x; n != PpmModel::kNone; n = m.link[n]) {
      if (m.Excluded(m.symbol[n])) continue;
      if (cum + m.count[n] > target) {
        c.ArDecode(cum, cum + m.count[n], t);
        c.Found(x, n);
        return m.symbol[n];
      }
      cum += m.count[n];
    }
    c.ArDecode(total, t, t);
    // Exclusion waits until the interval is decoded, as in the encoder, because the loops above
    // rely on the same excluded set for their sums.
    for (uint16_t n = x; n != PpmModel::kNone; n = m.link[n]) m.Exclude(m.symbol[n]);
    c.Escaped(x, last, false);
    return kEscape;
  }

  int PpmDecodeFlat() {
    PpmModel& m = c.model_;
    const unsigned t = 257 - m.ExcludedCount();
    const unsigned target = c.ArDecodeTarget(t);
    unsigned below = 0;
    int v = 0;
    for (;; ++v) {
      if (m.Excluded(static_cast<unsigned>(v))) continue;
      // Stopping at the end symbol keeps the scan from running past 256 whatever the target is.
      if (below == target || v == kEndSymbol) break;
      ++below;
    }
    c.ArDecode(below, below + 1, t);
    return v;
  }
};

// ---------------------------------------------------------------------------
// Arithmetic encoder.

void PpmCoder::ArStartEnc() {
  low_ = 0;
  high_ = 0xFFFF;
  pending_ = 0;
  outByte_ = outBits_ = 0;
}

// Reaching the original length already counts as no gain, so the byte is dropped and the member is
// to be stored. An empty file gives up at its first byte, since 1 is not below 0.
void PpmCoder::EmitByte(uint8_t byte) {
  if (store_) return;
  if (++codedLength_ >= source_->OriginalRead()) {
    store_ = true;
    return;
  }
  out_[outPos_++] = byte ^ key_[keyCounter_++];
  if (outPos_ == sizeof(out_)) FlushOut();
}

void PpmCoder::FlushOut() {
  if (outPos_ && !refused_ && !library_->Write(out_, outPos_)) refused_ = true;
  // The position is reset even after a refused write, because the symbol in progress may still
  // emit bytes and must not overrun the buffer.
  outPos_ = 0;
}

inline void PpmCoder::SendBit(unsigned bit) {
  outByte_ = (outByte_ << 1) | bit;
  if (++outBits_ == 8) {
    EmitByte(static_cast<uint8_t>(outByte_));
    outByte_ = outBits_ = 0;
  }
}

// Narrows the range to a..b of t, then shifts out settled bits. From the full range, 1..2 of 4
// gives 0x4000 to 0x7FFF, which sends 0 and 1 and restores the full range.
void PpmCoder::ArEncode(uint32_t a, uint32_t b, uint32_t t) {
  const uint32_t r = high_ - low_ + 1;
  // The new high must come first, since it needs the old low. The products fit 32 bits while t
  // stays below 65536.
  high_ = low_ + r * b / t - 1;
  low_ = low_ + r * a / t;
  while ((low_ & kTop) == (high_ & kTop)) {
    const unsigned bit = (low_ & kTop) ? 1 : 0;
    SendBit(bit);
    for (; pending_ > 0; --pending_) SendBit(bit ^ 1);
    low_ = (low_ << 1) & 0xFFFF;
    high_ = ((high_ << 1) | 1) & 0xFFFF;
  }
  // Low starts with 01 and high with 10, so the range could shrink without settling a bit.
  // Dropping the second bit of both doubles it and leaves a range wider than 0x4000. For example,
  // 0x7000 to 0x9000 becomes 0x4000 to 0xC003 after two rounds.
  while ((low_ & kQuarter) && !(high_ & kQuarter)) {
    ++pending_;
    low_ = (low_ << 1) & 0x7FFF;
    high_ = ((high_ << 1) | 0x8001) & 0xFFFF;
  }
}

// Sends 01 when low is under 0x4000, else 10. Either prefix lies inside the range whatever bits
// follow, so the decoder can fill in zeros. A last partial byte is padded at its low end.
void PpmCoder::ArFinishEnc() {
  ++pending_;
  const unsigned bit = (low_ & kQuarter) ? 1 : 0;
  SendBit(bit);
  for (; pending_ > 0; --pending_) SendBit(bit ^ 1);
  if (outBits_ > 0) {
    EmitByte(static_cast<uint8_t>(outByte_ << (8 - outBits_)));
    outByte_ = outBits_ = 0;
  }
}

CodeOutcome PpmCoder::PpmCompress(unsigned type, const KeyTable& key, PrepassSource& source, ByteSink& library) {
  key_ = key;
  keyCounter_ = 0;
  source_ = &source;
  library_ = &library;
  codedLength_ = 0;
  store_ = refused_ = false;
  outPos_ = 0;
  run_ = 0;
  model_.PpmParams(type - kPpmFirstType);
  model_.PpmInitModel();
  ArStartEnc();

  uint8_t block[kPpmBlockSize];
  size_t have = 0, pos = 0;
  // Both flags are tested before each symbol, so coding ends soon after storing becomes the better
  // choice or the library refuses bytes.
  while (!store_ && !refused_) {
    if (pos == have) {
      have = source.Read(block, sizeof(block));
      pos = 0;
      if (have == 0) break;
    }
    Encoding side{*this, block[pos++]};
    CodeSymbol(side);
  }
  if (!store_ && !refused_) {
    Encoding end{*this, kEndSymbol};
    CodeSymbol(end);
    ArFinishEnc();
  }
  FlushOut();
  CodeOutcome outcome;
  outcome.store = store_;
  outcome.codedLength = codedLength_;
  if (refused_) outcome.result = kEngineLibraryWrite;
  return outcome;
}

// ---------------------------------------------------------------------------
// Arithmetic decoder.

uint8_t PpmCoder::NextByte() {
  if (dataLeft_ > 0) {
    if (inPos_ == inEnd_) {
      // The request is capped by the member's remaining bytes, so the buffer does not take in what
      // follows the member in the library.
      const size_t n = input_->Read(in_, std::min<uint32_t>(sizeof(in_), dataLeft_));
      inPos_ = 0;
      inEnd_ = static_cast<unsigned>(n);
    }
    if (inPos_ < inEnd_) {
      --dataLeft_;
      return in_[inPos_++] ^ key_[keyCounter_++];
    }
    dataLeft_ = 0;  // the library ended before the member's data
  }
  // Past the coded data: a valid member needs at most two bytes here, and
  // none of their bits decide anything.
  if (++pastData_ > kBytesPastData) broken_ = true;
  return 0;
}

inline unsigned PpmCoder::NextBit() {
  if (inBits_ == 0) {
    inByte_ = NextByte();
    inBits_ = 8;
  }
  --inBits_;
  return (inByte_ >> inBits_) & 1;
}

// Fills the 16-bit value, high byte first. Emptying the bit buffer makes the next NextBit fetch
// the third byte.
void PpmCoder::ArStartDec() {
  value_ = static_cast<uint32_t>(NextByte()) << 8;
  value_ |= NextByte();
  inBits_ = 0;
  low_ = 0;
  high_ = 0xFFFF;
}

uint32_t PpmCoder::ArDecodeTarget(uint32_t t) const {
  // Inverts the encoder's scaling: the result is the largest count whose lower bound is not above
  // value_. With the full range and t 4, value 0x4000 gives 1 and 0x3FFF gives 0.
  return ((value_ - low_ + 1) * t - 1) / (high_ - low_ + 1);
}

// Must repeat ArEncode's arithmetic and shifts exactly; one differing rounding would desynchronize
// everything after it.
void PpmCoder::ArDecode(uint32_t a, uint32_t b, uint32_t t) {
  const uint32_t r = high_ - low_ + 1;
  high_ = low_ + r * b / t - 1;
  low_ = low_ + r * a / t;
  while ((low_ & kTop) == (high_ & kTop)) {
    low_ = (low_ << 1) & 0xFFFF;
    high_ = ((high_ << 1) | 1) & 0xFFFF;
    value_ = ((value_ << 1) | NextBit()) & 0xFFFF;
  }
  while ((low_ & kQuarter) && !(high_ & kQuarter)) {
    low_ = (low_ & 0x3FFF) << 1;
    high_ = ((high_ << 1) | 0x8001) & 0xFFFF;
    // Flipping the top bit after the shift equals subtracting 0x4000 and doubling, which is what
    // the range undergoes here. Value 0x8000 becomes 0x8000 plus the new bit.
    value_ = (((value_ << 1) ^ 0x8000) | NextBit()) & 0xFFFF;
  }
}

int PpmCoder::PpmDecompress(unsigned type, const KeyTable& key, ByteSource& library, uint32_t codedLength,
                            uint32_t prepassLength, ByteSink& out) {
  key_ = key;
  keyCounter_ = 0;
  input_ = &library;
  dataLeft_ = codedLength;
  pastData_ = 0;
  broken_ = false;
  inPos_ = inEnd_ = 0;
  run_ = 0;
  model_.PpmParams(type - kPpmFirstType);
  model_.PpmInitModel();
  ArStartDec();

  uint8_t block[kPpmBlockSize];
  unsigned fill = 0;
  uint32_t produced = 0;
  for (;;) {
    Decoding side{*this};
    const int symbol = CodeSymbol(side);
    // Tested before the symbol is used, since one decoded from bits past the data means nothing,
    // even if it is the end symbol.
    if (broken_) return kEngineBadCode;
    if (symbol == kEndSymbol) break;
    // Bounds the output of damaged data. The end symbol is checked first, so a member of exactly
    // the pre-pass length passes. Full blocks may already have gone to `out` when this fails.
    if (produced == prepassLength) return kEngineBadCode;
    ++produced;
    block[fill++] = static_cast<uint8_t>(symbol);
    if (fill == sizeof(block)) {
      if (!out.Write(block, fill)) return kEngineFileWrite;
      fill = 0;
    }
  }
  if (fill && !out.Write(block, fill)) return kEngineFileWrite;
  return kEngineOk;
}

// One coder, built at first use, serves both directions. Each run resets it and overwrites the
// model that PpmLastModel shows, so two runs must not overlap.
PpmCoder& Coder() {
  static PpmCoder coder;
  return coder;
}

bool KnownType(unsigned type) { return type >= kPpmFirstType && type <= kPpmLastType; }

}  // namespace

const PpmModel& PpmLastModel() { return Coder().Model(); }

CodeOutcome PpmCompressFile(unsigned type, const KeyTable& key, PrepassSource& source, ByteSink& library) {
  // Rejecting other types here also keeps the subtraction of kPpmFirstType from wrapping below
  // zero.
  if (!KnownType(type)) return CodeOutcome{kEngineBadCode, false, 0};
  return Coder().PpmCompress(type, key, source, library);
}

int PpmExtractFile(unsigned type, const KeyTable& key, ByteSource& library, uint32_t codedLength,
                   uint32_t prepassLength, ByteSink& out) {
  if (!KnownType(type)) return kEngineBadCode;
  return Coder().PpmDecompress(type, key, library, codedLength, prepassLength, out);
}

void PpmCompressFile(RunState& run) {
  StartGetBlock(run);
  // Cleared for each file, as CodeFile tests the flag after coding and a value left by an earlier
  // member would store this one.
  run.storeRaw = false;
  GetBlockSource source(run);
  LibrarySink library(run);
  const CodeOutcome outcome = PpmCompressFile(run.opt.type, run.memberKey, source, library);
  FinishCoding(run, outcome);
}

// The type comes from the member's header, not from the options as in compression, because each
// member records how it was coded.
void PpmExtractFile(RunState& run) {
  StartPutBlock(run);
  LibrarySource library(run);
  PutBlockSink out(run);
  const int result =
      PpmExtractFile(run.file.type, run.memberKey, library, MemberCodedLength(run.file), run.file.prepassLength, out);
  FinishRestoring(run, result);
}

}  // namespace qel::arkon

// The stream layer (described in stream_layer.h): the 0xAF run-length
// pre-pass both ways, the CRC-16 and counters of the original bytes, and
// the output converters.
#include "arkon/stream_layer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arkon/dates.h"
#include "arkon/file_layer.h"
#include "arkon/library_format.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "support/convert.h"

namespace qel::arkon {
namespace {

constexpr u8 kEscape = 0xAF;
constexpr u8 kEscapedSelf = 0x00;
constexpr u8 kLongRun = 0x01;
constexpr u32 kShortRunFrom = 4;
constexpr u32 kLongRunFrom = 256;
constexpr u32 kLongestRun = 65535;
constexpr u32 kBlockTail = 10;  // the last positions of a block, where no run is coded
constexpr u32 kLookaheadSize = 32768;

// Description block bytes read by the converters.
constexpr u32 kVmsOrganisation = 33;
constexpr u8 kVmsVariableControl = 0x10;
constexpr u32 kVmsControlSize = 67;
constexpr u32 kAs400RecordLength = 15;  // two bytes, high byte first
constexpr u32 kMvsBlockLength = 10;     // five EBCDIC digits
constexpr u32 kMvsBlockDigits = 5;

u8 DescByte(const FileHeader& h, u32 i) { return i < h.descHeld && i < h.desc.size() ? h.desc[i] : 0; }

bool Progress(const RunState& run) { return run.opt.listing == kListProgress && !run.opt.silent; }

// ---------------------------------------------------------------------------
// Compressing: the file's bytes, read ahead in pieces and counted and added
// to the CRC once GetBlock has taken them.

class Input {
 public:
  explicit Input(RunState& run) : st_(run.stream), fp_(run.current.get()) {
    if (st_.lookahead.size() < kLookaheadSize) st_.lookahead.resize(kLookaheadSize);
    base_ = st_.lookahead.data();
    p_ = base_ + st_.lookPos;
    from_ = p_;
    end_ = base_ + st_.lookEnd;
  }
  ~Input() {
    Settle();
    st_.lookPos = static_cast<u32>(p_ - base_);
    st_.lookEnd = static_cast<u32>(end_ - base_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The next byte, or -1 at the end of the file (or a read error).
  int Get() {
    if (p_ == end_ && !Fill()) return -1;
    return *p_++;
  }
  // The bytes at hand; Skip takes n of them.
  const u8* Ahead() const { return p_; }
  size_t AtHand() const { return static_cast<size_t>(end_ - p_); }
  void Skip(size_t n) { p_ += n; }

 private:
  void Settle() {
    const size_t n = static_cast<size_t>(p_ - from_);
    if (n) {
      st_.crc = Crc16Step(static_cast<u16>(st_.crc), from_, n);
      st_.originalLength += static_cast<u32>(n);
    }
    from_ = p_;
  }
  bool Fill() {
    Settle();
    const size_t n = ended_ ? 0 : std::fread(base_, 1, kLookaheadSize, fp_);
    p_ = base_;
    from_ = p_;
    end_ = base_ + n;
    ended_ = n == 0;
    return n != 0;
  }

  StreamLayerState& st_;
  std::FILE* fp_;
  u8* base_;
  const u8* from_;
  u8* p_;
  u8* end_;
  bool ended_ = false;
};

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kEscapes = kOnes * kEscape;

// The high bit of the first zero byte of v (little-endian) is the lowest
// set bit of this; bytes after it may show false ones.
constexpr uint64_t ZeroBytes(uint64_t v) { return (v - kOnes) & ~v & (kOnes << 7); }

uint64_t Load64(const u8* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// How many of the n bytes at p stand for themselves: each differs from the
// byte before it (`before` for the first) and none is 0xAF.
size_t PlainStretch(const u8* p, size_t n, u8 before) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const uint64_t x = Load64(p + k);
    const uint64_t prev = x << 8 | (k ? p[k - 1] : before);
    if (const uint64_t m = ZeroBytes(x ^ prev) | ZeroBytes(x ^ kEscapes)) return k + (__builtin_ctzll(m) >> 3);
  }
  for (; k < n; ++k)
    if (p[k] == (k ? p[k - 1] : before) || p[k] == kEscape) break;
  return k;
}

// How many of the n bytes at p equal r.
size_t SameStretch(const u8* p, size_t n, u8 r) {
  size_t k = 0;
  const uint64_t all = kOnes * r;
  for (; k + 8 <= n; k += 8) {
    if (const uint64_t d = Load64(p + k) ^ all) return k + (__builtin_ctzll(d) >> 3);
  }
  while (k < n && p[k] == r) ++k;
  return k;
}

// The code of one block: runs of the repeat byte are counted and closed
// into their short or long form.
class BlockCode {
 public:
  BlockCode(u8* buf, u32 size, u32 written) : buf_(buf), size_(size), w_(written) {}
  u32 written() const { return w_; }
  bool Room(u32 limit) const { return w_ < limit; }

  // A byte as it is; a 0xAF gets its 0x00, or owes it (true) when the
  // block is full.
  bool Plain(u8 b) {
    buf_[w_++] = b;
    if (b != kEscape) return false;
    if (w_ < size_) {
      buf_[w_++] = kEscapedSelf;
      return false;
    }
    return true;
  }
  void Start(u8 b) {
    repeat_ = b;
    length_ = 1;
  }
  u8 repeat() const { return repeat_; }
  u32 length() const { return length_; }
  // k bytes that each stand for themselves (and close a run of one).
  void Copy(const u8* p, u32 k) {
    std::memcpy(buf_ + w_, p, k);
    w_ += k;
    repeat_ = p[k - 1];
  }
  void Extend(u32 k) { length_ += k; }
  u32 Left(u32 limit) const { return limit - w_; }

  // One more byte of the run of b; false when b does not continue it.
  bool Continue(u8 b) {
    if (b != repeat_ || b == kEscape) return false;
    if (++length_ == kLongestRun) {
      const u8 full[] = {kEscape, kLongRun, 0xFF, 0xFF};
      std::memcpy(buf_ + w_, full, sizeof full);
      w_ += sizeof full;
      // The next byte starts afresh, even one equal to this run's.
      Start(kEscape);
    }
    return true;
  }
  void Close() {
    if (length_ >= kLongRunFrom) {
      buf_[w_++] = kEscape;
      buf_[w_++] = kLongRun;
      buf_[w_++] = static_cast<u8>(length_);
      buf_[w_++] = static_cast<u8>(length_ >> 8);
    } else if (length_ >= kShortRunFrom) {
      buf_[w_++] = kEscape;
      buf_[w_++] = static_cast<u8>(length_);
    } else {
      for (u32 i = 1; i < length_; ++i) buf_[w_++] = repeat_;
    }
    length_ = 1;
  }

 private:
  u8* buf_;
  u32 size_;
  u32 w_;
  u8 repeat_ = 0;
  u32 length_ = 1;
};

// ---------------------------------------------------------------------------
// Extracting: the output converters.

void Emit(RunState& run, const u8* p, size_t n) {
  if (n) std::fwrite(p, 1, n, run.current.get());
}

void EmitByte(RunState& run, u8 b) { std::putc(b, run.current.get()); }

void EmitLineEnd(RunState& run) {
  static const u8 crlf[] = {'\r', '\n'};
  Emit(run, crlf, 2);
}

// LF (Unix) or CR (Mac) becomes CR LF.
void LineEndsToCrLf(RunState& run, const u8* p, size_t n, u8 end) {
  const u8* from = p;
  for (const u8* q = p; q < p + n; ++q) {
    if (*q != end) continue;
    Emit(run, from, static_cast<size_t>(q - from));
    EmitLineEnd(run);
    from = q + 1;
  }
  Emit(run, from, static_cast<size_t>(p + n - from));
}

// Writes everything, but a CR only once the byte after it has come.
void DosText(RunState& run, const u8* p, size_t n) {
  StreamLayerState& st = run.stream;
  if (n == 0) return;
  if (st.heldCr) EmitByte(run, '\r');
  st.heldCr = p[n - 1] == '\r';
  Emit(run, p, st.heldCr ? n - 1 : n);
}

// Records of IBM-MVS, IBM-CMS and VSE: two length bytes L (low first), L
// data bytes of which the first `skip` are dropped.
void MvsRecords(RunState& run, const u8* p, size_t n, bool text) {
  StreamLayerState& st = run.stream;
  const std::array<u8, 256>& table = run.opt.table;
  for (size_t i = 0; i < n; ++i) {
    const u8 b = p[i];
    const u32 k = ++st.position;
    if (k == 1) {
      st.lengthRead = b;
      continue;
    }
    if (k == 2) {
      st.lengthRead = static_cast<u16>(st.lengthRead | b << 8);
      if (!text && run.opt.mvsPrefix) PutRecPrefix(run, static_cast<u16>(st.lengthRead + 4));
      if (st.lengthRead == 0) {
        if (text) EmitLineEnd(run);
        st.position = 0;
      }
      continue;
    }
    if (k >= st.skip + 3u) EmitByte(run, text ? table[b] : b);
    if (k == st.lengthRead + 2u) {
      if (text) EmitLineEnd(run);
      st.position = 0;
    }
  }
}

// Fixed records of AS/400 of the record length; the first `skip` bytes of
// each are dropped.
void As400Records(RunState& run, const u8* p, size_t n, bool text) {
  StreamLayerState& st = run.stream;
  const std::array<u8, 256>& table = run.opt.table;
  for (size_t i = 0; i < n; ++i) {
    if (st.position >= st.skip) EmitByte(run, text ? table[p[i]] : p[i]);
    if (++st.position == st.recordLength) {
      if (text) EmitLineEnd(run);
      st.position = 0;
    }
  }
}

// Records of DEC-VMS: two length bytes L (low first), then up to byte
// L + skip; bytes 3 to skip are dropped.
void VmsRecords(RunState& run, const u8* p, size_t n, bool text) {
  StreamLayerState& st = run.stream;
  for (size_t i = 0; i < n; ++i) {
    const u32 k = ++st.position;
    if (k == 1) {
      st.lengthRead = p[i];
      continue;
    }
    if (k == 2)
      st.lengthRead = static_cast<u16>(st.lengthRead | p[i] << 8);
    else if (k > st.skip)
      EmitByte(run, p[i]);
    if (k >= st.lengthRead + static_cast<u32>(st.skip)) {
      if (text) EmitLineEnd(run);
      st.position = 0;
    }
  }
}

void Convert(RunState& run, const u8* p, size_t n) {
  switch (run.stream.converter) {
    case kPutNone: break;
    case kPutRaw: Emit(run, p, n); break;
    case kPutUnixText: LineEndsToCrLf(run, p, n, '\n'); break;
    case kPutMacText: LineEndsToCrLf(run, p, n, '\r'); break;
    case kPutDosText: DosText(run, p, n); break;
    case kPutMvsText: MvsRecords(run, p, n, true); break;
    case kPutMvsBin: MvsRecords(run, p, n, false); break;
    case kPutAs400Text: As400Records(run, p, n, true); break;
    case kPutAs400Bin: As400Records(run, p, n, false); break;
    case kPutVmsText: VmsRecords(run, p, n, true); break;
    case kPutVmsBin: VmsRecords(run, p, n, false); break;
  }
}

// Restored bytes on their way to the converter: added to the CRC, counted,
// and never more than the member's original length.
class Output {
 public:
  static constexpr size_t kPassOn = 1024;

  explicit Output(RunState& run) : run_(run) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Put(u8 b) {
    buf_[n_++] = b;
    if (n_ == sizeof(buf_)) Flush();
  }
  // A long stretch of bytes goes on as it is, after what is held; a short
  // one joins what is held.
  void Append(const u8* p, size_t k) {
    if (k >= kPassOn) {
      Flush();
      Pass(p, k);
      return;
    }
    if (n_ + k > sizeof(buf_)) Flush();
    std::memcpy(buf_ + n_, p, k);
    n_ += k;
  }
  void Repeat(u8 b, u32 count) {
    while (count > 0) {
      const u32 k = std::min<u32>(count, static_cast<u32>(sizeof(buf_) - n_));
      std::memset(buf_ + n_, b, k);
      n_ += k;
      count -= k;
      if (n_ == sizeof(buf_)) Flush();
    }
  }
  // False once the member has given more than its original length.
  bool Flush() {
    const size_t n = n_;
    n_ = 0;
    if (n) Pass(buf_, n);
    return !failed_;
  }

 private:
  void Pass(const u8* p, size_t n) {
    if (failed_) return;
    StreamLayerState& st = run_.stream;
    if (uint64_t{st.originalLength} + n > run_.file.originalLength) {
      failed_ = true;
      if (run_.result == 0) run_.result = kResultCoding;
      return;
    }
    st.crc = Crc16Step(static_cast<u16>(st.crc), p, n);
    st.originalLength += static_cast<u32>(n);
    Convert(run_, p, n);
  }

  RunState& run_;
  u8 buf_[8192];
  size_t n_ = 0;
  bool failed_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------

void StartGetBlock(RunState& run) {
  StreamLayerState& st = run.stream;
  st.pending = 0;
  st.prepassLength = st.codedLength = st.originalLength = 0;
  st.crc = 0;
  st.lookPos = st.lookEnd = 0;
}

void StartPutBlock(RunState& run) {
  StreamLayerState& st = run.stream;
  st.repeatByte = st.escape = st.savedLow = 0;
  st.pending = 0;
  st.crc = 0;
  st.codedLength = 0;
  st.originalLength = 0;
  st.prepassLength = run.file.prepassLength;
}

u32 GetBlock(RunState& run, u8* buf, u32 size) {
  StreamLayerState& st = run.stream;
  if (size == 0 || !run.current) return 0;
  u32 start = 0;
  const bool owed = st.pending != 0;
  if (owed) {
    st.pending = 0;
    buf[start++] = kEscapedSelf;
  }
  u32 written;
  {
    Input in(run);
    int c = in.Get();
    if (c < 0) {
      written = owed ? 1 : 0;
    } else {
      BlockCode code(buf, size, start);
      if (code.Plain(static_cast<u8>(c))) st.pending = 1;
      code.Start(static_cast<u8>(c));
      const u32 limit = size > kBlockTail ? size - kBlockTail : 0;
      bool ended = false;
      while (code.Room(limit)) {
        // Whole stretches of plain bytes, or of a run, where the bytes at
        // hand allow; the byte that ends one goes on one at a time.
        if (const size_t at = in.AtHand(); at > 0) {
          if (code.length() == 1) {
            const size_t k = PlainStretch(in.Ahead(), std::min<size_t>(at, code.Left(limit)), code.repeat());
            if (k > 0) {
              code.Copy(in.Ahead(), static_cast<u32>(k));
              in.Skip(k);
              continue;
            }
          }
          if (code.repeat() != kEscape) {
            const size_t k = SameStretch(in.Ahead(), std::min<size_t>(at, kLongestRun - 1 - code.length()), code.repeat());
            if (k > 0) {
              code.Extend(static_cast<u32>(k));
              in.Skip(k);
              continue;
            }
          }
        }
        c = in.Get();
        if (c < 0) {
          ended = true;
          break;
        }
        const u8 b = static_cast<u8>(c);
        if (code.Continue(b)) continue;
        code.Close();
        code.Plain(b);
        code.Start(b);
      }
      code.Close();
      // The block's last positions take the bytes as they are.
      while (!ended && !st.pending && code.Room(size)) {
        c = in.Get();
        if (c < 0) break;
        if (code.Plain(static_cast<u8>(c))) st.pending = 1;
      }
      written = code.written();
    }
  }
  st.prepassLength += written;
  if (written > (owed ? 1u : 0u) && Progress(run)) std::putchar('i');
  // A read error is no end of the file: the member would be cut short.
  if (std::ferror(run.current.get())) {
    st.pending = 0;
    if (run.result == 0) run.result = kResultInputRead;
    return 0;
  }
  return written;
}

u32 PutBlock(RunState& run, const u8* buf, u32 n) {
  StreamLayerState& st = run.stream;
  Output out(run);
  u32 i = 0;
  if (st.pending && n > 0) {
    u32 count = 0;
    bool complete = true;
    if (st.pending == 1) {
      count = st.savedLow | static_cast<u32>(buf[0]) << 8;
      i = 1;
    } else if (n >= 2) {
      count = buf[0] | static_cast<u32>(buf[1]) << 8;
      i = 2;
    } else {
      st.savedLow = buf[0];
      st.pending = 1;
      i = 1;
      complete = false;
    }
    if (complete) {
      out.Repeat(st.repeatByte, count ? count - 1 : 0);
      st.escape = 0;
      st.pending = 0;
    }
  }
  for (; i < n && !st.pending; ++i) {
    if (!st.escape) {
      // Plain bytes up to the next escape.
      const void* at = std::memchr(buf + i, kEscape, n - i);
      const u32 end = at ? static_cast<u32>(static_cast<const u8*>(at) - buf) : n;
      out.Append(buf + i, end - i);
      i = end;
      if (!at) break;
      if (i > 0) st.repeatByte = buf[i - 1];
      st.escape = kEscape;
      continue;
    }
    const u8 b = buf[i];
    if (b == kEscapedSelf) {
      out.Put(kEscape);
    } else if (b == kLongRun) {
      const u32 left = n - i - 1;
      if (left < 2) {
        if (left == 1) st.savedLow = buf[i + 1];
        st.pending = left == 1 ? 1 : 2;
        break;
      }
      const u32 count = buf[i + 1] | static_cast<u32>(buf[i + 2]) << 8;
      i += 2;
      out.Repeat(st.repeatByte, count ? count - 1 : 0);
    } else {
      out.Repeat(st.repeatByte, b - 1u);
    }
    st.escape = 0;
  }
  if (!st.pending && n > 0 && buf[n - 1] != kEscape) st.repeatByte = buf[n - 1];
  const bool within = out.Flush();
  st.prepassLength -= std::min(n, st.prepassLength);
  if (Progress(run)) std::putchar('o');
  if (run.opt.command == 'D' && run.current && std::ferror(run.current.get())) {
    if (run.result == 0) run.result = kResultOutputWrite;
    return 0;
  }
  if (!within) return 0;
  return n ? n : 1;
}

bool PutStored(RunState& run, const u8* buf, u32 n) {
  Output out(run);
  for (u32 i = 0; i < n; ++i) out.Put(buf[i]);
  return out.Flush();
}

void SelectConverter(RunState& run) {
  StreamLayerState& st = run.stream;
  const FileHeader& h = run.file;
  st.position = 0;
  st.lengthRead = 0;
  st.heldCr = false;
  st.skip = 0;
  st.recordLength = 0;
  if (run.opt.command != 'D') {
    st.converter = kPutNone;
    return;
  }
  const bool binary = run.opt.binary;
  switch (h.origin & 0xF0) {
    case kOriginPcOs2: st.converter = binary ? kPutRaw : kPutDosText; break;
    case kOriginUnix: st.converter = binary ? kPutRaw : kPutUnixText; break;
    case kOriginMac: st.converter = binary ? kPutRaw : kPutMacText; break;
    case kOriginDecVms:
      st.converter = binary ? kPutVmsBin : kPutVmsText;
      st.skip = static_cast<u16>(DescByte(h, kVmsControlSize) +
                                 (DescByte(h, kVmsOrganisation) == kVmsVariableControl ? 6 : 2));
      break;
    case kOriginAs400: {
      st.converter = binary ? kPutAs400Bin : kPutAs400Text;
      char kind[6] = {};
      for (u32 i = 0; i < 5; ++i) kind[i] = static_cast<char>(kEbcdicToAscii[DescByte(h, i)]);
      st.skip = std::strcmp(kind, "*SRC ") == 0 ? 12 : 0;
      st.recordLength =
          static_cast<u16>(DescByte(h, kAs400RecordLength) << 8 | DescByte(h, kAs400RecordLength + 1));
      break;
    }
    case kOriginIbmMvs:
    case kOriginIbmCms:
    case kOriginVse:
      st.converter = binary ? kPutMvsBin : kPutMvsText;
      st.skip = std::toupper(kEbcdicToAscii[DescByte(h, 0)]) == 'R' ? 8 : 0;
      break;
    default:  // PC-DOS; and GCOS7, TANDEM, AMIGA and undefined origins, as they are
      st.converter = kPutRaw;
      break;
  }
}

void PutRecPrefix(RunState& run, u16 value) {
  const u8 prefix[] = {static_cast<u8>(value), static_cast<u8>(value >> 8), 0, 0};
  Emit(run, prefix, sizeof prefix);
}

void PutMvsPrefix(RunState& run) {
  const FileHeader& h = run.file;
  if ((h.origin & 0xF0) != kOriginIbmMvs) return;
  char digits[kMvsBlockDigits + 1] = {};
  for (u32 i = 0; i < kMvsBlockDigits; ++i)
    digits[i] = static_cast<char>(kEbcdicToAscii[DescByte(h, kMvsBlockLength + i)]);
  PutRecPrefix(run, static_cast<u16>(std::atoi(digits)));
}

void FinishExtract(RunState& run, const std::string& name) {
  StreamLayerState& st = run.stream;
  if (st.heldCr && run.current) EmitByte(run, '\r');
  st.heldCr = false;
  if (run.current.Close() != 0 && run.result == 0) run.result = kResultFileClose;
  if (!SetFileDate(run, name)) run.fileResult = kResultDescription;
  if ((run.file.origin & 0xF0) == kOriginPcDos) SetAttributes(run, name);
}

void CheckFileCrc(RunState& run) {
  if (CheckValue(static_cast<u16>(run.stream.crc)) != run.file.checkValue) run.fileResult = kResultFileCrc;
}

void FinishCoding(RunState& run, const CodeOutcome& outcome) {
  if (run.result != 0) return;
  if (outcome.result != 0) {
    run.result = static_cast<i16>(outcome.result);
    return;
  }
  if (!run.library || std::ferror(run.library.get())) {
    run.result = kResultLibWrite;
    return;
  }
  run.storeRaw = outcome.store;
  run.stream.codedLength = outcome.codedLength;
}

void FinishRestoring(RunState& run, int result) {
  if (result != 0 && run.result == 0) run.result = static_cast<i16>(result);
  if (run.result == 0) CheckFileCrc(run);
}

u32 MemberCodedLength(const FileHeader& h) {
  const u32 header = MemberHdrSize(h);
  return h.memberLength > header ? h.memberLength - header : 0;
}

size_t GetBlockSource::Read(uint8_t* dst, size_t max) {
  return GetBlock(run_, dst, static_cast<u32>(std::min<size_t>(max, UINT32_MAX)));
}

uint64_t GetBlockSource::OriginalRead() const { return run_.stream.originalLength; }

uint64_t GetBlockSource::PrepassGiven() const { return run_.stream.prepassLength; }

bool PutBlockSink::Write(const uint8_t* src, size_t n) {
  while (n > 0) {
    const u32 part = static_cast<u32>(std::min<size_t>(n, UINT32_MAX));
    if (PutBlock(run_, src, part) == 0) return false;
    src += part;
    n -= part;
  }
  return true;
}

bool LibrarySink::Write(const uint8_t* src, size_t n) {
  std::FILE* fp = run_.library.get();
  return fp && std::fwrite(src, 1, n, fp) == n && !std::ferror(fp);
}

size_t LibrarySource::Read(uint8_t* dst, size_t max) {
  std::FILE* fp = run_.library.get();
  return fp ? std::fread(dst, 1, max, fp) : 0;
}

}  // namespace qel::arkon

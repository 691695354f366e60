// The archiver's engines beside their peers, on the corpus of the
// compression benchmarks (bench/side_by_side.h).
//
// Deflate types 1, 5 and 9 stand beside zlib's raw deflate at the same
// level, tuned with deflateTune to the same level row (good, lazy, nice,
// chain) and to the same hash width (memLevel 7: 14 bits), so both sides do
// the same search. Ratio/... benchmarks run both sides in turn and report
// ours_MBps, theirs_MBps, ratio = our speed / theirs (above 1: ours is
// faster) and size_ratio = our coded size / zlib's (below 1: ours is
// smaller). Our side is a whole member: the file read through the stream
// layer (pre-pass and CRC-16), coded, XORed through a key table into a
// library stream; restored, through PutBlock and the CRC-16 into the file
// (all streams in memory). Engine/... runs the engine alone on the bytes.
//
// The context-model types 10 to 13 stand beside bzip2 -9 and xz -9e (when
// libbz2 and liblzma were found) and 7-Zip's PPMd (the 7zz or 7z command,
// when one is installed; its size is that of the .7z archive, its time that
// of the command). Each Model/... benchmark codes a whole member and
// reports its size, its speed and the speed of restoring it and, per peer,
// size_vs_PEER = our size / the peer's and speed_vs_PEER = our speed / the
// peer's. The benchmark builds without any of the peers.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef QEL_HAVE_BZIP2
#include <bzlib.h>
#endif
#ifdef QEL_HAVE_LZMA
#include <lzma.h>
#endif

#include "arkon/context_coder.h"
#include "arkon/deflate_engine.h"
#include "arkon/library_format.h"
#include "arkon/run_state.h"
#include "arkon/stream_layer.h"
#include "side_by_side.h"

namespace {

using Bytes = std::vector<u8>;
using Clock = std::chrono::steady_clock;
using qel::arkon::KeyTable;

const Bytes& Corpus() { return qel::CompressionCorpus(); }

// A member key table as a file password gives one: no zero entries.
const KeyTable& Key() {
  static KeyTable key;
  static const bool made = [] {
    for (unsigned i = 0; i < 256; ++i) key[i] = static_cast<u8>(i * 167 + 13);
    return true;
  }();
  (void)made;
  return key;
}

class Source final : public qel::arkon::PrepassSource {
 public:
  explicit Source(const Bytes& b) : b_(b) {}
  size_t Read(uint8_t* dst, size_t max) override {
    size_t n = std::min(max, b_.size() - pos_);
    std::memcpy(dst, b_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  uint64_t OriginalRead() const override { return pos_; }
  uint64_t PrepassGiven() const override { return pos_; }

 private:
  const Bytes& b_;
  size_t pos_ = 0;
};

class Sink final : public qel::arkon::ByteSink {
 public:
  explicit Sink(Bytes& b) : b_(b) { b_.clear(); }
  bool Write(const uint8_t* src, size_t n) override {
    b_.insert(b_.end(), src, src + n);
    return true;
  }

 private:
  Bytes& b_;
};

class Reader final : public qel::arkon::ByteSource {
 public:
  explicit Reader(const Bytes& b) : b_(b) {}
  size_t Read(uint8_t* dst, size_t max) override {
    size_t n = std::min(max, b_.size() - pos_);
    std::memcpy(dst, b_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const Bytes& b_;
  size_t pos_ = 0;
};

// Our side: a member coded from the corpus, and restored.
Bytes ArkonCode(unsigned type) {
  Source source(Corpus());
  Bytes coded;
  Sink sink(coded);
  if (type <= qel::arkon::kDeflateLastType)
    qel::arkon::DeflateFile(type, Key(), source, sink);
  else
    qel::arkon::PpmCompressFile(type, Key(), source, sink);
  return coded;
}

bool ArkonRestore(unsigned type, const Bytes& coded, Bytes& out) {
  Reader reader(coded);
  Sink sink(out);
  const auto length = static_cast<uint32_t>(coded.size()), limit = static_cast<uint32_t>(Corpus().size());
  int r = type <= qel::arkon::kDeflateLastType ? qel::arkon::InflateFile(Key(), reader, length, limit, sink)
                                               : qel::arkon::PpmExtractFile(type, Key(), reader, length, limit, sink);
  return r == 0;
}

// A whole member, coded from the corpus through the stream layer into a
// library stream in memory, and restored into a file stream in memory.
struct MemberCode {
  Bytes data;
  uint32_t prepassLength = 0;
  uint32_t checkValue = 0;
};

std::FILE* MemoryStream(Bytes& b, const char* mode, qel::arkon::RunState& run, bool library) {
  std::FILE* fp = fmemopen(b.data(), b.size(), mode);
  auto& buffer = library ? run.libBuffer : run.sharedBuffer;
  if (!buffer) buffer.reset(new char[qel::arkon::kStreamBufferSize]);
  std::setvbuf(fp, buffer.get(), _IOFBF, qel::arkon::kStreamBufferSize);
  return fp;
}

MemberCode MemberCoded(unsigned type) {
  using namespace qel::arkon;
  static Bytes input;
  input = Corpus();
  static RunState run;
  ResetState(run);
  run.opt.command = 'C';
  run.opt.type = static_cast<u8>(type);
  std::memcpy(run.memberKey, Key(), sizeof run.memberKey);
  Bytes library(input.size() + input.size() / 8 + 1024);
  run.current = Stream(MemoryStream(input, "rb", run, false));
  run.library = Stream(MemoryStream(library, "wb", run, true));
  if (type <= kDeflateLastType)
    DeflateFile(run);
  else
    PpmCompressFile(run);
  run.library.Close();
  library.resize(run.stream.codedLength);
  return {library, run.stream.prepassLength, CheckValue(static_cast<u16>(run.stream.crc))};
}

bool MemberRestored(unsigned type, const MemberCode& m, Bytes& out) {
  using namespace qel::arkon;
  static RunState run;
  ResetState(run);
  run.opt.command = 'D';
  std::memcpy(run.memberKey, Key(), sizeof run.memberKey);
  run.file.type = static_cast<u8>(type);
  run.file.originalLength = static_cast<u32>(Corpus().size());
  run.file.prepassLength = m.prepassLength;
  run.file.checkValue = m.checkValue;
  run.file.memberLength = MemberHdrSize(run.file) + static_cast<u32>(m.data.size());
  Bytes coded = m.data;
  out.assign(Corpus().size() + 1, 0);
  run.library = Stream(MemoryStream(coded, "rb", run, true));
  run.current = Stream(MemoryStream(out, "wb", run, false));
  SelectConverter(run);
  if (type <= kDeflateLastType)
    InflateFile(run);
  else
    PpmExtractFile(run);
  run.current.Close();
  out.resize(Corpus().size());
  return run.result == 0 && run.fileResult == 0;
}

// zlib's raw deflate at `level`, tuned to type `level`'s row and hash.
Bytes ZlibTuned(unsigned level) {
  const Bytes& in = Corpus();
  const qel::deflate::EncoderParams p = qel::arkon::DeflateParams(level);
  z_stream s{};
  deflateInit2(&s, static_cast<int>(level), Z_DEFLATED, -15, static_cast<int>(p.hashBits) - 7, Z_DEFAULT_STRATEGY);
  deflateTune(&s, p.row.good, p.row.lazy, p.row.nice, p.row.chain);
  Bytes out(deflateBound(&s, in.size()));
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

void ZlibInflate(const Bytes& in, Bytes& out) {
  z_stream s{};
  inflateInit2(&s, -15);
  out.resize(Corpus().size());
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  inflate(&s, Z_FINISH);
  inflateEnd(&s);
}

void Counters(benchmark::State& state, const qel::SideSeconds& secs, double ourSize, double theirSize) {
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(Corpus().size());
  state.counters["ours_MBps"] = total / secs.ours / 1e6;
  state.counters["theirs_MBps"] = total / secs.theirs / 1e6;
  state.counters["ratio"] = secs.theirs / secs.ours;
  state.counters["size_ratio"] = ourSize / theirSize;
}

void MemberVsZlib(benchmark::State& state, unsigned type) {
  const double ours = static_cast<double>(MemberCoded(type).data.size());
  const double theirs = static_cast<double>(ZlibTuned(type).size());
  const qel::SideSeconds secs = qel::TimeInTurn(
      state, [&] { benchmark::DoNotOptimize(MemberCoded(type)); }, [&] { benchmark::DoNotOptimize(ZlibTuned(type)); });
  Counters(state, secs, ours, theirs);
}

void MemberRestoreVsZlib(benchmark::State& state, unsigned type) {
  const MemberCode coded = MemberCoded(type);
  const Bytes zipped = ZlibTuned(type);
  Bytes ours, theirs;
  bool good = true;
  const qel::SideSeconds secs = qel::TimeInTurn(
      state, [&] { good = MemberRestored(type, coded, ours) && good; }, [&] { ZlibInflate(zipped, theirs); });
  Counters(state, secs, static_cast<double>(coded.data.size()), static_cast<double>(zipped.size()));
  if (!good || ours != Corpus() || theirs != Corpus()) state.SkipWithError("a side did not restore the corpus");
}

void DeflateVsZlib(benchmark::State& state, unsigned type) {
  const double ours = static_cast<double>(ArkonCode(type).size());
  const double theirs = static_cast<double>(ZlibTuned(type).size());
  const qel::SideSeconds secs = qel::TimeInTurn(
      state, [&] { benchmark::DoNotOptimize(ArkonCode(type)); }, [&] { benchmark::DoNotOptimize(ZlibTuned(type)); });
  Counters(state, secs, ours, theirs);
}

void InflateVsZlib(benchmark::State& state, unsigned type) {
  const Bytes coded = ArkonCode(type), zipped = ZlibTuned(type);
  Bytes ours, theirs;
  const qel::SideSeconds secs = qel::TimeInTurn(
      state, [&] { ArkonRestore(type, coded, ours); }, [&] { ZlibInflate(zipped, theirs); });
  Counters(state, secs, static_cast<double>(coded.size()), static_cast<double>(zipped.size()));
  if (ours != Corpus() || theirs != Corpus()) state.SkipWithError("a side did not restore the corpus");
}

// ---------------------------------------------------------------------------
// The context model's peers: size and seconds of one run each, measured
// once.

struct PeerRun {
  const char* name;
  double size = 0;
  double seconds = 0;
};

template <class F>
double Seconds(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string SevenZip() {
  for (const char* c : {"7zz", "7z"}) {
    std::string probe = std::string("command -v ") + c + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return c;
  }
  return "";
}

const std::vector<PeerRun>& Peers() {
  static const std::vector<PeerRun> peers = [] {
    std::vector<PeerRun> runs;
    const Bytes& in = Corpus();
#ifdef QEL_HAVE_BZIP2
    {
      PeerRun r{"bzip2_9"};
      Bytes out(in.size() + in.size() / 100 + 600);
      unsigned n = static_cast<unsigned>(out.size());
      r.seconds = Seconds([&] {
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                                 const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                 static_cast<unsigned>(in.size()), 9, 0, 0);
      });
      r.size = n;
      runs.push_back(r);
    }
#endif
#ifdef QEL_HAVE_LZMA
    {
      PeerRun r{"xz_9e"};
      Bytes out(lzma_stream_buffer_bound(in.size()));
      size_t n = 0;
      r.seconds = Seconds([&] {
        lzma_easy_buffer_encode(9 | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC32, nullptr, in.data(), in.size(), out.data(),
                                &n, out.size());
      });
      r.size = static_cast<double>(n);
      runs.push_back(r);
    }
#endif
    if (std::string cmd = SevenZip(); !cmd.empty()) {
      char dir[] = "/tmp/qel-ppmd-XXXXXX";
      if (mkdtemp(dir)) {
        const std::string file = std::string(dir) + "/corpus", archive = std::string(dir) + "/corpus.7z";
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
          std::fwrite(in.data(), 1, in.size(), f);
          std::fclose(f);
          const std::string run = cmd + " a -t7z -m0=PPMd -mx=9 " + archive + " " + file + " >/dev/null 2>&1";
          PeerRun r{"ppmd"};
          int status = 0;
          r.seconds = Seconds([&] { status = std::system(run.c_str()); });
          if (FILE* a = status == 0 ? std::fopen(archive.c_str(), "rb") : nullptr) {
            std::fseek(a, 0, SEEK_END);
            r.size = static_cast<double>(std::ftell(a));
            std::fclose(a);
            runs.push_back(r);
          }
        }
        std::remove(file.c_str());
        std::remove(archive.c_str());
        rmdir(dir);
      }
    }
    return runs;
  }();
  return peers;
}

void ModelVsPeers(benchmark::State& state, unsigned type) {
  MemberCode coded;
  double seconds = 0;
  for (auto _ : state) seconds += Seconds([&] { coded = MemberCoded(type); });
  seconds /= static_cast<double>(state.iterations());
  const double size = static_cast<double>(coded.data.size());
  state.counters["size"] = size;
  state.counters["ours_MBps"] = static_cast<double>(Corpus().size()) / seconds / 1e6;
  for (const PeerRun& p : Peers()) {
    state.counters[std::string("size_vs_") + p.name] = size / p.size;
    state.counters[std::string("speed_vs_") + p.name] = p.seconds / seconds;
  }
  Bytes out;
  seconds = Seconds([&] {
    if (!MemberRestored(type, coded, out) || out != Corpus()) state.SkipWithError("the member did not restore the corpus");
  });
  state.counters["restore_MBps"] = static_cast<double>(Corpus().size()) / seconds / 1e6;
}

BENCHMARK_CAPTURE(MemberVsZlib, 1, 1)->Name("Ratio/Arkon1_vs_zlib1_tuned")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemberVsZlib, 5, 5)->Name("Ratio/Arkon5_vs_zlib5_tuned")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemberVsZlib, 9, 9)->Name("Ratio/Arkon9_vs_zlib9_tuned")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemberRestoreVsZlib, 1, 1)->Name("Ratio/ArkonRestore1_vs_inflate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemberRestoreVsZlib, 5, 5)->Name("Ratio/ArkonRestore5_vs_inflate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemberRestoreVsZlib, 9, 9)->Name("Ratio/ArkonRestore9_vs_inflate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateVsZlib, 1, 1)->Name("Engine/Deflate1_vs_zlib1_tuned")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateVsZlib, 5, 5)->Name("Engine/Deflate5_vs_zlib5_tuned")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateVsZlib, 9, 9)->Name("Engine/Deflate9_vs_zlib9_tuned")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InflateVsZlib, 1, 1)->Name("Engine/Inflate1_vs_inflate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InflateVsZlib, 5, 5)->Name("Engine/Inflate5_vs_inflate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InflateVsZlib, 9, 9)->Name("Engine/Inflate9_vs_inflate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ModelVsPeers, 10, 10)->Name("Model/Arkon10_vs_peers")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(ModelVsPeers, 11, 11)->Name("Model/Arkon11_vs_peers")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(ModelVsPeers, 12, 12)->Name("Model/Arkon12_vs_peers")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(ModelVsPeers, 13, 13)->Name("Model/Arkon13_vs_peers")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

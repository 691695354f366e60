// DCP on outside containers. The first byte picks the shape of the test:
//   0: the rest is a container as it stands (mostly refused by its CRCs);
//   1: the rest is a method (1 byte), an original length (3 bytes), an
//      original CRC (2 bytes) and a payload, wrapped in a header whose other check values are right, so
//      the damage reaches the decoders;
//   2: the rest is data that CMP compresses with a chosen method and DCP
//      must restore exactly.
// Output areas are exactly the original length, so a byte written past it
// is caught by the sanitizer; a success must carry the original length and
// CRC.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress/container.h"
#include "qel.h"

namespace {

const uint16_t kMethods[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13};
constexpr uint32_t kMaxOriginal = 1 << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

void RunDcp(std::vector<uint8_t> container) {
  if (container.size() < 15) return;
  qel::cmp::CmpHeader h = qel::cmp::ReadHeader(container.data());
  if (h.originalLength > kMaxOriginal) return;
  uint8_t* out = static_cast<uint8_t*>(std::malloc(h.originalLength ? h.originalLength : 1));
  uint32_t inlen = static_cast<uint32_t>(container.size()), outlen = 0;
  uint16_t method = 0, status = 0;
  int16_t r = DCP(container.data(), &inlen, out, &outlen, &method, &status);
  Check(r == static_cast<int16_t>(status));
  if (status == 0) {
    Check(outlen == h.originalLength);
    Check(inlen == h.totalLength);
    Check(qel::cmp::FreshFcs16(out, outlen) == h.originalCrc);
  }
  std::free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  ++data, --size;
  if (mode == 0) {
    RunDcp(std::vector<uint8_t>(data, data + size));
    return 0;
  }
  if (mode == 1) {
    if (size < 6) return 0;
    const uint8_t method = static_cast<uint8_t>(kMethods[data[0] % 13]);
    const uint32_t original = (data[1] | data[2] << 8 | data[3] << 16) & (kMaxOriginal - 1);
    const uint16_t originalCrc = static_cast<uint16_t>(data[4] | data[5] << 8);
    std::vector<uint8_t> payload(data + 6, data + size);
    std::vector<uint8_t> c(15);
    qel::cmp::CmpHeader h{method, static_cast<uint32_t>(payload.size() + 15),
                          qel::cmp::FreshFcs16(payload.data(), static_cast<uint32_t>(payload.size())), original,
                          originalCrc, 0};
    qel::cmp::WriteHeader(c.data(), h);
    qel::cmp::PutU16(c.data() + 13, qel::cmp::FreshFcs16(c.data(), 13));
    qel::cmp::ScramblePayload(payload.data(), static_cast<uint32_t>(payload.size()), method);
    c.insert(c.end(), payload.begin(), payload.end());
    RunDcp(c);
    return 0;
  }
  if (size < 2 || size > 200000) return 0;
  uint16_t method = kMethods[data[0] % 13];
  ++data, --size;
  std::vector<uint8_t> container(size + 79);
  uint32_t inlen = static_cast<uint32_t>(size), outlen = 0;
  uint16_t status = 0;
  CMP(data, &inlen, container.data(), &outlen, &method, &status);
  Check(status == 0 && outlen <= size + 15);
  container.resize(outlen);
  std::vector<uint8_t> back(size);
  uint32_t clen = outlen, blen = 0;
  uint16_t m = 0;
  DCP(container.data(), &clen, back.data(), &blen, &m, &status);
  Check(status == 0 && blen == size && m == method && std::memcmp(back.data(), data, size) == 0);
  return 0;
}

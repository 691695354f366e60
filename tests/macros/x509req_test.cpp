// X509REQ: the PIN that gen takes from its option.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "macros/x509req.h"
#include "support/alerts.h"
#include "support/macro_frame.h"
#include "support/option_parser.h"

namespace qel {
namespace {

// gen's rows parsed from an option text; the PIN taken with a buffer of
// `room` bytes, as the text of the bytes copied ("<none>" without pin).
std::string Pin(const std::string& options, u32 room) {
  OptRow* rows = OptMerge(CommonOptions, X509ReqCommands[0].rows);
  EXPECT_NE(rows, nullptr);
  EXPECT_EQ(OptParse(options.c_str(), rows, kOptNoRequired, nullptr), 0) << options;
  u8 buffer[kReqPinRoom + 8];
  std::memset(buffer, '#', sizeof buffer);
  u32 length = room;
  const u8* pin = M509ReqPin(rows, buffer, &length);
  std::string got = pin ? std::string(reinterpret_cast<const char*>(pin), length) : "<none>";
  EXPECT_EQ(buffer[room], '#') << "nothing past the room";
  if (!pin) {
    EXPECT_EQ(length, 0u);
  }
  OptFreeValues(rows);
  ObjDelete(rows);
  return got;
}

TEST(X509ReqPin, CutToTheRoom) {
  EXPECT_EQ(Pin("-pin 12345", kReqPinRoom), "12345");
  EXPECT_EQ(Pin("-pin 0123456789ABCDEF", kReqPinRoom), "0123456789ABCDEF");
  EXPECT_EQ(Pin("-pin 0123456789ABCDEFGHIJ", kReqPinRoom), "0123456789ABCDEF");
  EXPECT_EQ(Pin("-pin \"with blank\"", 4), "with");
  EXPECT_EQ(Pin("-freq r.der", kReqPinRoom), "<none>");
  ResetAlertsForTests();
}

}  // namespace
}  // namespace qel

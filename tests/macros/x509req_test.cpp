// X509REQ: the PIN that gen takes from its option; chk on openssl's
// requests with each source of the key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "macros/x509_testing.h"
#include "macros/x509req.h"
#include "support/alert_codes.h"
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

// The request's own key, the key of a certificate for it (leaf was issued
// from req-sha1) or of a public key file; another key, another kind of
// object, a changed request, the options that exclude each other.
TEST_F(X509ObjectTest, ReqChkWithEachKey) {
  PutFile(P("empty"), "");
  const struct {
    std::string options;
    u16 code;
  } cases[] = {
      {"-freq " + O("req-sha1.der"), 0},
      {"-freq " + O("req-md5.der"), 0},
      {"-freq " + O("req-sha1.der") + " -fcert " + O("leaf.der"), 0},
      {"-freq " + O("req-sha1.der") + " -fpub " + O("ee.pub"), 0},
      {"-freq " + O("req-md5.der") + " -fpub " + O("key1024.pub"), 0},
      {"-freq " + O("req-sha1.der") + " -fcert " + O("ca.der"), kAlertHashMismatch},
      {"-freq " + O("req-sha1.der") + " -fpub " + O("ca.pub"), kAlertHashMismatch},
      {"-freq " + Changed("req-sha1.der", "Request One"), kAlertHashMismatch},
      {"-freq " + O("leaf.der"), kAlertBadRequest},
      {"-freq " + O("req-sha1.der") + " -fcert " + O("req-md5.der"), kAlertBadCertificate},
      // Refused before any file is read.
      {"-freq " + P("missing") + " -fcert " + O("leaf.der") + " -fpub " + O("ee.pub"), kAlertBadOption},
      {"-freq " + P("empty"), kAlertEmptyFile},
      {"-freq " + P("missing"), kAlertCannotOpenInput},
      {"-freq " + O("req-sha1.der") + " -fpub " + P("missing"), kAlertCannotOpenInput},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMacro(X509REQ, "chk " + c.options), c.code) << c.options;
}

}  // namespace
}  // namespace qel

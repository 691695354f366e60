// What the ASN.1 tests share: trees parsed from and encoded to bytes, a
// tree comparison, shell commands, and the DER objects that the openssl
// command makes once per test program (certificates, a request, a
// revocation list, RSA keys, CMS messages of every type, BER streams).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "testing.h"

namespace qel {

inline Bytes FileBytes(const std::string& path) {
  const std::string s = FileContents(path);
  return Bytes(s.begin(), s.end());
}

// The range constructor takes the length from the iterators, so zero bytes in DER are carried over
// instead of ending the text.
inline void PutBytes(const std::string& path, const Bytes& bytes) { PutFile(path, std::string(bytes.begin(), bytes.end())); }

// Gives two uppercase digits for each byte, high nibble first and with no separators, so 0x0A
// becomes "0A". Tests compare this text directly and take half its length as the byte count.
inline std::string ToHex(const Bytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (u8 x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// The AsnTree takes ownership of the root that DERparse returns. The size is narrowed to u32,
// which is ample for test inputs.
inline AsnTree Parsed(const Bytes& der) { return AsnTree(DERparse(der.data(), static_cast<u32>(der.size()))); }

// The encoding of a tree; empty when AsnEncode fails.
inline Bytes Encoded(AsnNode* node) {
  u32 size = 0;
  // AsnBlock owns the encoder's buffer and releases it once the bytes are copied out. An empty
  // result can't be mistaken for an encoding, since even the smallest one has a tag and a length
  // byte.
  AsnBlock<u8> out(AsnEncode(node, &size));
  return out ? Bytes(out.get(), out.get() + size) : Bytes();
}

// The stdout of a shell command; its exit status through *status (else a
// failing command fails the test).
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::FILE* pipe = popen(command.c_str(), "r");
  // On this path *status keeps whatever the caller put there.
  if (!pipe) {
    ADD_FAILURE() << "cannot run: " << command;
    return "";
  }
  std::string out;
  char chunk[4096];
  // Appending by count keeps zero bytes, and reading to the end before pclose lets the command
  // finish writing its output.
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  // This is the raw wait status, not the bare exit code: on Linux an exit code of 1 arrives as
  // 256. Zero still means success.
  const int rc = pclose(pipe);
  if (status) *status = rc;
  else if (rc != 0) ADD_FAILURE() << "failed (" << rc << "): " << command;
  return out;
}

// Why two trees differ (tag, kind, length, content or children), or "".
inline std::string TreeDifference(const AsnNode* a, const AsnNode* b, const std::string& at = "root") {
  // Two null trees count as equal. The walk stops at the first difference and reports its path, so
  // "root.1.0" is the first child of the root's second child. Labels and reference counts are not
  // compared, so a labelled tree can match a parsed one.
  if (!a || !b) return a == b ? "" : at + ": one is NULL";
  if (a->tag != b->tag) return at + ": tag";
  // Checking kind and length first lets the cases below read the same fields of both nodes and
  // compare a->len bytes without running past b's content.
  if (a->kind != b->kind) return at + ": kind";
  if (a->len != b->len) return at + ": len";
  switch (a->kind) {
    case kAsnConstructed:
      // Equal counts keep b->kids[i] in range in the loop.
      if (a->count != b->count) return at + ": count";
      for (u32 i = 0; i < a->count; ++i)
        if (std::string d = TreeDifference(a->kids[i], b->kids[i], at + "." + std::to_string(i)); !d.empty()) return d;
      return "";
    case kAsnBits:
      // The length of a BIT STRING includes the leading byte that tells the unused bits, while buf
      // holds only the bits. Content 04 F0 has len 2, unused 4 and one byte to compare. Requiring
      // len > 1 keeps len - 1 from wrapping at zero.
      if (a->unused != b->unused || (a->len > 1 && std::memcmp(a->buf, b->buf, a->len - 1))) return at + ": bits";
      return "";
    case kAsnIndirect:
      // Content kept in a file is matched by file name and offset; the file itself is not read.
      if (std::strcmp(a->file, b->file) || a->offset != b->offset) return at + ": file";
      return "";
    case kAsnNull: return "";
    default:
      // With no content val may be null, so memcmp is skipped.
      if (a->len && std::memcmp(a->val, b->val, a->len)) return at + ": content";
      // The decoded value is checked besides the bytes, which catches nodes whose content agrees
      // but whose decoded field was set differently.
      if ((a->kind == kAsnInteger || a->kind == kAsnBoolean) && a->value != b->value) return at + ": value";
      if (a->kind == kAsnOid && a->row != b->row) return at + ": row";
      return "";
  }
}

// One line of `openssl asn1parse`: offset, depth, header length, length.
struct ParseLine {
  // The offset is that of the tag byte, counted from the start of the input; length covers the
  // content alone and is 0 when indefinite is set.
  u32 offset, depth, header, length;
  bool indefinite;
  bool constructed;
};

inline std::vector<ParseLine> Asn1parseLines(const std::string& path) {
  const std::string out = Shell("openssl asn1parse -inform DER -in '" + path + "'");
  // Only the front of a line is matched: "4:d=2  hl=2 l=   1 prim: INTEGER" gives offset 4, depth
  // 2, header 2, length 1, primitive. Lines of another shape are skipped below.
  static const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+|inf)\s+(prim|cons):)");
  std::vector<ParseLine> lines;
  std::istringstream in(out);
  for (std::string s; std::getline(in, s);) {
    std::smatch m;
    if (!std::regex_search(s, m, line)) continue;
    // "inf" must be told apart before the conversion, because std::stoul throws on it.
    const bool inf = m[4] == "inf";
    lines.push_back({static_cast<u32>(std::stoul(m[1])), static_cast<u32>(std::stoul(m[2])),
                     static_cast<u32>(std::stoul(m[3])), inf ? 0u : static_cast<u32>(std::stoul(m[4])), inf,
                     m[5] == "cons"});
  }
  return lines;
}

// The same lines for our tree, in the order asn1parse prints them.
inline void TreeLines(const AsnNode* node, u32 offset, u32 depth, std::vector<ParseLine>* out) {
  // One tag byte plus the length bytes. For 30 05 A0 03 02 01 01, starting from offset 0 and depth
  // 0, the lines are (0, 0, 2, 5), (2, 1, 2, 3) and (4, 2, 2, 1) in the order offset, depth,
  // header, length.
  const u32 header = 1 + AsnLenSize(node->len);
  // A parent is added before its children, and indefinite is always false here, so a file with
  // indefinite lengths can't give equal lines.
  out->push_back({offset, depth, header, node->len, false, node->kind == kAsnConstructed});
  if (node->kind != kAsnConstructed) return;
  u32 at = offset + header;
  for (u32 i = 0; i < node->count; ++i) {
    TreeLines(node->kids[i], at, depth + 1, out);
    // The next sibling starts after this child's whole encoding, header included.
    at += static_cast<u32>(AsnTlvSize(node->kids[i]));
  }
}

// The rows' object identifiers in dotted form, in row order.
inline const char* const kOidDotted[kAsnOidRows] = {
      "2.5.4.6", "2.5.4.8", "2.5.4.7", "2.5.4.10", "2.5.4.11", "2.5.4.3", "2.5.8.1.1", "1.2.840.113549.1.1.4",
      "1.2.840.113549.1.1.1", "1.2.840.113549.1.9.1", "1.2.840.113549.1.1.2", "1.2.840.113549.1.1.5",
      "1.2.840.113549.2.2", "1.2.840.113549.2.5", "1.3.14.3.2.26", "2.5.8.3.101", "1.3.14.3.2.6",
      "1.3.14.3.2.7", "1.3.14.3.2.17", "1.2.840.113549.3.7", "1.2.840.113549.1.9.7", "2.5.29.19", "2.5.29.17",
      "2.5.29.18", "2.5.29.15", "2.5.29.32", "2.16.840.1.113730.1.1", "2.16.840.1.113730.1.2",
      "2.16.840.1.113730.1.3", "2.16.840.1.113730.1.4", "2.16.840.1.113730.1.7", "2.16.840.1.113730.1.8",
      "2.16.840.1.113730.1.12", "2.16.840.1.113730.1.13", "1.3.6.1.5.5.7.2.1", "1.3.6.1.5.5.7.2.2",
      "2.5.29.20", "2.5.29.27", "2.5.29.29", "2.5.29.21", "2.5.29.23", "2.5.29.14", "2.5.29.35", "2.5.29.16",
      "1.2.840.113549.1.7.1", "1.2.840.113549.1.7.2", "1.2.840.113549.1.7.3", "1.2.840.113549.1.7.4",
      "1.2.840.113549.1.7.5", "1.2.840.113549.1.7.6", "1.2.840.113549.1.7.7", "1.2.840.113549.1.7.8",
      "1.2.840.113549.3.11", "1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4", "1.2.840.113549.1.9.5",
      "1.2.840.113549.1.9.6", "1.2.840.113549.3.2", "1.2.840.113549.3.9", "1.2.840.113533.7.66.3",
      "1.2.840.113533.7.66.10", "1.2.840.10040.4.3", "1.2.840.10040.4.1", "1.2.840.113549.1.9.15.1",
      "1.2.840.113549.1.9.15.2", "1.2.840.113549.1.9.16.0.1", "1.2.840.113549.1.9.16.0.2",
      "1.2.840.113549.1.9.16.0.3", "1.2.840.113549.1.9.16.1.1", "1.2.840.113549.1.9.16.1.2",
      "1.2.840.113549.1.9.16.1.3", "1.2.840.113549.1.9.16.2.1", "1.2.840.113549.1.9.16.2.2",
      "1.2.840.113549.1.9.16.2.3", "1.2.840.113549.1.9.16.2.4", "1.2.840.113549.1.9.16.2.5",
      "1.2.840.113549.1.9.16.2.6", "1.2.840.113549.1.9.16.2.7", "1.2.840.113549.1.9.16.2.8",
      "1.2.840.113549.1.9.16.2.9", "1.2.840.113549.1.9.16.2.10", "1.2.840.113549.1.9.16.2.11",
      "1.2.840.113549.1.9.16.2.12", "1.2.840.113549.1.9.16.2.13", "1.2.840.113549.1.9.16.3.1",
      "1.2.840.113549.1.9.16.3.2", "1.2.840.113549.1.9.16.3.3", "1.2.840.113549.1.9.16.3.4",
      "1.2.840.113549.1.9.16.3.5", "1.2.840.113549.1.9.15",
};

// The arcs of a dotted object identifier.
inline std::vector<u32> Arcs(const std::string& dotted) {
  std::vector<u32> arcs;
  std::istringstream in(dotted);
  for (std::string arc; std::getline(in, arc, '.');) arcs.push_back(static_cast<u32>(std::stoul(arc)));
  return arcs;
}

// DER objects made by the openssl command in a scratch directory, once per
// test program.
class OpensslObjects {
 public:
  struct Object {
    std::string name;
    std::string path;
    bool ber;  // indefinite lengths: re-encodes to other bytes
  };

  // The first call runs all the commands; later calls share the same files, so keys and
  // certificates stay the same throughout the program.
  static OpensslObjects& Get() {
    static OpensslObjects objects;
    return objects;
  }

  // Check this before using the files: after a failed step, all() may hold only part of the
  // objects or none.
  bool made() const { return made_; }
  const std::vector<Object>& all() const { return objects_; }
  // Works for intermediate files too, such as ee.pem or message.txt, which all() doesn't list;
  // existence isn't checked.
  std::string path(const std::string& name) const { return dir_ / name; }
  std::string dir() const { return dir_.path(); }

 private:
  OpensslObjects() { made_ = dir_.made() && Make(); }

  bool Run(const std::string& command) {
    // The cd happens in the child shell, so relative names resolve in the scratch directory while
    // the test's own working directory stays put. The redirection covers only the last command, so
    // pass one command at a time.
    const std::string full = "cd '" + dir_.path() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) == 0) return true;
    ADD_FAILURE() << "openssl failed: " << command;
    return false;
  }

  bool Make() {
    PutFile(dir_ / "v3.cnf",
            "[v3]\n"
            "basicConstraints = critical, CA:FALSE\n"
            "keyUsage = digitalSignature, keyEncipherment\n"
            "extendedKeyUsage = clientAuth, emailProtection\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid, issuer\n"
            "certificatePolicies = 2.5.29.32.0\n"
            "crlDistributionPoints = URI:http://crl.example/ca.crl\n");
    PutFile(dir_ / "ca.cnf",
            "[ca]\ndefault_ca = d\n"
            "[d]\ndatabase = index.txt\ncrlnumber = crlnumber\ndefault_md = sha256\n"
            "default_crl_days = 30\n");
    // The CA database has to exist before the first `openssl ca` call; the revoke step adds the
    // entry that the revocation list then reports.
    PutFile(dir_ / "index.txt", "");
    PutFile(dir_ / "crlnumber", "1000\n");
    std::string message;
    // The text comes to 5770 bytes, far above 127, so content holding it needs the long form of
    // length.
    for (int i = 0; i < 120; ++i) message += "Line " + std::to_string(i) + " of the message that the CMS tests sign.\n";
    PutFile(dir_ / "message.txt", message);
    const std::string ee = "-signer ee.pem -inkey ee.key -certfile ca.pem";
    const std::string key = "-secretkey 000102030405060708090A0B0C0D0E0F";
    // Order matters: the CA key and the request come before the certificates they produce, ee.pem
    // before its revocation, and the revocation before -gencrl, or the list would have no entry.
    const char* steps[] = {
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/C=IT/O=Qel Test/CN=Test CA' -days 30 "
        "-addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=keyCertSign,cRLSign' -out ca.pem",
        "openssl req -new -newkey rsa:2048 -nodes -keyout ee.key -subj "
        "'/C=IT/ST=Lazio/L=Roma/O=Qel Test/OU=Unit/CN=ee.example/emailAddress=ee@example.com' "
        "-addext 'subjectAltName=DNS:ee.example,email:ee@example.com' -out ee.csr",
        "openssl req -in ee.csr -outform DER -out request.der",
        "openssl x509 -in ca.pem -outform DER -out ca.der",
        "openssl x509 -req -in ee.csr -CA ca.pem -CAkey ca.key -set_serial 0x0102 -days 10 -outform DER "
        "-out cert-v1.der",
        "openssl x509 -req -in ee.csr -CA ca.pem -CAkey ca.key -set_serial 0x7F0103 -days 10 -copy_extensions copy "
        "-extfile v3.cnf -extensions v3 -out ee.pem",
        "openssl x509 -in ee.pem -outform DER -out cert-v3.der",
        "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -revoke ee.pem -crl_reason keyCompromise",
        "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -gencrl -out crl.pem",
        "openssl crl -in crl.pem -outform DER -out crl.der",
        "openssl rsa -in ee.key -traditional -outform DER -out rsa-private.der",
        "openssl rsa -in ee.key -RSAPublicKey_out -outform DER -out rsa-public.der",
        "openssl rsa -in ee.key -pubout -outform DER -out rsa-spki.der",
    };
    for (const char* step : steps)
      if (!Run(step)) return false;
    const std::string cms[][2] = {
        {"cms-data.der", "-data_create"},
        {"cms-signed.der", "-sign -nodetach " + ee},
        {"cms-signed-detached.der", "-sign " + ee},
        {"cms-enveloped.der", "-encrypt -aes128 ee.pem"},
        {"cms-digested.der", "-digest_create"},
        {"cms-encrypted.der", "-EncryptedData_encrypt -aes128 " + key},
        {"cms-authenveloped.der", "-encrypt -aes-128-gcm ee.pem"},
        {"cms-signed-stream.ber", "-sign -stream -binary -nodetach " + ee},
        {"cms-enveloped-stream.ber", "-encrypt -stream -binary -aes128 ee.pem"},
    };
    for (const auto& [name, how] : cms) {
      // Options first: the recipient certificate ends the command.
      std::string options = how, recipient;
      // Only a trailing " ee.pem" (7 characters) is a recipient. In "-encrypt -aes128 ee.pem" it
      // is found at 16 of 23 characters, so the options are cut to 16. The signing rows also
      // contain it, after -signer, but not at the end, and stay whole.
      if (const size_t at = options.rfind(" ee.pem"); at != std::string::npos && at + 7 == options.size()) {
        options.resize(at);
        recipient = " ee.pem";
      }
      if (!Run("openssl cms " + options + " -in message.txt -outform DER -out " + name + recipient)) return false;
      // Added only after its command succeeded; the .ber suffix in the table is what sets the ber
      // flag, so a new streamed row needs that ending.
      objects_.push_back({name, dir_ / name, name.ends_with(".ber")});
    }
    // The steps above already wrote these files, so they only need listing; they follow the CMS
    // messages in all().
    for (const char* name : {"ca.der", "cert-v1.der", "cert-v3.der", "request.der", "crl.der", "rsa-private.der",
                             "rsa-public.der", "rsa-spki.der"})
      objects_.push_back({name, dir_ / name, false});
    return true;
  }

  ScratchDir dir_{"qel_asn_openssl_"};
  std::vector<Object> objects_;
  bool made_ = false;
};

}  // namespace qel

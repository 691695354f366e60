// What the X.509 tests share: requests, certificates and revocation lists
// made once per test program by the openssl command (and one list by
// Python's cryptography, for the certificateIssuer entry extension that
// `openssl ca` cannot write), the texts openssl prints for them, and trees
// built from DER written in the tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "asn/text.h"
#include "asn_testing.h"
#include "testing.h"

namespace qel {

// Objects in a scratch directory (each as .der, most also as .pem):
//   ca       self-signed SHA-1 root, 2048 bits, subject with every
//            attribute of the text form and an e-mail; extensions
//            subjectKeyIdentifier, keyUsage, basicConstraints (pathlen 3),
//            subjectAltName email, nsCertType, nsComment,
//            certificatePolicies (CPS and userNotice with organization,
//            notice numbers 1, 2 and explicit text) and
//            authorityKeyIdentifier keyid,issuer:always
//   req-sha1 request of ee.key (2048) with a challenge password and an
//            e-mail in the subject; req-md5 of key1024 without either
//   leaf     issued by ca from req-sha1 (serial 0x0102): authority key
//            identifier with keyid and issuer, keyUsage digitalSignature
//            only, basicConstraints CA:FALSE, issuerAltName email
//   leaf-v1  issued by ca from req-md5, version 1, serial 0x7F
//   sha256   self-signed with ca.key over SHA-256
//   self     self-signed MD5 certificate of key1024 without alternative names
//   san      self-signed with ee.key, no e-mail in its names: subjectAltName
//            DNS and email san@example.com, issuerAltName ian@example.com
//   crl      `openssl ca -gencrl -md sha1` by ca: leaf revoked for
//            keyCompromise, leaf-v1 on hold (holdInstructionReject), number
//            4096
//   crl-py   by ca.key: number 7, one entry (serial 0x1234, keyCompromise,
//            certificateIssuer directoryName C=IT, O=Other, CN=Other CA and
//            rfc822Name ca@other.example)
class X509Objects {
 public:
  static X509Objects& Get() {
    static X509Objects objects;
    return objects;
  }
  bool made() const { return made_; }
  std::string path(const std::string& name) const { return dir_ / name; }
  std::string dir() const { return dir_.path(); }
  Bytes der(const std::string& name) const { return FileBytes(path(name + ".der")); }

  // What an openssl command prints, run in the directory.
  std::string Openssl(const std::string& arguments) const {
    return Shell("cd '" + dir_.path() + "' && openssl " + arguments + " 2>/dev/null");
  }

 private:
  X509Objects() { made_ = dir_.made() && Make(); }

  bool Run(const std::string& command) {
    const std::string full = "cd '" + dir_.path() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) == 0) return true;
    ADD_FAILURE() << "failed: " << command;
    return false;
  }

  bool Make() {
    PutFile(dir_ / "req.cnf",
            "[req]\nprompt = no\ndistinguished_name = dn\nattributes = attrs\n"
            "[dn]\nC = IT\nST = Lazio\nL = Roma\nO = Qel Test\nOU = Unit\nCN = Request One\n"
            "emailAddress = req@example.com\n"
            "[attrs]\nchallengePassword = secret pin 1234\n");
    PutFile(dir_ / "ext.cnf",
            "[req]\ndistinguished_name = dn\n[dn]\n"
            "[pol]\npolicyIdentifier = 1.3.6.1.4.1.9999.1\nCPS.1 = \"http://cps.example/cps\"\n"
            "userNotice.1 = @notice\n"
            "[notice]\nexplicitText = \"Explicit text\"\norganization = \"Org Name\"\nnoticeNumbers = 1, 2\n"
            "[leaf]\nauthorityKeyIdentifier = keyid,issuer:always\nkeyUsage = digitalSignature\n"
            "basicConstraints = CA:FALSE\nissuerAltName = email:iss@example.com\n");
    PutFile(dir_ / "ca.cnf",
            "[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\ncrlnumber = crlnumber\ndefault_md = sha1\n"
            "default_crl_days = 30\n");
    PutFile(dir_ / "index.txt", "");
    PutFile(dir_ / "crlnumber", "1000\n");
    PutFile(dir_ / "crl.py",
            "import datetime\n"
            "from cryptography import x509\n"
            "from cryptography.x509.oid import NameOID\n"
            "from cryptography.hazmat.primitives import hashes, serialization\n"
            "key = serialization.load_pem_private_key(open('ca.key', 'rb').read(), None)\n"
            "ca = x509.load_der_x509_certificate(open('ca.der', 'rb').read())\n"
            "other = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, 'IT'),\n"
            "                   x509.NameAttribute(NameOID.ORGANIZATION_NAME, 'Other'),\n"
            "                   x509.NameAttribute(NameOID.COMMON_NAME, 'Other CA')])\n"
            "when = datetime.datetime(2024, 1, 2, 3, 4, 5)\n"
            "entry = (x509.RevokedCertificateBuilder().serial_number(0x1234).revocation_date(when)\n"
            "         .add_extension(x509.CRLReason(x509.ReasonFlags.key_compromise), False)\n"
            "         .add_extension(x509.CertificateIssuer([x509.DirectoryName(other),\n"
            "                                                x509.RFC822Name('ca@other.example')]), True)\n"
            "         .build())\n"
            "crl = (x509.CertificateRevocationListBuilder().issuer_name(ca.subject).last_update(when)\n"
            "       .next_update(when + datetime.timedelta(days=30)).add_revoked_certificate(entry)\n"
            "       .add_extension(x509.CRLNumber(7), False).sign(key, hashes.SHA1()))\n"
            "open('crl-py.der', 'wb').write(crl.public_bytes(serialization.Encoding.DER))\n");
    const std::string subject = "/C=IT/ST=Lazio/L=Roma/O=Qel Test/OU=Unit/CN=Qel Root/emailAddress=root@example.com";
    const std::vector<std::string> steps = {
        "openssl genrsa -out ca.key 2048",
        "openssl genrsa -out ee.key 2048",
        "openssl genrsa -out key1024.pem 1024",
        "openssl req -x509 -key ca.key -sha1 -days 30 -config ext.cnf -subj '" + subject +
            "' -addext 'subjectKeyIdentifier=hash' "
            "-addext 'keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign,cRLSign' "
            "-addext 'basicConstraints=critical,CA:TRUE,pathlen:3' -addext 'subjectAltName=email:alt@example.com' "
            "-addext 'nsCertType=client,objCA' -addext 'nsComment=A comment' -addext 'certificatePolicies=@pol' "
            "-addext 'authorityKeyIdentifier=keyid,issuer:always' -out ca.pem",
        "openssl req -new -key ee.key -sha1 -config req.cnf -out req-sha1.pem",
        "openssl req -new -key key1024.pem -md5 -subj '/C=IT/O=Qel Test/CN=Request Two' -out req-md5.pem",
        "openssl x509 -req -in req-sha1.pem -CA ca.pem -CAkey ca.key -sha1 -set_serial 0x0102 -days 10 "
        "-extfile ext.cnf -extensions leaf -out leaf.pem",
        "openssl x509 -req -in req-md5.pem -CA ca.pem -CAkey ca.key -sha1 -set_serial 0x7F -days 10 -out leaf-v1.pem",
        "openssl req -x509 -key ca.key -sha256 -days 30 -subj '/C=IT/CN=Sha256' -out sha256.pem",
        "openssl req -x509 -key key1024.pem -md5 -days 30 -subj '/C=IT/O=Qel Test/CN=Self' -out self.pem",
        "openssl req -x509 -key ee.key -sha1 -days 30 -subj '/C=IT/CN=Alt Names' "
        "-addext 'subjectAltName=DNS:alt.example,email:san@example.com' "
        "-addext 'issuerAltName=email:ian@example.com' -out san.pem",
        "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -revoke leaf.pem -crl_reason keyCompromise",
        "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -revoke leaf-v1.pem -crl_hold holdInstructionReject",
        "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -gencrl -md sha1 -out crl.pem",
    };
    for (const std::string& step : steps)
      if (!Run(step)) return false;
    for (const char* name : {"ca", "leaf", "leaf-v1", "sha256", "self", "san"})
      if (!Run(std::string("openssl x509 -in ") + name + ".pem -outform DER -out " + name + ".der")) return false;
    for (const char* name : {"req-sha1", "req-md5"})
      if (!Run(std::string("openssl req -in ") + name + ".pem -outform DER -out " + name + ".der")) return false;
    if (!Run("openssl crl -in crl.pem -outform DER -out crl.der")) return false;
    if (!Run(SystemPython() + " crl.py")) return false;
    return Run("openssl crl -inform DER -in crl-py.der -out crl-py.pem");
  }

  ScratchDir dir_{"qel_x509_"};
  bool made_ = false;
};

// DER written by hand: a TLV of short or long length.
inline Bytes Tlv(u8 tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 128) {
    out.push_back(static_cast<u8>(n));
  } else if (n < 256) {
    out.insert(out.end(), {0x81, static_cast<u8>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<u8>(n >> 8), static_cast<u8>(n)});
  }
  Append(out, content);
  return out;
}

inline Bytes Cat(Bytes a, const Bytes& b) {
  Append(a, b);
  return a;
}

inline Bytes OidDer(const std::string& dotted) {
  const std::vector<u32> arcs = Arcs(dotted);
  u32 n = 0;
  AsnBlock<u8> content(AsnOidEncode(arcs.data(), static_cast<u32>(arcs.size()), &n));
  return Tlv(0x06, Bytes(content.get(), content.get() + n));
}

struct Attr {
  std::string oid;
  u8 tag;
  std::string value;
};

inline Bytes AttrDer(const Attr& a) {
  Bytes content = OidDer(a.oid);
  Append(content, Tlv(a.tag, Text(a.value)));
  return Tlv(0x30, content);
}

// A Name of RDNs, each a list of attributes.
inline Bytes NameDer(const std::vector<std::vector<Attr>>& rdns) {
  Bytes content;
  for (const auto& rdn : rdns) {
    Bytes set;
    for (const Attr& a : rdn) Append(set, AttrDer(a));
    Append(content, Tlv(0x31, set));
  }
  return Tlv(0x30, content);
}

inline const char* const kC = "2.5.4.6";
inline const char* const kO = "2.5.4.10";
inline const char* const kOU = "2.5.4.11";
inline const char* const kCN = "2.5.4.3";
inline const char* const kEmail = "1.2.840.113549.1.9.1";
inline const char* const kSerial = "2.5.4.5";  // not in the OID table

// A signed object around a TBS part: SEQUENCE { tbs, sha1WithRSAEncryption,
// BIT STRING of a dummy signature }.
inline Bytes SignedDer(const Bytes& tbs) {
  Bytes algorithm = Tlv(0x30, Cat(OidDer("1.2.840.113549.1.1.5"), Hex("0500")));
  return Tlv(0x30, Cat(Cat(tbs, algorithm), Tlv(0x03, Hex("00A1B2C3"))));
}

// The pieces of a hand-made TBS part, and certificates of them: the
// elements before the serial number (a version) and after the key.
inline const Bytes kSerialDer = Tlv(0x02, {0x01});
inline const Bytes kAlgorithm = Tlv(0x30, Cat(OidDer("1.2.840.113549.1.1.5"), Hex("0500")));
inline const Bytes kName = NameDer({{{kCN, 0x13, "x"}}});
inline const Bytes kTime = Tlv(0x17, Text("240101000000Z"));
inline const Bytes kValidity = Tlv(0x30, Cat(kTime, Tlv(0x18, Text("20250101000000Z"))));
inline const Bytes kSpki = Tlv(0x30, Cat(Tlv(0x30, Cat(OidDer("1.2.840.113549.1.1.1"), Hex("0500"))), Tlv(0x03, Hex("0030"))));
inline const Bytes kExtension = Tlv(0x30, Cat(OidDer("2.5.29.19"), Tlv(0x04, Hex("3000"))));

inline Bytes Join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) Append(out, p);
  return out;
}

inline Bytes Certificate(const std::vector<Bytes>& before, const std::vector<Bytes>& after,
                         const Bytes& subject = kName) {
  std::vector<Bytes> parts = before;
  for (const Bytes& p : {kSerialDer, kAlgorithm, kName, kValidity, subject, kSpki}) parts.push_back(p);
  for (const Bytes& p : after) parts.push_back(p);
  return SignedDer(Tlv(0x30, Join(parts)));
}

// Every label of a tree in document order, joined by blanks; unlabelled
// nodes are passed through.
inline std::string Labels(const AsnNode* node) {
  std::string out;
  if (node->name[0]) out += std::string(node->name) + " ";
  for (u32 i = 0; node->kind == kAsnConstructed && i < node->count; ++i) out += Labels(node->kids[i]);
  return out;
}

// The lines "name = value" of `-nameopt multiline` after the heading line,
// as a map of the names to values.
inline std::map<std::string, std::string> MultilineName(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const size_t start = line.find_first_not_of(' ');
    std::string name = line.substr(start, eq - start);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    fields[name] = line.substr(eq + 3);
  }
  return fields;
}

}  // namespace qel

/*
 * Checks the sealing of documents from the curve up: decoding of Ed25519 points, keys and raw
 * signatures, the content hash, the signature and signer texts, and agreement with the openssl
 * program. The path under test runs from a JSON document to the hex hash of its canonical text,
 * then to a prefixed message holding that hash, which is signed and written as Base64.
 * Verification takes the hash and the two texts and goes back the same way. Keys come from fixed
 * seeds, except in the last test, where openssl generates one.
 */
#include "tolm/format/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "parsed_json.h"
#include "tolm/format/base64.h"
#include "tolm/format/digest.h"

namespace tolm::format {
namespace {

namespace fs = std::filesystem;
using test_support::parsed;
using Bytes = std::vector<std::uint8_t>;

// Reads two digits per byte, so "72" gives the single byte 0x72 and an empty text gives no bytes.
// The bound i + 1 keeps the loop inside the text, and an odd last digit is dropped.
Bytes from_hex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Copies at most N bytes, so a wrong length is reported without reading or writing out of range,
// and a short input leaves zeros at the end. The check is EXPECT because ASSERT can only be used
// in functions that return void.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(const Bytes& bytes) {
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// N cannot be deduced from the text, so callers name it, as in array_from_hex<32>.
template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  return fixed<N>(from_hex(hex));
}

// The braces pick the constructor from a range: the iterators cannot convert to bytes, so they are
// not taken as a list of two elements.
Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A reproducible key per number.
SigningKey test_key(int n) { return SigningKey::from_seed(sha256("seed " + std::to_string(n))); }

// ---------------------------------------------------------------------------------------------------------
// Points and keys

TEST(Ed25519Point, DecodesExactlyTheCanonicalEncodingsOfCurvePoints) {
  struct Case {
    std::string name;
    std::string hex;  // little-endian encoding
    bool valid;
  };
  // The encoding is y in little-endian order, with the top bit of the last byte as the sign of x.
  // Where y is 1 or p - 1, x is 0 and has no other sign, so the sign bit is refused. With y = 0
  // there are two roots, and both signs decode. The value p + 3 is refused although y = 3 is a
  // point, because y must already be below p.
  const Case cases[] = {
      {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
      {"RFC 8032 key 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
      {"RFC 8032 key 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", true},
      {"identity (small order)", "0100000000000000000000000000000000000000000000000000000000000000", true},
      {"identity with the sign bit", "0100000000000000000000000000000000000000000000000000000000000080",
       false},
      {"y = p - 1, order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = p - 1 with the sign bit", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       false},
      {"y = 0, order 4", "0000000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 0, other root", "0000000000000000000000000000000000000000000000000000000000000080", true},
      {"y = 2 has no root", "0200000000000000000000000000000000000000000000000000000000000000", false},
      {"y = 7 has no root", "0700000000000000000000000000000000000000000000000000000000000000", false},
      {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", true},
      {"y = p, which reduced would be 0", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       false},
      {"y = p + 3", "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"all bits set", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ed25519_point_decompresses(array_from_hex<32>(c.hex)), c.valid);
  }
}

// The curve equation uses x only squared, so (x, y) and (-x, y) are both on the curve. Flipping
// the sign bit, the top bit of byte 31, must therefore leave a decodable point.
TEST(Ed25519Point, EveryPublicKeyAndItsNegationDecodes) {
  for (int n = 0; n < 40; ++n) {
    SCOPED_TRACE(n);
    Ed25519PublicKey key = test_key(n).public_key();
    EXPECT_TRUE(ed25519_point_decompresses(key));
    key[31] ^= 0x80;  // the same y with the other x
    EXPECT_TRUE(ed25519_point_decompresses(key));
  }
}

TEST(SigningKey, MatchesTheRfc8032Vectors) {
  struct Case {
    // All four fields are hex, the message included: the second one is a single byte, and the
    // empty text is a message of no bytes.
    std::string seed;
    std::string public_key;
    std::string message;
    std::string signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf"
       "5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2"
       "eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const SigningKey key = SigningKey::from_seed(array_from_hex<32>(c.seed));
    // The public key is derived from the seed alone, so it is checked before the signature, which
    // depends on it as well.
    EXPECT_EQ(hex_lower(key.public_key()), c.public_key);
    EXPECT_EQ(hex_lower(key.sign(from_hex(c.message))), c.signature);
    // A moved key keeps signing with the same secret.
    SigningKey moved = SigningKey::from_seed(array_from_hex<32>(c.seed));
    SigningKey target = std::move(moved);
    EXPECT_EQ(hex_lower(target.sign(from_hex(c.message))), c.signature);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Content hash

TEST(ContentHash, IsTheSha256OfTheCanonicalText) {
  // The canonical text is {"meta":{"a":"1","b":"2"},"units":[{"id":"u1","ord":1}]}.
  EXPECT_EQ(compute_content_sha256(parsed(R"({"units":[{"ord":1,"id":"u1"}],"meta":{"b":"2","a":"1"}})")),
            "9433f3225d4f2c518bf6b1c4bac32f5d9dd33f1b221b0aa2f2fedd83bd0b92b3");
}

TEST(ContentHash, LeavesOutOnlyTheSealEntriesOfTheTopMeta) {
  // The hash of the document without any seal entry, against which each case is compared.
  const std::string plain = compute_content_sha256(parsed(R"({"meta":{"title":"A"},"units":[1]})"));
  struct Case {
    std::string name;
    std::string dump;
    bool same;
  };
  // The hash and signature are stored inside the document they cover, so content_sha256, signature
  // and signer in the top meta must not count, or storing them would change the hash. Any one of
  // them may be missing. A similar name such as "signed", or "signer" outside meta, is content and
  // changes the hash.
  const Case cases[] = {
      {"sealed",
       R"({"meta":{"content_sha256":"ab","title":"A","signature":"c2ln","signer":"ed25519:x"},"units":[1]})",
       true},
      {"only the hash stored", R"({"meta":{"title":"A","content_sha256":"ab"},"units":[1]})", true},
      {"other meta value", R"({"meta":{"title":"B"},"units":[1]})", false},
      {"other meta entry added", R"({"meta":{"title":"A","signed":"x"},"units":[1]})", false},
      {"other row value", R"({"meta":{"title":"A"},"units":[2]})", false},
      {"seal names elsewhere stay", R"({"meta":{"title":"A"},"units":[1],"signer":"x"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the outcome with the flag covers both directions: equal hashes where same is true,
    // different ones where it is false.
    EXPECT_EQ(compute_content_sha256(parsed(c.dump)) == plain, c.same);
  }

  // A meta object of seal entries only is hashed as an empty object, not as a missing member.
  const std::string only_seal = compute_content_sha256(parsed(R"({"meta":{"signature":"x","signer":"y"}})"));
  EXPECT_EQ(only_seal, compute_content_sha256(parsed(R"({"meta":{}})")));
  EXPECT_NE(only_seal, compute_content_sha256(parsed("{}")));

  // A "meta" that is no object, and nested objects, are left as they are.
  EXPECT_NE(compute_content_sha256(parsed(R"({"meta":["signer"]})")),
            compute_content_sha256(parsed(R"({"meta":[]})")));
  EXPECT_NE(compute_content_sha256(parsed(R"({"document":{"meta":{"signer":"x"}}})")),
            compute_content_sha256(parsed(R"({"document":{"meta":{}}})")));
  // A top value that is not an object has no meta to strip. This text is already in canonical
  // form, so it can be hashed directly for comparison.
  EXPECT_EQ(compute_content_sha256(parsed("[1,2]")), sha256_hex("[1,2]"));
}

// ---------------------------------------------------------------------------------------------------------
// Signing and verifying

struct Signed {
  // Lower-case hex text, the form in which sign_content and verify_signature take the hash, not
  // the 32 raw bytes.
  std::string hash;
  // Base64 of the 64 signature bytes.
  std::string signature;
  // The prefix "ed25519:" followed by the Base64 of the public key.
  std::string signer;
};

// The content is never signed itself: it is hashed first, and the signature is made from the hash
// text. Callers can thus verify with the three returned fields alone.
Signed signed_content(const SigningKey& key, std::string_view content) {
  const std::string hash = sha256_hex(content);
  return {hash, sign_content(key, hash), signer_text(key.public_key())};
}

TEST(Signature, SignsDeterministicallyAndVerifies) {
  const SigningKey key = test_key(1);
  const Signed s = signed_content(key, "content");
  // 64 bytes make 22 Base64 groups of 4 characters, 88 in all. The last group holds a single byte,
  // hence the two padding signs.
  EXPECT_EQ(s.signature.size(), 88U);
  EXPECT_TRUE(s.signature.ends_with("=="));
  // Ed25519 derives its nonce from the key and the message, with no random input, so signing again
  // must give the same text.
  EXPECT_EQ(s.signature, sign_content(key, s.hash));
  // 8 characters of prefix and 44 of Base64 for the 32 key bytes.
  EXPECT_EQ(s.signer.size(), 52U);
  EXPECT_EQ(s.signer, "ed25519:" + base64_encode(key.public_key()));
  // Rebuilds by hand what sign_content does: the message for the hash, its bytes, the raw
  // signature, then Base64.
  EXPECT_EQ(s.signature, base64_encode(key.sign(bytes_of(content_signature_message(s.hash)))));
  // The prefix is part of the signed bytes. Changing it would make signatures already stored in
  // documents stop verifying.
  EXPECT_EQ(content_signature_message(s.hash), "TOLM-content-sha256:" + s.hash);

  const auto verified = verify_signature(s.hash, s.signature, s.signer);
  // The streamed text is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(verified.has_value()) << verified.error().message();

  // White space around either Base64 text is trimmed.
  const std::string key_part = s.signer.substr(8);
  // The trimming has to know Unicode white space too, here U+3000 and U+00A0. In the signer, the
  // blanks stand after the prefix, around the key part.
  EXPECT_TRUE(
      verify_signature(s.hash, " \t" + s.signature + "\n\u3000", "ed25519:\u00a0 " + key_part + "\r\n")
          .has_value());
}

TEST(Signature, SmallOrderKeysAndPointsAreNotRefused) {
  // Under the identity key, the identity point with a zero scalar satisfies [S]B = R + [k]A for every
  // message; a verifier that refuses small-order points would reject it.
  Bytes identity(32, 0);
  // The identity point has y = 1, which in little-endian order is a first byte of 1 and 31 zeros.
  identity[0] = 1;
  Bytes signature = identity;
  // The first half, R, is the identity, and the 32 added zero bytes are the scalar S.
  signature.resize(64, 0);
  const std::string signer = "ed25519:" + base64_encode(identity);
  // The factor k depends on the message, but any multiple of the identity is the identity, so the
  // same signature must verify for both hashes.
  for (const std::string& hash : {sha256_hex("a"), sha256_hex("b")}) {
    const auto verified = verify_signature(hash, base64_encode(signature), signer);
    EXPECT_TRUE(verified.has_value()) << verified.error().message();
  }
}

// The signature bytes with the group order added to their scalar half: the same equation, but no longer
// the canonical scalar.
std::string with_scalar_plus_order(const std::string& signature) {
  // The argument must be valid Base64 of 64 bytes: the decoded value is used without a check.
  Bytes bytes = *base64_decode(signature);
  // The group order as 32 little-endian bytes, the same layout as the scalar in bytes 32 to 63 of
  // the signature.
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds byte by byte from the lowest: 0xff + 0xed gives 0x1ec, so 0xec is stored and 1 is
  // carried. A canonical scalar is below the order, and the order is below 2^253, so the sum fits
  // in the 32 bytes and no carry is left at the end.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = bytes[32 + i] + order[i] + carry;
    bytes[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return base64_encode(bytes);
}

TEST(Signature, EachFailureHasItsMessageInCheckOrder) {
  const SigningKey key = test_key(2);
  const Signed s = signed_content(key, "content");
  const std::string key_b64 = s.signer.substr(8);
  // The value y = 2 has the right length but is not on the curve, so it passes the Base64 and size
  // checks and fails only at decoding the point.
  const std::string not_a_point =
      "ed25519:" +
      base64_encode(from_hex("0200000000000000000000000000000000000000000000000000000000000000"));
  const std::string y_is_p =
      "ed25519:" +
      base64_encode(from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));
  std::string flipped = s.signature;
  // Swaps one character for another valid Base64 symbol, so the text still decodes to 64 bytes and
  // only the verification can fail. The choice between A and B makes sure that the character
  // really changes.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';

  struct Case {
    std::string name;
    std::string hash;
    std::string signature;
    std::string signer;
    std::string payload;
  };
  // The checks run in this order: signer prefix, key Base64, key length, key point, signature
  // Base64, signature length, and last the signature itself. The cases "signer before signature"
  // and "key before signature" break two things at once, and the earlier check must win. Symbols
  // are reported by character code, 42 for the asterisk and 33 for the exclamation mark. Cutting
  // the key to 43 and the signature to 86 characters removes just the padding.
  const Case cases[] = {
      {"empty signer", s.hash, s.signature, "", "signer must start with `ed25519:`"},
      {"capital E", s.hash, s.signature, "Ed25519:" + key_b64, "signer must start with `ed25519:`"},
      {"prefix without colon", s.hash, s.signature, "ed25519", "signer must start with `ed25519:`"},
      {"signer before signature", s.hash, "!", "", "signer must start with `ed25519:`"},
      {"key symbol", s.hash, s.signature, "ed25519:*" + key_b64.substr(1),
       "bad signer key: Invalid symbol 42, offset 0."},
      {"key unpadded", s.hash, s.signature, "ed25519:" + key_b64.substr(0, 43),
       "bad signer key: Invalid padding"},
      {"key of 31 bytes", s.hash, s.signature, "ed25519:" + base64_encode(Bytes(31, 7)),
       "signer key must be 32 bytes"},
      {"key of 33 bytes", s.hash, s.signature, "ed25519:" + base64_encode(Bytes(33, 7)),
       "signer key must be 32 bytes"},
      {"empty key", s.hash, s.signature, "ed25519:", "signer key must be 32 bytes"},
      {"key without a root", s.hash, s.signature, not_a_point,
       "signature error: Cannot decompress Edwards point"},
      {"key with y = p", s.hash, s.signature, y_is_p, "signature error: Cannot decompress Edwards point"},
      {"key before signature", s.hash, "!", not_a_point, "signature error: Cannot decompress Edwards point"},
      {"signature symbol", s.hash, "!" + s.signature.substr(1), s.signer,
       "bad signature: Invalid symbol 33, offset 0."},
      {"signature unpadded", s.hash, s.signature.substr(0, 86), s.signer, "bad signature: Invalid padding"},
      {"signature of 63 bytes", s.hash, base64_encode(Bytes(63, 1)), s.signer, "signature must be 64 bytes"},
      {"empty signature", s.hash, "", s.signer, "signature must be 64 bytes"},
      {"other hash", sha256_hex("other"), s.signature, s.signer, "signature does not verify"},
      {"bare hash signed without the domain", s.hash, base64_encode(key.sign(bytes_of(s.hash))), s.signer,
       "signature does not verify"},
      {"changed signature", s.hash, flipped, s.signer, "signature does not verify"},
      {"scalar not below the order", s.hash, with_scalar_plus_order(s.signature), s.signer,
       "signature does not verify"},
      {"other key", s.hash, s.signature, signer_text(test_key(3).public_key()), "signature does not verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = verify_signature(c.hash, c.signature, c.signer);
    // A fatal check, because the lines below ask for the error, which a successful result does not
    // have.
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().kind(), FormatErrorKind::Signature);
    EXPECT_EQ(verified.error().payload(), c.payload);
  }
  // The payload is the bare reason compared above, while message() puts the kind of error in front
  // of it.
  EXPECT_EQ(verify_signature(s.hash, s.signature, "").error().message(),
            "signature error: signer must start with `ed25519:`");
}

// ---------------------------------------------------------------------------------------------------------
// Agreement with the openssl command-line tool

std::string read_file(const fs::path& path) {
  // Binary mode keeps DER and signature bytes unchanged on platforms that translate line ends. A
  // file that cannot be opened reads as an empty string, which the size checks of the callers then
  // catch.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  // The stream is closed when the function returns, so the file is complete before openssl is
  // started on it.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Runs the openssl tool with `args` (no shell), its output appended to `log`; gives its exit status.
int run_openssl(const std::vector<std::string>& args, const fs::path& log) {
  // The program is the first word and the arguments follow, each as a word of its own, so paths
  // need no quoting.
  std::vector<std::string> words{TOLM_OPENSSL_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  return test_support::run_program(words, log);
}

// The DER SubjectPublicKeyInfo of an Ed25519 key is this prefix and the 32 key bytes; a private key's DER
// (PKCS #8) ends with the 32-byte seed.
constexpr std::string_view der_public_key_prefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);

TEST(SignatureOpensslTool, LibrarySignatureVerifiesWithTheTool) {
  test_support::TempDir dir;
  const fs::path log = dir.path() / "log";
  const SigningKey key = test_key(4);
  const std::string hash = sha256_hex("signed by the library");
  // The prefix view has an explicit length of 12, so its final zero byte is kept and the file gets
  // 12 + 32 = 44 bytes.
  write_file(dir.path() / "public.der", std::string(der_public_key_prefix) + text_of(key.public_key()));
  write_file(dir.path() / "message", content_signature_message(hash));
  write_file(dir.path() / "other", content_signature_message(sha256_hex("other")));
  // The tool expects the 64 raw bytes, not the Base64 text that the library produces.
  write_file(dir.path() / "signature", text_of(*base64_decode(sign_content(key, hash))));

  // The option -rawin hands over the message unhashed, as Ed25519 does its own hashing. Only the
  // message varies between the two calls; key and signature stay the same.
  const auto verify = [&](const char* message) {
    return run_openssl(
        {"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", (dir.path() / "public.der"), "-rawin",
         "-in", (dir.path() / message), "-sigfile", (dir.path() / "signature")},
        log);
  };
  EXPECT_EQ(verify("message"), 0) << read_file(log);
  EXPECT_EQ(verify("other"), 1) << read_file(log);  // the tool does check
}

// The reverse direction: openssl creates the key and signs, and the library verifies. The library
// then rebuilds the key from the exported seed and must reach the same public key and signature.
TEST(SignatureOpensslTool, ToolSignatureVerifiesWithTheLibrary) {
  test_support::TempDir dir;
  const fs::path log = dir.path() / "log";
  const fs::path pem = dir.path() / "key.pem";
  const std::string hash = sha256_hex("signed by the tool");
  write_file(dir.path() / "message", content_signature_message(hash));
  // The steps that run the tool are fatal checks, since each later one needs the files written
  // before it. The log is printed to show what the tool said.
  ASSERT_EQ(run_openssl({"genpkey", "-algorithm", "ed25519", "-out", pem}, log), 0) << read_file(log);
  ASSERT_EQ(
      run_openssl({"pkey", "-in", pem, "-pubout", "-outform", "DER", "-out", dir.path() / "public.der"}, log),
      0)
      << read_file(log);
  ASSERT_EQ(run_openssl({"pkey", "-in", pem, "-outform", "DER", "-out", dir.path() / "private.der"}, log), 0)
      << read_file(log);
  ASSERT_EQ(run_openssl({"pkeyutl", "-sign", "-inkey", pem, "-rawin", "-in", dir.path() / "message", "-out",
                         dir.path() / "signature"},
                        log),
            0)
      << read_file(log);

  const std::string public_der = read_file(dir.path() / "public.der");
  const std::string private_der = read_file(dir.path() / "private.der");
  const std::string signature = read_file(dir.path() / "signature");
  // The layout is checked before anything is cut out: 12 bytes of prefix and 32 of key. The prefix
  // comparison that follows makes sure that what remains is an Ed25519 key.
  ASSERT_EQ(public_der.size(), 44U);
  ASSERT_TRUE(public_der.starts_with(der_public_key_prefix));
  // Guards the subtraction further down: with fewer than 32 bytes, size() - 32 would wrap around
  // to a huge offset.
  ASSERT_GE(private_der.size(), 32U);
  ASSERT_EQ(signature.size(), 64U);
  const auto public_key = fixed<32>(bytes_of(public_der.substr(der_public_key_prefix.size())));

  // The raw signature is encoded first, because verify_signature takes Base64 text.
  const auto verified = verify_signature(hash, base64_encode(bytes_of(signature)), signer_text(public_key));
  EXPECT_TRUE(verified.has_value()) << verified.error().message();

  // The same seed gives the library the same public key and, Ed25519 being deterministic, the same signature.
  const auto seed = fixed<32>(bytes_of(private_der.substr(private_der.size() - 32)));
  const SigningKey key = SigningKey::from_seed(seed);
  // Equal public keys confirm that the last 32 bytes of the private file are the seed, so a
  // difference in the next check would lie in the signing.
  EXPECT_EQ(key.public_key(), public_key);
  EXPECT_EQ(*base64_decode(sign_content(key, hash)), bytes_of(signature));
}

}  // namespace
}  // namespace tolm::format

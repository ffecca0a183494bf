// The certificate-bundle reader: malformed bundles, the generated bundle
// against every root Debian ships (each root is its own issuer, so each must
// verify through the bundle), damaged signatures, flags the callback must
// leave alone, and a bundle with two roots of one name.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/mbedtls_config/crt_bundle.h"

namespace {
// Collects the text crt_bundle_print receives. Tests clear it just before the call they check, so
// an exact comparison sees only that call's output.
std::string g_printed;
}

// These three hooks stand outside the unnamed namespace because they need external linkage for the
// bundle reader to link against them.
void *crt_bundle_malloc(size_t size) { return malloc(size); }
void crt_bundle_free(void *ptr) { free(ptr); }
void crt_bundle_print(const char *text) { g_printed += text; }

namespace {

// Ties mbedTLS's init and free to scope, so a failed ASSERT, which returns from the test at once,
// still releases the certificate.
struct Cert {
    mbedtls_x509_crt crt;
    Cert() { mbedtls_x509_crt_init(&crt); }
    ~Cert() { mbedtls_x509_crt_free(&crt); }
};

// Lists the .crt files in readdir order, which is not sorted, so callers that take files[0] get an
// arbitrary root. A directory that cannot be opened gives an empty list, which the tests catch
// with their own ASSERT on its size.
std::vector<std::string> root_files() {
    std::vector<std::string> out;
    DIR *d = opendir(KS_CA_CERT_DIR);
    if (d == nullptr) {
        return out;
    }
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // The length test keeps substr's start in range and also drops a file named just ".crt";
        // "a.crt", with five characters, passes.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".crt") {
            out.push_back(std::string(KS_CA_CERT_DIR) + "/" + name);
        }
    }
    closedir(d);
    return out;
}

// Appends v as two bytes, high byte first: 201 becomes 0x00 0xc9. Bits above the low 16 are
// dropped, so lengths and counts must stay below 65536.
void put16(std::vector<uint8_t> &b, size_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// A bundle of (name, key) pairs in the given order.
std::vector<uint8_t> bundle_of(const std::vector<std::pair<mbedtls_x509_buf, mbedtls_x509_buf>> &entries) {
    // The layout is the entry count, then for each entry the name length, key length, name bytes
    // and key bytes. One entry with name {1, 2} and key {3} gives 0 1, 0 2, 0 1, 1 2, 3. Nothing
    // is sorted here, so the order is the caller's responsibility.
    std::vector<uint8_t> b;
    put16(b, entries.size());
    for (const auto &[name, key] : entries) {
        put16(b, name.len);
        put16(b, key.len);
        b.insert(b.end(), name.p, name.p + name.len);
        b.insert(b.end(), key.p, key.p + key.len);
    }
    return b;
}

TEST(CrtBundle, MalformedBundlesAreRejected) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int result;
        const char *printed;
    };
    // Only one entry header follows the count, yet the expected result is -7 and not -22: the
    // count limit has to be applied before the entries are walked.
    std::vector<uint8_t> too_many = {0x00, 0xc9, 0, 0, 0, 0};   // 201 certificates
    std::vector<uint8_t> cases_200 = {0x00, 0xc8};              // 200 empty entries: accepted
    for (int i = 0; i < 200; i++) {
        // Each entry is just a header with both lengths zero, so the bundle is 2 + 200 * 4 = 802
        // bytes long and sits exactly on the count limit.
        cases_200.insert(cases_200.end(), {0, 0, 0, 0});
    }
    // Most rejected cases declare more than they carry. "name past the end" claims a 9-byte name
    // with 3 bytes left, "second entry missing" counts two entries but ends after the first, and
    // "huge length" asks for 65535 + 65535 bytes with one present. "five bytes" and "no entries"
    // differ in size as well as content: six zero bytes are accepted as a bundle of no
    // certificates.
    const Case cases[] = {
        {"empty", {}, -22, "x509-crt-bundle:Invalid certificate bundle\n"},
        {"five bytes", {0, 1, 0, 1, 0}, -22, "x509-crt-bundle:Invalid certificate bundle\n"},
        {"entry header cut", {0, 1, 0, 1, 0, 1}, -22, "x509-crt-bundle:Invalid certificate bundle\n"},
        {"name past the end", {0, 1, 0, 9, 0, 0, 1, 2, 3}, -22, "x509-crt-bundle:Invalid certificate bundle\n"},
        {"key past the end", {0, 1, 0, 1, 0, 4, 1, 2, 3}, -22, "x509-crt-bundle:Invalid certificate bundle\n"},
        {"second entry missing", {0, 2, 0, 1, 0, 1, 7, 8}, -22, "x509-crt-bundle:Invalid certificate bundle\n"},
        {"huge length", {0, 1, 0xff, 0xff, 0xff, 0xff, 1}, -22, "x509-crt-bundle:Invalid certificate bundle\n"},
        {"more than 200", too_many, -7, ""},
        {"200 empty entries", cases_200, 0, ""},
        {"no entries", {0, 0, 0, 0, 0, 0}, 0, ""},
    };
    for (const Case &c : cases) {
        g_printed.clear();
        EXPECT_EQ(crt_bundle_init(c.bytes.data(), c.bytes.size()), c.result) << c.what;
        EXPECT_EQ(g_printed, c.printed) << c.what;
    }
}

TEST(CrtBundle, EmptyBundleTrustsNothing) {
    static const uint8_t empty[] = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(crt_bundle_init(empty, sizeof(empty)), 0);
    Cert root;
    std::vector<std::string> files = root_files();
    ASSERT_FALSE(files.empty());
    ASSERT_EQ(mbedtls_x509_crt_parse_file(&root.crt, files[0].c_str()), 0);
    // The callback consults the bundle only when "not trusted" is set, so the flag is set by hand
    // here, as mbedTLS would do for a chain without a known anchor.
    uint32_t flags = MBEDTLS_X509_BADCERT_NOT_TRUSTED;
    g_printed.clear();
    EXPECT_EQ(crt_bundle_verify_callback(nullptr, &root.crt, 0, &flags), MBEDTLS_ERR_X509_FATAL_ERROR);
    EXPECT_EQ(flags, static_cast<uint32_t>(MBEDTLS_X509_BADCERT_NOT_TRUSTED));
    EXPECT_EQ(g_printed, "x509-crt-bundle:No certificates in bundle\n");
}

TEST(CrtBundle, EveryDebianRootVerifiesThroughTheBuiltInBundle) {
    ASSERT_EQ(crt_bundle_init(x509_crt_imported_bundle_bin, x509_crt_imported_bundle_bin_size), 0);
    size_t count = crt_bundle_count();
    EXPECT_GT(count, 100u);
    EXPECT_LE(count, static_cast<size_t>(CRT_BUNDLE_MAX_CERTS));
    std::vector<std::string> files = root_files();
    ASSERT_GE(files.size(), count);   // the bundle keeps one entry per distinct root
    for (const std::string &file : files) {
        Cert root;
        ASSERT_EQ(mbedtls_x509_crt_parse_file(&root.crt, file.c_str()), 0) << file;
        // A bad-key flag beside "not trusted" must not stop the lookup, and a successful match
        // clears both. This differs from the expired and name-mismatch flags, which make the
        // callback stand aside.
        for (uint32_t extra : {0u, static_cast<uint32_t>(MBEDTLS_X509_BADCERT_BAD_KEY)}) {
            uint32_t flags = MBEDTLS_X509_BADCERT_NOT_TRUSTED | extra;
            g_printed.clear();
            EXPECT_EQ(crt_bundle_verify_callback(nullptr, &root.crt, 1, &flags), 0) << file << g_printed;
            EXPECT_EQ(flags, 0u) << file;
        }
    }
}

TEST(CrtBundle, DamagedSignatureAndOtherFlags) {
    ASSERT_EQ(crt_bundle_init(x509_crt_imported_bundle_bin, x509_crt_imported_bundle_bin_size), 0);
    std::vector<std::string> files = root_files();
    ASSERT_FALSE(files.empty());
    Cert root;
    ASSERT_EQ(mbedtls_x509_crt_parse_file(&root.crt, files[0].c_str()), 0);

    // Problems other than "not trusted" are not the callback's to clear.
    const uint32_t untouched[] = {
        0,
        MBEDTLS_X509_BADCERT_EXPIRED,
        MBEDTLS_X509_BADCERT_NOT_TRUSTED | MBEDTLS_X509_BADCERT_EXPIRED,
        MBEDTLS_X509_BADCERT_NOT_TRUSTED | MBEDTLS_X509_BADCERT_CN_MISMATCH,
        MBEDTLS_X509_BADCERT_CN_MISMATCH,
    };
    // A return of 0 here does not mean the certificate was verified: the callback declines to
    // judge and leaves the flags for mbedTLS to act on.
    for (uint32_t f : untouched) {
        uint32_t flags = f;
        EXPECT_EQ(crt_bundle_verify_callback(nullptr, &root.crt, 0, &flags), 0) << f;
        EXPECT_EQ(flags, f);
    }

    // A signature changed in its last byte no longer verifies.
    root.crt.sig.p[root.crt.sig.len - 1] ^= 1;
    uint32_t flags = MBEDTLS_X509_BADCERT_NOT_TRUSTED;
    g_printed.clear();
    EXPECT_EQ(crt_bundle_verify_callback(nullptr, &root.crt, 0, &flags), MBEDTLS_ERR_X509_FATAL_ERROR);
    EXPECT_EQ(flags, static_cast<uint32_t>(MBEDTLS_X509_BADCERT_NOT_TRUSTED));
    // The error code follows this text, so the test searches for the prefix instead of comparing
    // the whole output. The message shows that the issuer was found and its key tried.
    EXPECT_NE(g_printed.find("x509-crt-bundle:PK verify failed with error"), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("x509-crt-bundle:Failed to verify certificate\n"), std::string::npos);

    // An issuer that is no root's name.
    root.crt.sig.p[root.crt.sig.len - 1] ^= 1;
    // The second XOR with 1 has just restored the signature, so from here only the issuer name is
    // altered.
    uint8_t saved = root.crt.issuer_raw.p[root.crt.issuer_raw.len - 1];
    // XOR with a nonzero mask is sure to change the byte. The edit touches the parsed copy in
    // memory, not the file.
    root.crt.issuer_raw.p[root.crt.issuer_raw.len - 1] = static_cast<uint8_t>(saved ^ 0x55);
    flags = MBEDTLS_X509_BADCERT_NOT_TRUSTED;
    g_printed.clear();
    EXPECT_EQ(crt_bundle_verify_callback(nullptr, &root.crt, 0, &flags), MBEDTLS_ERR_X509_FATAL_ERROR);
    // The exact comparison matters: with no "PK verify failed" text, the failure comes from the
    // name lookup and not from a signature check.
    EXPECT_EQ(g_printed, "x509-crt-bundle:Failed to verify certificate\n");
    root.crt.issuer_raw.p[root.crt.issuer_raw.len - 1] = saved;
}

TEST(CrtBundle, TwoRootsOfOneNameAreBothTried) {
    std::vector<std::string> files = root_files();
    ASSERT_GE(files.size(), 2u);
    Cert a, b;
    ASSERT_EQ(mbedtls_x509_crt_parse_file(&a.crt, files[0].c_str()), 0);
    ASSERT_EQ(mbedtls_x509_crt_parse_file(&b.crt, files[1].c_str()), 0);
    // a's name with b's key first, then a's own entry: a verifies through the second.
    std::vector<uint8_t> bundle = bundle_of({{a.crt.subject_raw, b.crt.pk_raw}, {a.crt.subject_raw, a.crt.pk_raw}});
    // Both entries carry the same name, so a reader that stopped at the first match would try b's
    // key, fail and never reach a's.
    ASSERT_EQ(crt_bundle_init(bundle.data(), bundle.size()), 0);
    uint32_t flags = MBEDTLS_X509_BADCERT_NOT_TRUSTED;
    EXPECT_EQ(crt_bundle_verify_callback(nullptr, &a.crt, 0, &flags), 0);
    EXPECT_EQ(flags, 0u);
    // With only the wrong key it fails.
    bundle = bundle_of({{a.crt.subject_raw, b.crt.pk_raw}});
    ASSERT_EQ(crt_bundle_init(bundle.data(), bundle.size()), 0);
    flags = MBEDTLS_X509_BADCERT_NOT_TRUSTED;
    EXPECT_EQ(crt_bundle_verify_callback(nullptr, &a.crt, 0, &flags), MBEDTLS_ERR_X509_FATAL_ERROR);
}

TEST(CrtBundle, AttachInstallsTheBuiltInBundle) {
    // The configuration needs its init before the attach call and its free afterwards; no
    // connection is opened.
    mbedtls_ssl_config conf;
    mbedtls_ssl_config_init(&conf);
    ASSERT_EQ(crt_bundle_attach(&conf), 0);
    EXPECT_GT(crt_bundle_count(), 0u);
    mbedtls_ssl_config_free(&conf);
}

}  // namespace

// ---- Whole chains through mbedTLS's verification with the bundle's callback ----------------

namespace {

// Makes a throwaway certificate hierarchy with the openssl command line tool. ok becomes true only
// if every command succeeded, so a test must check it before using any path.
struct Pki {
    std::string dir;
    bool ok = false;

    // A root, an intermediate it signs and a leaf for localhost the
    // intermediate signs; and a second root that signs nothing here.
    Pki() {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ks_crt_bundle_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            return;
        }
        // Set before the commands run, so the destructor also removes a directory left half filled
        // by a failed command.
        dir = tmpl;
        std::string d = dir + "/";
        // The && links stop at the first failure, as later steps need earlier files. ca.cnf marks
        // the intermediate as a CA, without which it could not act as the leaf's issuer, and
        // -nodes leaves keys unencrypted so nothing prompts for a passphrase. chain.pem puts the
        // leaf first because mbedTLS verifies the first certificate of the list.
        std::string cmds =
            "cd " + dir + " && "
            "printf 'basicConstraints=critical,CA:true\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > ca.cnf && "
            "printf 'subjectAltName=DNS:localhost\\n' > leaf.cnf && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 -subj '/CN=KS root' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 30 -subj '/CN=KS other' && "
            "openssl req -newkey rsa:2048 -nodes -keyout int.key -out int.csr -subj '/CN=KS intermediate' && "
            "openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -CAcreateserial -out int.pem -days 30 "
            "-extfile ca.cnf && "
            "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj '/CN=localhost' && "
            "openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -CAcreateserial -out leaf.pem -days 30 "
            "-extfile leaf.cnf && cat leaf.pem int.pem > chain.pem";
        // The parentheses make the redirection cover the whole command chain, not just its last
        // command.
        ok = std::system(("(" + cmds + ") >/dev/null 2>&1").c_str()) == 0;
    }
    ~Pki() {
        if (!dir.empty()) {
            std::system(("rm -rf '" + dir + "'").c_str());
        }
    }
    std::string path(const char *name) const { return dir + "/" + name; }
};

// flags and result of verifying the chain in file against the bundle made
// of the roots in files, for host name cn.
std::pair<int, uint32_t> verify_chain(const Pki &pki, const char *chain_file, std::vector<const char *> roots,
                                      const char *cn) {
    // Created at full size, because growing the vector would copy Cert objects and two copies
    // would free the same buffers. The entries below point into these certificates, so they must
    // stay alive until the bundle is built.
    std::vector<Cert> parsed(roots.size());
    std::vector<std::pair<mbedtls_x509_buf, mbedtls_x509_buf>> entries;
    for (size_t i = 0; i < roots.size(); i++) {
        // EXPECT is used because ASSERT can only return from a function without a result.
        EXPECT_EQ(mbedtls_x509_crt_parse_file(&parsed[i].crt, pki.path(roots[i]).c_str()), 0);
        entries.push_back({parsed[i].crt.subject_raw, parsed[i].crt.pk_raw});
    }
    // Orders entries by the raw bytes of the subject name, compared as unsigned values; a name
    // that is a prefix of another comes first.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return std::basic_string_view<unsigned char>(a.first.p, a.first.len) <
               std::basic_string_view<unsigned char>(b.first.p, b.first.len);
    });
    std::vector<uint8_t> bundle = bundle_of(entries);
    EXPECT_EQ(crt_bundle_init(bundle.data(), bundle.size()), 0);
    // The placeholder is initialised but never filled. Passed as the trusted list, it gives
    // mbedTLS no anchor of its own, so trust can come only through the callback.
    Cert chain, placeholder;
    EXPECT_EQ(mbedtls_x509_crt_parse_file(&chain.crt, pki.path(chain_file).c_str()), 0);
    uint32_t flags = 0;
    int ret = mbedtls_x509_crt_verify(&chain.crt, &placeholder.crt, nullptr, cn, &flags, crt_bundle_verify_callback,
                                      nullptr);
    return {ret, flags};
}

TEST(CrtBundleChains, IntermediateWhoseIssuerIsInTheBundle) {
    // Built once and shared by the cases, since generating four RSA keys is slow.
    Pki pki;
    ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates";
    struct Case {
        const char *what;
        const char *chain;
        std::vector<const char *> roots;
        const char *cn;
        bool verifies;
    };
    // With only other.pem bundled, the intermediate's issuer, KS root, is not found. With leaf.pem
    // alone, the missing issuer is KS intermediate, which the bundle does not hold either. The
    // wrong host name fails although the chain is good, because the callback does not clear a name
    // mismatch; a null name skips that check.
    const Case cases[] = {
        {"leaf and intermediate, root in the bundle", "chain.pem", {"root.pem", "other.pem"}, "localhost", true},
        {"root alone in the bundle", "chain.pem", {"root.pem"}, "localhost", true},
        {"root not in the bundle", "chain.pem", {"other.pem"}, "localhost", false},
        {"leaf without its intermediate", "leaf.pem", {"root.pem"}, "localhost", false},
        {"wrong host name", "chain.pem", {"root.pem"}, "example.com", false},
        {"no host name asked", "chain.pem", {"root.pem"}, nullptr, true},
    };
    for (const Case &c : cases) {
        g_printed.clear();
        auto [ret, flags] = verify_chain(pki, c.chain, c.roots, c.cn);
        EXPECT_EQ(ret == 0 && flags == 0, c.verifies) << c.what << ": " << ret << " flags " << flags << g_printed;
    }
}

}  // namespace

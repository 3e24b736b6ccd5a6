/*
 * Tests the helpers for environment variables, log capture, nginx, temp folders and test
 * certificates, largely by what is left once a helper's scope ends. The inner blocks therefore
 * matter: checks after a closing brace see the state the destructor left. Certificates are read
 * back and verified with OpenSSL itself, and the nginx test starts a real server, or is skipped
 * where none is installed.
 */
#include "tavlin_test/env.hpp"
#include "tavlin_test/log_capture.hpp"
#include "tavlin_test/nginx.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tavlin/log.hpp"
#include "tavlin_test/http_clients.hpp"

namespace tavlin_test {
namespace {

namespace fs = std::filesystem;

TEST(TestSupportTempDir, APrivateFolderRemovedWithEverythingInIt) {
  // Outlives `dir`, so the path can still be looked up after the folder is gone.
  fs::path kept;
  {
    TempDir dir("helpers-test");
    kept = dir.path();
    ASSERT_TRUE(fs::is_directory(kept));
    EXPECT_TRUE(kept.filename().string().starts_with("helpers-test-")) << kept;
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    // The mask drops the file type bits: a folder's 040700 becomes 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directories(dir / "a" / "b");
    std::ofstream(dir / "a" / "b" / "f") << "x";
    // Unless the test runs as root, entries of a folder without write permission cannot be
    // deleted, so removal depends on the destructor adding the owner's rights first.
    fs::permissions(dir / "a", fs::perms::owner_read | fs::perms::owner_exec);  // read-only folder
    TempDir other("helpers-test");
    EXPECT_NE(other.path(), kept) << "each one is new";
  }
  EXPECT_FALSE(fs::exists(kept));
}

constexpr const char* kVar = "TAVLIN_TEST_SCOPED_ENV";

// Null when the variable is unset, which the tests tell apart from an empty value.
const char* env() { return std::getenv(kVar); }

// Sets the variable, then stops the test the way a failed ASSERT does.
void set_then_fail() {
  ScopedEnv scoped(kVar, "inner");
  ASSERT_STREQ(env(), "inner");
  // A failed ASSERT returns from the function it stands in, so `scoped` is destroyed here just as
  // it would be in a test body.
  ASSERT_TRUE(false) << "stopped early";
}

TEST(TestSupportScopedEnv, RestoresTheEarlierValueOrAbsence) {
  ::unsetenv(kVar);
  {
    ScopedEnv a(kVar, "one");
    EXPECT_STREQ(env(), "one");
    a.set("two");
    EXPECT_STREQ(env(), "two");
    a.set(std::nullopt);
    EXPECT_EQ(env(), nullptr);
  }
  EXPECT_EQ(env(), nullptr) << "was absent, is absent again";
  ::setenv(kVar, "outer", 1);
  {
    ScopedEnv removed(kVar, std::nullopt);
    EXPECT_EQ(env(), nullptr);
  }
  EXPECT_STREQ(env(), "outer");
  {
    // Given no value, the constructor only remembers the present one; the destructor puts it back
    // even after a plain setenv.
    ScopedEnv kept(kVar);
    EXPECT_STREQ(env(), "outer") << "left as it was";
    ::setenv(kVar, "changed behind its back", 1);
  }
  EXPECT_STREQ(env(), "outer");
  ::unsetenv(kVar);
}

TEST(TestSupportScopedEnv, RestoresAlsoWhenAnAssertionEndedTheTestFirst) {
  ::setenv(kVar, "outer", 1);
  // Expects the fatal failure and keeps it from failing this test. By the next line set_then_fail
  // has returned, so its ScopedEnv is already gone.
  EXPECT_FATAL_FAILURE(set_then_fail(), "stopped early");
  EXPECT_STREQ(env(), "outer");
  ::unsetenv(kVar);
}

TEST(TestSupportLogCapture, SeesItsTargetOnlyAndLeavesTheLoggerAsItWas) {
  auto& logger = tavlin::log::logger("tavlin_test::capture");
  const size_t sinks_before = logger.sinks().size();
  const auto level_before = logger.level();
  {
    // The level is given so that the debug line below gets through whatever level the logger had.
    LogCapture log("tavlin_test::capture", spdlog::level::debug);
    logger.warn("disk {} full", 3);
    // Set between the two messages on purpose: the first keeps the plain "%v" form, the second
    // comes out as level, logger name and message.
    log.set_pattern("%l|%n|%v");
    logger.debug("details");
    // The sink hangs on one logger, so a line from another must not show up.
    tavlin::log::logger("tavlin_test::other").warn("not this one");
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u) << log.text();
    EXPECT_EQ(entries[0].level, spdlog::level::warn);
    EXPECT_EQ(entries[0].text, "disk 3 full");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"disk 3 full", "details"}));
    EXPECT_EQ(log.text(), "[warning] disk 3 full\n[debug] details\n");
    EXPECT_EQ(log.count_containing("full"), 1u);
    EXPECT_FALSE(log.contains("not this one"));
    EXPECT_EQ(log.formatted(),
              (std::vector<std::string>{"disk 3 full", "debug|tavlin_test::capture|details"}));
  }
  EXPECT_EQ(logger.sinks().size(), sinks_before);
  EXPECT_EQ(logger.level(), level_before);
}

template <auto F>
struct Free {
  template <class T>
  void operator()(T* p) const {
    F(p);
  }
};

std::unique_ptr<X509, Free<X509_free>> read_cert(const std::string& pem) {
  // The BIO reads the string in place, without a copy, so `pem` must outlive it. Text that is no
  // certificate gives null.
  std::unique_ptr<BIO, Free<BIO_free>> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  return std::unique_ptr<X509, Free<X509_free>>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

TEST(TestSupportTestCa, TheServerCertificateVerifiesAgainstTheCaForLoopbackNames) {
  const TestCa ca = make_test_ca();
  auto root = read_cert(ca.ca_pem);
  auto leaf = read_cert(ca.cert_pem);
  ASSERT_TRUE(root && leaf);
  std::unique_ptr<X509_STORE, Free<X509_STORE_free>> store(X509_STORE_new());
  // The store takes its own reference, so `root` still frees its own.
  X509_STORE_add_cert(store.get(), root.get());
  std::unique_ptr<X509_STORE_CTX, Free<X509_STORE_CTX_free>> ctx(X509_STORE_CTX_new());
  // No intermediate certificates are passed: the server certificate must chain straight to the
  // root in the store.
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr);
  EXPECT_EQ(X509_verify_cert(ctx.get()), 1)
      << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  EXPECT_EQ(X509_check_ip_asc(leaf.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_host(leaf.get(), "localhost", 0, 0, nullptr), 1);
  // These checks return 1 for a match, 0 for none and a negative number on error, so anything but
  // 1 is a refusal.
  EXPECT_NE(X509_check_host(leaf.get(), "example.com", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ca(root.get()), 1);
  EXPECT_EQ(X509_check_ca(leaf.get()), 0) << "the server certificate signs nothing";
  // Another CA does not vouch for this server.
  auto stranger = read_cert(make_test_ca("Another CA").ca_pem);
  std::unique_ptr<X509_STORE, Free<X509_STORE_free>> other(X509_STORE_new());
  X509_STORE_add_cert(other.get(), stranger.get());
  std::unique_ptr<X509_STORE_CTX, Free<X509_STORE_CTX_free>> ctx2(X509_STORE_CTX_new());
  X509_STORE_CTX_init(ctx2.get(), other.get(), leaf.get(), nullptr);
  EXPECT_NE(X509_verify_cert(ctx2.get()), 1);
}

TEST(TestSupportTestCa, FilesAreWrittenWithPrivateKeys) {
  TempDir dir("helpers-test");
  const TestCa ca = make_test_ca();
  ASSERT_TRUE(ca.write_to(dir.path()));
  struct Case {
    const char* name;
    const std::string* content;
    bool secret;
  } const cases[] = {{"ca.pem", &ca.ca_pem, false},
                     {"ca.key", &ca.ca_key_pem, true},
                     {"cert.pem", &ca.cert_pem, false},
                     {"key.pem", &ca.key_pem, true}};
  for (const auto& c : cases) {
    std::ifstream in(dir / c.name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *c.content) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat((dir / c.name).c_str(), &st), 0);
    // Only the two keys have to be closed to everyone but the owner; the mode of the certificates
    // is left open.
    if (c.secret) {
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    }
  }
  // The key belongs to the certificate.
  std::unique_ptr<BIO, Free<BIO_free>> bio(BIO_new_mem_buf(ca.key_pem.data(), int(ca.key_pem.size())));
  std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(key);
  // Compares the public halves. The certificate is a temporary that lives until the end of this
  // statement.
  EXPECT_EQ(X509_check_private_key(read_cert(ca.cert_pem).get(), key.get()), 1);
}

TEST(TestSupportNginx, ServesTheBodyWithTheGivenHeaders) {
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed";
  TempDir dir("helpers-nginx");
  // Declared after `dir`, so it is destroyed before the folder it works in is removed.
  Nginx nginx;
  // Works in a subfolder because start_nginx deletes its work folder before it begins.
  ASSERT_TRUE(start_nginx(nginx, {.work = dir / "nginx",
                                  .url_path = "/api/state",
                                  .body = R"({"on_air":true})",
                                  .headers = {"Cache-Control no-store"}}));
  const Reply reply = request(nginx.port, "GET", "/api/state");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"on_air":true})");
  EXPECT_EQ(reply.header("cache-control"), "no-store");
  // Comes from default_type in the config, as the path has no file extension to go by.
  EXPECT_EQ(reply.header("content-type"), "application/json");
  // The config's location matches one exact path, and no file lies at this one.
  EXPECT_EQ(request(nginx.port, "GET", "/other").status, 404);
}

}  // namespace
}  // namespace tavlin_test

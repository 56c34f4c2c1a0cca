/*
 * Turns the TLS options into a ready OpenSSL server context, or throws std::runtime_error at the
 * first setting or file that fails. Protocol range and ciphers come first, then the password
 * callback, which must be in place before the key is read, then key, chain and client
 * verification. The helpers put the system's or OpenSSL's reason into the message.
 */
#include "platform/ovHttpTls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ov::http {
namespace {

namespace ssl = boost::asio::ssl;
using boost::system::error_code;

std::string SystemMessage(int err) { return std::error_code(err, std::generic_category()).message(); }

// The error text with the reason OpenSSL queued for it.
std::string OpenSslReason(const error_code& ec) {
  std::string reason = ec.message();
  // Peeking takes the newest entry of this thread's error queue and leaves it there; 0 means the
  // queue is empty and the plain message stands alone.
  const unsigned long queued = ERR_peek_last_error();
  if (queued != 0) {
    char text[256];
    ERR_error_string_n(queued, text, sizeof text);
    reason += " (" + std::string(text) + ")";
  }
  // An entry left behind could be taken for the failure of a later TLS call on this thread.
  ERR_clear_error();
  return reason;
}

}  // namespace

std::unique_ptr<ssl::context> MakeServerTlsContext(const TlsOptions& t) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* h = ctx->native_handle();
  auto fail = [](const std::string& what, const error_code& ec) {
    throw std::runtime_error("HTTP server TLS: " + what + ": " + OpenSslReason(ec));
  };
  error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::single_dh_use, ec);
  // The message gives the version in decimal: TLS1_2_VERSION (0x0303) reads 771.
  if (t.MinVersion != 0 && SSL_CTX_set_min_proto_version(h, t.MinVersion) != 1)
    throw std::runtime_error("HTTP server TLS: minimum protocol version " + std::to_string(t.MinVersion) +
                             " is not supported");
  if (t.MaxVersion != 0 && SSL_CTX_set_max_proto_version(h, t.MaxVersion) != 1)
    throw std::runtime_error("HTTP server TLS: maximum protocol version " + std::to_string(t.MaxVersion) +
                             " is not supported");
  // This list governs TLS 1.2 and below; the TLS 1.3 suites are set apart from it.
  if (!t.CipherList.empty() && SSL_CTX_set_cipher_list(h, t.CipherList.c_str()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("HTTP server TLS: no usable cipher in \"" + t.CipherList + "\"");
  }
  // The context keeps the callback beyond this call, so the lambda holds its own copy of the
  // password, not a reference into the options.
  const std::string password = t.KeyPassword;
  ctx->set_password_callback([password](std::size_t, ssl::context::password_purpose) { return password; }, ec);
  // OpenSSL tells a missing file only as "system lib".
  auto requireReadable = [](const char* what, const std::string& path) {
    if (::access(path.c_str(), R_OK) != 0)
      throw std::runtime_error("HTTP server TLS: the " + std::string(what) + " \"" + path + "\" cannot be opened: " +
                               SystemMessage(errno));
  };
  // Key and chain are both required: an empty path fails here too, with ENOENT.
  requireReadable("key", t.KeyFile);
  requireReadable("certificate chain", t.CertFile);
  if (!t.RootCertFile.empty()) requireReadable("CA file", t.RootCertFile);
  // The key first: a certificate that does not match it then drops it, and
  // the check below names the mismatch instead of a read error.
  ctx->use_private_key_file(t.KeyFile, ssl::context::pem, ec);
  if (ec) fail("the key \"" + t.KeyFile + "\" cannot be read (wrong password or no PEM key)", ec);
  ctx->use_certificate_chain_file(t.CertFile, ec);
  if (ec) fail("the certificate chain \"" + t.CertFile + "\" cannot be read", ec);
  if (SSL_CTX_check_private_key(h) != 1) {
    ERR_clear_error();
    throw std::runtime_error("HTTP server TLS: the key \"" + t.KeyFile + "\" does not belong to the certificate \"" +
                             t.CertFile + "\"");
  }
  if (!t.RootCertFile.empty()) {
    ctx->load_verify_file(t.RootCertFile, ec);
    if (ec) fail("the CA file \"" + t.RootCertFile + "\" cannot be read", ec);
    // These names tell clients which CAs are accepted; trust itself comes from the load above. The
    // context takes ownership of the list, so it is not freed here.
    if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(t.RootCertFile.c_str())) SSL_CTX_set_client_CA_list(h, names);
  }
  // Session resumption with client certificates needs a context id.
  static const unsigned char kSessionId[] = "ovkelsrv";
  // The size less 1 drops the closing NUL: 8 of the array's 9 bytes, within OpenSSL's limit of 32.
  SSL_CTX_set_session_id_context(h, kSessionId, sizeof kSessionId - 1);
  // Mode 0 is SSL_VERIFY_NONE, which asks clients for no certificate; the null callback leaves
  // OpenSSL's own verdict in force.
  SSL_CTX_set_verify(h, t.VerifyMode, nullptr);
  if (t.VerifyDepth > 0) SSL_CTX_set_verify_depth(h, t.VerifyDepth);
  ERR_clear_error();
  return ctx;
}

}  // namespace ov::http

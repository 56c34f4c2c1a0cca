// The TLS side of the HTTP server: an OpenSSL server context from our options.
#pragma once

#include <utility>  // before Asio: Boost 1.74 under C++20 needs it

#include <boost/asio/ssl/context.hpp>

#include <memory>

#include "platform/ovHttpServer.h"

namespace ov::http {

// Certificate chain, key (with its password), protocol range, cipher list and
// client verification as Options say. Raises std::runtime_error naming the
// file or setting at fault (a wrong key password says so).
std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(const TlsOptions& options);

}  // namespace ov::http

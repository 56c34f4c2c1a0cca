// The request and reply of one HTTP exchange, as the server adapter hands them
// to a handler and sends them back. Plain values: handlers are tested without
// a socket by filling a Request and reading the Reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string Method;    // as received: "GET", "HEAD", "POST", ...
  std::string Uri;       // the target's path as received, not decoded, without the query
  std::string Document;  // the same path percent-decoded (UTF-8 bytes)
  // The unparsed parameters: the query text; for a form-encoded POST the
  // body's parameters first, joined to the query by "&".
  std::string Query;
  std::string Version;   // "HTTP/1.1"
  HeaderList Headers;    // in the order received, names as sent
  std::string Body;
  std::string PeerAddress;  // IPv4 form when the peer is IPv4-mapped
  std::uint16_t PeerPort = 0;
  std::uint16_t LocalPort = 0;
  bool Secure = false;  // arrived over TLS

  // The first header of that name (compared without regard to ASCII case), or empty.
  std::string_view Header(std::string_view name) const;
  bool IsHead() const { return Method == "HEAD"; }
};

// A file to be sent as a reply's body, read by offset. It holds no
// descriptor between reads: each read opens it anew and makes sure it is
// still the same file (device and inode), so that connections waiting for
// slow peers hold no descriptors beyond their sockets. Safe from any thread.
class FileContent {
 public:
  // Opens Path to check it (close-on-exec, non-blocking, so that a FIFO
  // cannot hold the caller); null when it cannot be opened or names no
  // regular file. Size is the file's size then.
  static std::shared_ptr<const FileContent> Open(const std::string& path);

  std::uint64_t Size() const { return FSize; }
  // Reads up to Count bytes from Offset into Into; fewer only at the file's
  // end. The count read, or -1 when the file cannot be opened or read or is
  // no longer the file that was opened (errno set).
  long long ReadAt(std::uint64_t offset, char* into, std::size_t count) const;

 private:
  FileContent(std::string path, std::uint64_t device, std::uint64_t inode, std::uint64_t size)
      : FPath(std::move(path)), FDevice(device), FInode(inode), FSize(size) {}
  const std::string FPath;
  const std::uint64_t FDevice;
  const std::uint64_t FInode;
  const std::uint64_t FSize;
};

struct Reply;
// Completes a deferred reply (Reply::Defer) with the reply to send.
using Completion = std::function<void(Reply)>;

struct Reply {
  int Status = 200;
  std::string Reason = "OK";
  std::string ContentType;      // the whole header value, charset included
  std::string ContentEncoding;  // "gzip" or empty
  HeaderList Headers;           // further header lines, sent as given
  std::string Body;             // not sent for HEAD, 1xx, 204 and 304; HEAD and 304 still send its length
  // When set, the body in place of Body: the server streams the file's
  // Size() bytes through a bounded buffer of the connection, reading it off
  // the reactor threads. A file that shrinks or is replaced meanwhile ends
  // the connection short of its length.
  std::shared_ptr<const FileContent> File;
  // Above zero: the server sends the reply once this much time has passed
  // after the handler returned, on a timer of the connection; no thread waits.
  std::chrono::milliseconds Delay{0};
  // Set when the answer waits for work that ends elsewhere: the server calls
  // it once, on the handler's thread after the handler returned, with a
  // completion, and sends the reply that completion gets (its Delay holds)
  // instead of this one. The completion is to be called once, from any
  // thread, possibly before Defer returns; no thread waits meanwhile, and a
  // completion called after the server stopped does nothing.
  std::function<void(Completion)> Defer;
};

// A handler fills the reply of one request. It may raise; the server then
// answers 500 with an empty body.
using Handler = std::function<void(const Request&, Reply&)>;

}  // namespace ov::http

// Exchange documents and zip bundles built in memory for the transfer tests
// and benchmarks: small well-formed ones, and the hostile shapes that must be
// refused cheaply (values that unpack to much more than they take, nodes
// nested so that every key is long, and elements that cost much more parsed
// than their bytes).
#pragma once

#include <zip.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "base/crypto/ovBase64.h"
#include "base/text/ovStrings.h"

namespace ov::test {

// A zip archive built in memory: each entry a name, its bytes and, for a
// link, the Unix mode bits to store.
struct ZipEntry {
  std::string Name;
  std::string Data;
  bool Link = false;
};

inline std::string MakeZip(const std::vector<ZipEntry>& Entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  zip_source_keep(target);
  for (const ZipEntry& e : Entries) {
    zip_source_t* data = zip_source_buffer(archive, e.Data.data(), e.Data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, e.Name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (e.Link) zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 (0120777u) << 16);
  }
  zip_close(archive);
  std::string bytes;
  zip_stat_t stat;
  zip_source_stat(target, &stat);
  zip_source_open(target);
  bytes.resize(stat.size);
  zip_source_read(target, bytes.data(), bytes.size());
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return bytes;
}

// A plain 1.5 document around the Content elements Body.
inline std::string PlainDocument(const std::string& Body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><q9Document FormatVersion=\"1.5\" Type=\"Default\">" + Body +
         "</q9Document>";
}

// Values compressed BINARY values of Bytes zero bytes each, in one Content
// element of RootNode: each takes about a thousandth of what it unpacks to.
inline std::string PackedValuesDocument(const std::string& RootNode, int Values, std::size_t Bytes) {
  const std::string packed = TovBase64::StrToBase64(TovStrings::CompressString(std::string(Bytes, '\0')), false);
  std::string body = "<Content RootNode=\"" + RootNode + "\">";
  for (int i = 0; i < Values; ++i)
    body += "<Property Name=\"Blob" + std::to_string(i) + "\" DataType=\"BINARY\" Compressed=\"true\">" + packed +
            "</Property>";
  return PlainDocument(body + "</Content>");
}

// Items documents of PackedValuesDocument in one zip bundle.
inline std::string PackedValuesBundle(const std::string& RootNode, int Items, int Values, std::size_t Bytes) {
  const std::string document = PackedValuesDocument(RootNode, Values, Bytes);
  std::vector<ZipEntry> entries;
  for (int i = 0; i < Items; ++i) entries.push_back({"item" + std::to_string(i) + ".xml", document});
  return MakeZip(entries);
}

// Depth nodes nested below RootNode, each named by NameLength letters, the
// innermost holding Children empty nodes: every child's key is as long as
// all the names above it together.
inline std::string NestedNodesDocument(const std::string& RootNode, int Depth, std::size_t NameLength,
                                       int Children) {
  const std::string open = "<Node Name=\"" + std::string(NameLength, 'n') + "\">";
  std::string body = "<Content RootNode=\"" + RootNode + "\">";
  body.reserve(body.size() + static_cast<std::size_t>(Depth) * (open.size() + 7) +
               static_cast<std::size_t>(Children) * 16);
  for (int i = 0; i < Depth; ++i) body += open;
  for (int i = 0; i < Children; ++i) body += "<Node Name=\"c\"/>";
  for (int i = 0; i < Depth; ++i) body += "</Node>";
  return PlainDocument(body + "</Content>");
}

// Count empty elements <Element/> in one Content element of RootNode, after
// a comment of Noise letters that do not pack, so that a zip of it keeps
// below 200 to one: a few bytes each, which parsed cost many times that.
inline std::string EmptyElementsDocument(const std::string& RootNode, const std::string& Element, std::size_t Count,
                                         std::size_t Noise = 0) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string empty = "<" + Element + "/>";
  std::string body = "<Content RootNode=\"" + RootNode + "\">";
  body.reserve(body.size() + Noise + 7);
  if (Noise > 0) {
    std::minstd_rand letters(55);
    body += "<!--";
    for (std::size_t i = 0; i < Noise; ++i) body += kLetters[letters() % 64];
    body += "-->";
  }
  // Doubled rather than appended one by one: millions of them are wanted.
  std::string elements = empty;
  while (elements.size() < Count * empty.size()) elements += elements;
  elements.resize(Count * empty.size());
  return PlainDocument(body + elements + "</Content>");
}

}  // namespace ov::test

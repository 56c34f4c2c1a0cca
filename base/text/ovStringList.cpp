/*
 * Moves string lists between files and memory: bytes are read from or written to streams, and
 * turned into UTF-16 text and back. Decode looks at the leading bytes, reports the form it found
 * through Format and returns the text; Encode takes such a form and puts the matching mark back,
 * so the two work as a pair. The file helpers open the stream, hand it to a callback and turn
 * stream failures into exceptions. The templates instantiated at the end are declared extern in
 * the header, so their code is emitted here.
 */
#include "base/text/ovStringList.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/text/ovExceptions.h"

namespace ov::string_list_detail {

namespace {

String FileError(const char16_t* Prefix, const std::string& Path, int Error) {
  String message(Prefix);
  message += Utf8ToString(Path);
  message += u"\". ";
  message += Utf8ToString(std::error_code(Error, std::generic_category()).message());
  return message;
}

}  // namespace

void WithInputFile(const std::string& Path, const std::function<void(std::istream&)>& Use) {
  std::error_code ec;
  // A folder opens fine but reads as empty; it must not load as an empty list.
  if (std::filesystem::is_directory(Path, ec))
    throw EFOpenError(FileError(u"Cannot open file \"", Path, EISDIR));
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw EFOpenError(FileError(u"Cannot open file \"", Path, errno));
  Use(in);
}

void WithOutputFile(const std::string& Path, const std::function<void(std::ostream&)>& Use) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  if (!out) throw EFCreateError(FileError(u"Cannot create file \"", Path, errno));
  Use(out);
  // Closing writes out what is still buffered, so a full disk may show only now. The test must
  // follow the close; made before it, such a loss would pass unnoticed.
  out.close();
  if (!out) throw EWriteError(std::string_view("Stream write error"));
}

std::string ReadRest(std::istream& Stream) {
  std::string bytes{std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>()};
  if (Stream.bad()) throw EReadError(std::string_view("Stream read error"));
  return bytes;
}

void WriteAll(std::ostream& Stream, std::string_view Bytes) {
  Stream.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!Stream) throw EWriteError(std::string_view("Stream write error"));
}

void RaiseIndexError(const Char* Format, int Index) {
  throw EStringListError(FormatOne(Format, IntToStr(Index)));
}

void RaiseListError(const Char* Message) {
  throw EStringListError(String(Message));
}

}  // namespace ov::string_list_detail

namespace ov {

namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
}  // namespace

String WideListTraits::Decode(std::string_view Bytes, FileFormat& Format) {
  if (Bytes.starts_with(kUtf8Bom)) {
    Format = FileFormat::Utf8Bom;
    return Utf8ToString(Bytes.substr(kUtf8Bom.size()));
  }
  if (Bytes.starts_with(kUtf16LeBom)) {
    Format = FileFormat::Utf16LE;
    Bytes.remove_prefix(kUtf16LeBom.size());
    String text;
    text.reserve(Bytes.size() / 2 + 1);
    // Low byte first: 41 00 gives 0x0041, the letter A. The bound i + 1 stops before an unpaired
    // last byte, so three bytes give one unit here and the odd byte is left to the check below.
    for (std::size_t i = 0; i + 1 < Bytes.size(); i += 2)
      text += static_cast<Char>(static_cast<unsigned char>(Bytes[i]) |
                                static_cast<unsigned char>(Bytes[i + 1]) << 8);
    // A truncated last unit is shown, not silently dropped.
    if (Bytes.size() % 2 != 0) text += u'\uFFFD';
    return text;
  }
  Format = FileFormat::Utf8;
  return Utf8ToString(Bytes);
}

std::string WideListTraits::Encode(StringView Text, FileFormat Format) {
  switch (Format) {
    case FileFormat::Utf8Bom:
      return std::string(kUtf8Bom) + StringToUtf8(Text);
    case FileFormat::Utf16LE: {
      std::string bytes(kUtf16LeBom);
      bytes.reserve(bytes.size() + Text.size() * 2);
      // Each unit is split low byte first, the order Decode joins them in; a surrogate pair passes
      // as two separate units.
      for (Char c : Text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
      }
      return bytes;
    }
    case FileFormat::Utf8:
      break;
  }
  return StringToUtf8(Text);
}

std::string WideListTraits::FileNameToPath(StringView FileName) {
  return StringToUtf8(FileName);
}

template class TStringsT<WideListTraits>;

}  // namespace ov

template class ov::TStringListT<ov::WideListTraits, TStrings, TStringList>;

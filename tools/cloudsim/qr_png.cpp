/*
 * Encodes a text as a QR code with libqrencode, paints each module as a 6 x 6 block of 8-bit grey
 * pixels inside a white border, and writes the pixels as a PNG: IHDR, one IDAT holding a zlib
 * stream of uncompressed stored blocks, and an empty IEND. QrPngDataUrl drives this path,
 * EncodeGreyPng builds the file, and Base64 turns its bytes into the text of a data: address.
 */
#include "qr_png.h"

#include <qrencode.h>

#include <algorithm>
#include <cstdint>

namespace cloudsim {
namespace {

constexpr int kScale = 6;   // pixels per module
constexpr int kBorder = 4;  // quiet zone in modules

// Table-driven CRC-32 as PNG chunks need it; the static initializer fills the table once, on the
// first call, and the register is inverted before and after the bytes.
uint32_t crc32(const std::string& data, uint32_t crc = 0) {
  static uint32_t table[256];
  static bool ready = [] {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return true;
  }();
  (void)ready;
  crc = ~crc;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  return ~crc;
}

void putU32(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v >> 24));
  out->push_back(static_cast<char>(v >> 16));
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

// The length counts only the data, while the CRC covers the four type bytes plus the data.
void chunk(std::string* png, const char* type, const std::string& data) {
  putU32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png->append(body);
  putU32(png, crc32(body));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string zlibStored(const std::string& data) {
  std::string out = "\x78\x01";
  size_t pos = 0;
  // A do-while, so empty input still gets one final block of length 0; larger input is cut into
  // blocks of at most 65535 bytes, e.g. 70000 bytes give 65535 and then a final 4465, each block
  // with its final flag, little-endian length and the length's complement.
  do {
    size_t len = std::min<size_t>(65535, data.size() - pos);
    bool last = pos + len == data.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(len & 0xff));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(~len & 0xff));
    out.push_back(static_cast<char>((~len >> 8) & 0xff));
    out.append(data, pos, len);
    pos += len;
  } while (pos < data.size());
  // Adler-32 of the uncompressed data, written big-endian after the last block.
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  putU32(&out, (b << 16) | a);
  return out;
}

}  // namespace

std::string EncodeGreyPng(const std::string& pixels, int width, int height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  putU32(&ihdr, static_cast<uint32_t>(width));
  putU32(&ihdr, static_cast<uint32_t>(height));
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  chunk(&png, "IHDR", ihdr);
  std::string raw;
  // Each row is prefixed by a filter-type byte, so raw holds height * (width + 1) bytes; pixels
  // must hold at least width * height.
  raw.reserve(static_cast<size_t>(height) * (width + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter: none
    raw.append(pixels, static_cast<size_t>(y) * width, width);
  }
  chunk(&png, "IDAT", zlibStored(raw));
  chunk(&png, "IEND", "");
  return png;
}

std::string Base64(const std::string& bytes) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(kChars[(v >> k) & 63]);
  }
  // One leftover byte gives two characters and "==", two give three characters and "="; e.g. "M"
  // becomes "TQ==".
  if (i < bytes.size()) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kChars[(v >> 18) & 63]);
    out.push_back(kChars[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kChars[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string QrPngDataUrl(const std::string& text, std::string* error) {
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  if (!code) {
    *error = "cannot encode the QR code";
    return "";
  }
  // For a 21-module code this gives 29 modules with the border, and so a 174 x 174 image.
  int modules = code->width + 2 * kBorder;
  int size = modules * kScale;
  std::string pixels(static_cast<size_t>(size) * size, '\xff');
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Bit 0 of each libqrencode byte marks a dark module; dark modules are painted 0 on the
      // white background.
      if (!(code->data[y * code->width + x] & 1)) continue;
      for (int dy = 0; dy < kScale; ++dy) {
        size_t row = static_cast<size_t>((y + kBorder) * kScale + dy) * size;
        pixels.replace(row + (x + kBorder) * kScale, kScale, kScale, '\0');
      }
    }
  }
  QRcode_free(code);
  return "data:image/png;base64," + Base64(EncodeGreyPng(pixels, size, size));
}

}  // namespace cloudsim

// A QR code of a text as a PNG image in a data: address, for the payment
// server's pay links. The PNG is written here (grey scale, stored deflate
// blocks), so no image library is needed.
#pragma once

#include <string>

namespace cloudsim {

// "data:image/png;base64,..." of a QR code for `text`; "" with *error set
// when the text cannot be encoded.
std::string QrPngDataUrl(const std::string& text, std::string* error);

// The PNG bytes of a `width` x `height` 8-bit grey image (row-major pixels).
std::string EncodeGreyPng(const std::string& pixels, int width, int height);

std::string Base64(const std::string& bytes);

}  // namespace cloudsim

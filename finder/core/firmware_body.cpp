/*
 * Recognises firmware file kinds by extension, reads a firmware file whole, and wraps its bytes in
 * the multipart form body the camera's upload page takes. Reading and body building both refuse
 * anything over kMaxFirmwareBytes, and the body's ending depends on the file kind.
 */
#include "finder/core/firmware_body.h"

#include <cctype>
#include <fstream>

namespace finder {

// Only the last path component is inspected, so a dot in a directory name does not count. "fw.ZIF"
// gives kZif, while "fw." or "fw" give nothing.
std::optional<FirmwareKind> FirmwareKindOfPath(std::string_view path) {
    std::string name = FirmwareFileName(path);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    std::string ext;
    for (char c : name.substr(dot + 1))
        ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "zif")
        return FirmwareKind::kZif;
    if (ext == "zf2")
        return FirmwareKind::kZf2;
    if (ext == "dat")
        return FirmwareKind::kDat;
    return std::nullopt;
}

std::string FirmwareFileName(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

discovery::Result<std::string, BodyError> BuildFirmwareBody(FirmwareKind kind,
                                                            std::string_view fileName,
                                                            std::string_view fileBytes) {
    // The checks run in this order, so an empty file reports kEmptyFile even when its name is also
    // bad.
    if (fileBytes.empty())
        return BodyError::kEmptyFile;
    if (fileBytes.size() > kMaxFirmwareBytes)
        return BodyError::kTooLarge;
    // The name sits inside a quoted header value: a quote or a line break would end it early.
    if (fileName.empty())
        return BodyError::kBadName;
    for (char c : fileName)
        if (c == '"' || c == '\r' || c == '\n' || c == '\0')
            return BodyError::kBadName;

    std::string body;
    // The extra 256 bytes cover the headers and delimiters around the file, so the string does not
    // have to grow.
    body.reserve(fileBytes.size() + 256);
    // The body opens with CR LF before the first delimiter.
    body += "\r\n--";
    body += kFirmwareBoundary;
    body += "\r\nContent-Disposition: form-data; name=\"filenm\"; filename=\"";
    body += fileName;
    body += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += fileBytes;
    // kAny and kDat get CR LF between the file bytes and the closing delimiter; zif and zf2 do
    // not.
    if (kind != FirmwareKind::kZif && kind != FirmwareKind::kZf2)
        body += "\r\n";
    body += "--";
    body += kFirmwareBoundary;
    body += "--\r\n";
    return body;
}

std::optional<std::string> ReadFirmwareFile(const std::string& path) {
    // Opening at the end lets tellg give the file size before any byte is read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    std::streamoff size = in.tellg();
    if (size < 0 || static_cast<unsigned long long>(size) > kMaxFirmwareBytes)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    // A read that stops short, or a file that shrank after its size was taken, yields nothing
    // rather than a partly filled buffer.
    if (!in.read(bytes.data(), size) || in.gcount() != size)
        return std::nullopt;
    return bytes;
}

}  // namespace finder

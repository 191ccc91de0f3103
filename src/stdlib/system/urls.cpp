/*
 * Filters script URLs by their characters and scheme, then starts the desktop's opener on those
 * that pass.
 */
#include "stdlib/system/urls.h"

#include <cstddef>
#include <string>

#include "platform/process.h"

namespace tb::stdlib {

namespace {

// Lowers the letters A to Z of text but not of prefix, so prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsOpenableUrl(std::string_view url) {
    for (const char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    // The size test refuses a bare scheme such as "mailto:".
    for (std::string_view scheme : {"http://", "https://", "ftp://", "mailto:"})
        if (StartsWithNoCase(url, scheme) && url.size() > scheme.size()) return true;
    return false;
}

ErrorCode OpenScriptUrl(std::string_view url) {
    if (!IsOpenableUrl(url)) return ERR_BADURL;
    return platform::OpenWithDesktop(std::string(url).c_str(), 0);
}

}  // namespace tb::stdlib

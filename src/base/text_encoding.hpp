#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reading text that arrives in a legacy or declared encoding, by the WHATWG Encoding Standard:
// its labels, its decoders (every malformed sequence becomes U+FFFD; decoding never fails) and
// its byte-order-mark rule. The output is always UTF-8.
namespace sondrel {

// The standard's name of the encoding a label names ("latin1" gives "windows-1252"): ASCII white
// space around it removed, letters compared without case. None for a label the standard does not
// define.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The "charset" parameter of a Content-Type value parsed as a MIME type (WHATWG MIME Sniffing):
// none when the value does not parse or has no such parameter.
std::optional<std::string> mime_charset(std::string_view content_type);

// `bytes` decoded from the encoding named `encoding` (a name encoding_for_label gives), without
// any byte-order-mark sniffing; an unknown name decodes as UTF-8.
std::string decode_text(std::string_view bytes, std::string_view encoding);

// An HTTP body as text: the encoding is the Content-Type's charset when that resolves to one,
// UTF-8 otherwise (no header, a header holding anything but visible ASCII and tabs, a value that
// is not a MIME type, no charset, an unknown label); a byte-order mark at the start (UTF-8,
// UTF-16LE or UTF-16BE) overrides it and is removed.
std::string decode_http_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace sondrel

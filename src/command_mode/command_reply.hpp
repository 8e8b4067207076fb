#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "command_mode/command_request.hpp"
#include "markdown/markdown_document.hpp"

namespace sondrel::command_mode {

// A text made ready to paste: plain text for targets that take only that, else the parsed
// document (with an empty `plain`).
struct PreparedAnswer {
  std::string plain;
  std::optional<markdown::MarkdownDocument> document;
};

// Shown in the answer bubble.
struct Answer {
  std::string text;  // Markdown as the service wrote it; may be empty
  std::vector<Citation> citations;
  std::vector<VisualCard> cards;
  std::optional<std::string> source_url;  // never empty
};

// Pasted into the focused application.
struct Paste {
  PreparedAnswer prepared;
  std::string markdown;  // the reply text as received
};

// What a command gives back, from the command service or the local edit.
using CommandReply = std::variant<Answer, Paste>;

// `markdown` for a paste into `app_name`: its trimmed text alone when it parses to no blocks;
// for a code editor or a terminal the document rendered as plain text; for every other target
// an empty `plain` and the document.
PreparedAnswer prepare_answer_text(std::string_view markdown, std::string_view app_name);

// The plain text of a prepared answer: `plain` (untrimmed) when it is not blank, else the
// document rendered as plain text for `app_name`, else empty.
std::string answer_plain_text(const PreparedAnswer& prepared, std::string_view app_name);

// The reply of a read envelope. An answer whose cards hold a weather card and no finance chart
// has an empty text (the card carries it); a paste drops the cards. A follow-up never pastes: a
// paste becomes an answer of the reply text alone (no citations, cards or source).
CommandReply command_reply_from_envelope(CommandEnvelope envelope, std::string_view app_name,
                                         bool follow_up);

}  // namespace sondrel::command_mode

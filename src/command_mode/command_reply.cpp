#include "command_mode/command_reply.hpp"

#include <utility>

#include "base/text.hpp"
#include "rich_text/markdown_plain.hpp"
#include "rich_text/paste_target.hpp"

namespace sondrel::command_mode {

PreparedAnswer prepare_answer_text(std::string_view markdown, std::string_view app_name) {
  markdown::MarkdownDocument document = markdown::parse_markdown(markdown);
  if (document.blocks.empty()) return {std::string(trim(markdown)), std::nullopt};
  rich_text::PasteTargetKind kind = rich_text::classify_paste_target(app_name);
  if (kind == rich_text::PasteTargetKind::Editor || kind == rich_text::PasteTargetKind::Terminal) {
    return {rich_text::render_markdown_plain(document, app_name), std::nullopt};
  }
  return {std::string(), std::move(document)};
}

std::string answer_plain_text(const PreparedAnswer& prepared, std::string_view app_name) {
  if (!trim(prepared.plain).empty()) return prepared.plain;
  if (prepared.document) return rich_text::render_markdown_plain(*prepared.document, app_name);
  return {};
}

CommandReply command_reply_from_envelope(CommandEnvelope envelope, std::string_view app_name,
                                         bool follow_up) {
  if (envelope.action == CommandAction::paste) {
    if (follow_up) return Answer{std::move(envelope.text), {}, {}, std::nullopt};
    PreparedAnswer prepared = prepare_answer_text(envelope.text, app_name);
    return Paste{std::move(prepared), std::move(envelope.text)};
  }
  Answer answer{std::move(envelope.text), std::move(envelope.citations), std::move(envelope.cards),
                std::move(envelope.source_url)};
  if (weather_card_carries_answer(answer.cards)) answer.text.clear();
  return answer;
}

}  // namespace sondrel::command_mode

#include "command_mode/command_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel::command_mode::command_reply_test {
namespace {

TEST(PrepareAnswerText, PlainForEditorsAndTerminalsAndADocumentForTheRest) {
  struct Case {
    std::string markdown;
    std::string app;
    std::string plain;
    size_t blocks;  // 0: no document
  };
  const std::vector<Case> cases = {
      {"**Hi** there", "GNOME Terminal", "Hi there", 0},
      {"**Hi** there", "Visual Studio Code", "Hi there", 0},
      {"# Title\n\nBody", "Slack", "", 2},
      {"# Title\n\nBody", "Zork Deluxe", "", 2},  // unknown targets get the document too
      {"   \n\t ", "GNOME Terminal", "", 0},      // no blocks: the trimmed text alone
      {"   \n\t ", "Slack", "", 0},
  };
  for (const Case& c : cases) {
    PreparedAnswer prepared = prepare_answer_text(c.markdown, c.app);
    EXPECT_EQ(prepared.plain, c.plain) << c.markdown << " / " << c.app;
    EXPECT_EQ(prepared.document ? prepared.document->blocks.size() : 0, c.blocks)
        << c.markdown << " / " << c.app;
    EXPECT_EQ(prepared.document.has_value(), c.blocks > 0) << c.markdown << " / " << c.app;
  }
}

TEST(AnswerPlainText, BlankPlainFallsBackToTheRenderedDocument) {
  PreparedAnswer with_document = prepare_answer_text("**Hi** there", "Slack");
  EXPECT_EQ(answer_plain_text(with_document, "Slack"), "Hi there");
  with_document.plain = " \n ";
  EXPECT_EQ(answer_plain_text(with_document, "Slack"), "Hi there");
  with_document.plain = " kept as it is ";
  EXPECT_EQ(answer_plain_text(with_document, "Slack"), " kept as it is ");
  EXPECT_EQ(answer_plain_text(PreparedAnswer{}, "Slack"), "");
}

CommandEnvelope envelope(CommandAction action, std::vector<VisualCard> cards) {
  CommandEnvelope e;
  e.action = action;
  e.text = "**It** is sunny";
  e.citations = {{"https://a.example/", "A"}};
  e.cards = std::move(cards);
  e.source_url = "https://a.example/";
  return e;
}

TEST(CommandReplyFromEnvelope, AppliesTheCardRulesAndNeverPastesAFollowUp) {
  const VisualCard weather = Weather{};
  const VisualCard chart = FinanceChart{};
  const VisualCard notice = Notice{"T", "B"};

  // An answer keeps everything; a weather card without a chart empties its text.
  for (auto [cards, text] : std::vector<std::pair<std::vector<VisualCard>, std::string>>{
           {{}, "**It** is sunny"},
           {{notice}, "**It** is sunny"},
           {{weather, notice}, ""},
           {{weather, chart}, "**It** is sunny"},
       }) {
    CommandReply reply =
        command_reply_from_envelope(envelope(CommandAction::answer, cards), "Slack", false);
    ASSERT_TRUE(std::holds_alternative<Answer>(reply));
    const Answer& answer = std::get<Answer>(reply);
    EXPECT_EQ(answer.text, text) << cards.size();
    EXPECT_EQ(answer.cards, cards);
    EXPECT_EQ(answer.citations.size(), 1u);
    EXPECT_EQ(answer.source_url, "https://a.example/");
  }

  // A paste is prepared for the target; its cards are dropped.
  CommandReply paste = command_reply_from_envelope(envelope(CommandAction::paste, {weather}),
                                                   "GNOME Terminal", false);
  ASSERT_TRUE(std::holds_alternative<Paste>(paste));
  EXPECT_EQ(std::get<Paste>(paste).markdown, "**It** is sunny");
  EXPECT_EQ(std::get<Paste>(paste).prepared.plain, "It is sunny");
  EXPECT_FALSE(std::get<Paste>(paste).prepared.document);

  // A follow-up's paste becomes an answer of the raw text alone, cards and all dropped.
  CommandReply follow_up =
      command_reply_from_envelope(envelope(CommandAction::paste, {weather}), "FollowUp", true);
  ASSERT_TRUE(std::holds_alternative<Answer>(follow_up));
  const Answer& coerced = std::get<Answer>(follow_up);
  EXPECT_EQ(coerced.text, "**It** is sunny");
  EXPECT_TRUE(coerced.citations.empty());
  EXPECT_TRUE(coerced.cards.empty());
  EXPECT_EQ(coerced.source_url, std::nullopt);
}

}  // namespace
}  // namespace sondrel::command_mode::command_reply_test

#include "meetings/speaker_naming.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/text.hpp"
#include "meetings/meeting_library.hpp"
#include "meetings/store_fixture.hpp"

namespace sondrel::meetings {
namespace {

using testing::kUserId;
using testing::meeting_id;
using testing::small_meeting;
using testing::StoreFixture;

const std::optional<std::string> kSignedIn = std::string(kUserId);

SpeakerGuess guess(std::string speaker_id, std::string name) {
  return SpeakerGuess{
      .speaker_id = std::move(speaker_id), .name = std::move(name), .evidence = "", .ref = 1};
}

// Ana (s1), an unnamed s2 and Bob (s3), with tokens of s2 in the summary's texts and the chat.
Meeting people_meeting() {
  Meeting m = small_meeting(meeting_id(1));
  m.speakers = {{"s1", "Ana"}, {"s2", std::nullopt}, {"s3", "Bob"}};
  m.turns = {{"s1", 0, 1, "Hi"}, {"s2", 1, 2, "Hello"}, {"s3", 2, 3, "Hey"}, {"s2", 3, 4, "Bye"}};
  Summary summary;
  summary.overview = "{s2} and {s3} agreed; {s2}{s2} twice";
  summary.action_items = {ActionItem{.task = "Ask {s2}", .owner = "{s2}"}};
  summary.speaker_guesses = {guess("s2", "Ana"), guess("s3", "Robert"), guess("s2", "Anna")};
  m.summary = summary;
  m.chat = {{"user", "What did {s2} say?", 5}, {"assistant", "{s2} said bye to {s1}", 6}};
  return m;
}

TEST(SpeakerNameFromInput, TrimsWhiteSpaceAndCutsToSixtyCharacters) {
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "é";
  EXPECT_EQ(speaker_name_from_input("\u3000 Ana\u00a0\t"), "Ana");
  EXPECT_EQ(speaker_name_from_input(" \u2028 "), "");
  EXPECT_EQ(char_count(speaker_name_from_input(" " + accented)), 60u);
  EXPECT_EQ(speaker_name_from_input(" " + accented).size(), 120u);
  // Inner white space counts towards the 60.
  EXPECT_EQ(speaker_name_from_input(std::string(30, 'a') + "   " + std::string(40, 'b')),
            std::string(30, 'a') + "   " + std::string(27, 'b'));
}

TEST(ReplaceAll, LeftToRightWithoutOverlaps) {
  EXPECT_EQ(replace_all("{s2}{s2}x{s2", "{s2}", "{s10}"), "{s10}{s10}x{s2");
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("", "{s2}", "{s1}"), "");
}

TEST(MeetingSetSpeakerName, RenamesOrMerges) {
  struct Case {
    const char* label;
    std::string speaker_id;
    std::string name;
    std::function<void(Meeting&)> expect;  // from people_meeting() to the stored result
  };
  const std::vector<Case> cases = {
      {"blank name", "s2", " \t ",
       [](Meeting& m) {
         m.speakers[1].name = std::nullopt;
         m.summary->speaker_guesses = {guess("s3", "Robert")};
       }},
      {"plain rename", "s2", "  Cleo ",
       [](Meeting& m) {
         m.speakers[1].name = "Cleo";
         m.summary->speaker_guesses = {guess("s3", "Robert")};
       }},
      {"merge in other letter case", "s2", "aNA",
       [](Meeting& m) {
         m.speakers = {{"s1", "Ana"}, {"s3", "Bob"}};
         m.turns[1].speaker_id = "s1";
         m.turns[3].speaker_id = "s1";
         m.summary->overview = "{s1} and {s3} agreed; {s1}{s1} twice";
         m.summary->action_items = {ActionItem{.task = "Ask {s1}", .owner = "{s1}"}};
         m.summary->speaker_guesses = {guess("s3", "Robert")};
         m.chat[0].content = "What did {s1} say?";
         m.chat[1].content = "{s1} said bye to {s1}";
       }},
      {"own name in other case", "s1", "ANA", [](Meeting& m) { m.speakers[0].name = "ANA"; }},
      {"unknown id", "s9", "Zed", [](Meeting&) {}},
      {"unknown id with an existing name merges nothing away", "s9", "bob", [](Meeting&) {}},
  };
  for (const Case& c : cases) {
    StoreFixture f;
    MeetingLibrary library(*f.store);
    Meeting m = people_meeting();
    f.place(m);
    ASSERT_TRUE(library.meeting_set_speaker_name(&f.shell, kSignedIn, m.id, c.speaker_id, c.name))
        << c.label;
    Meeting expected = m;
    c.expect(expected);
    Meeting stored = f.stored(m.id);
    stored.updated_at_ms = expected.updated_at_ms;
    EXPECT_EQ(stored, expected) << c.label;
    EXPECT_EQ(f.updated_events().size(), 1u) << c.label;
  }
}

TEST(MeetingSetSpeakerName, MergeWithoutSummaryAndIntoATargetWhoseTokenDoesNotRead) {
  StoreFixture f;
  MeetingLibrary library(*f.store);
  Meeting plain = people_meeting();
  plain.summary.reset();
  f.place(plain);
  ASSERT_TRUE(library.meeting_set_speaker_name(&f.shell, kSignedIn, plain.id, "s2", "Bob"));
  Meeting stored = f.stored(plain.id);
  EXPECT_FALSE(stored.summary.has_value());
  EXPECT_EQ(stored.speakers, (std::vector<Speaker>{{"s1", "Ana"}, {"s3", "Bob"}}));
  EXPECT_EQ(stored.chat[1].content, "{s3} said bye to {s1}");

  // The target's id holds a quotation mark: written into the summary's text it breaks the JSON,
  // so the summary keeps its tokens (its guesses still go) while the rest of the merge is stored.
  Meeting odd = people_meeting();
  odd.id = meeting_id(2);
  odd.speakers[0].id = "q\"";
  f.place(odd);
  ASSERT_TRUE(library.meeting_set_speaker_name(&f.shell, kSignedIn, odd.id, "s2", "Ana"));
  stored = f.stored(odd.id);
  EXPECT_EQ(stored.speakers, (std::vector<Speaker>{{"q\"", "Ana"}, {"s3", "Bob"}}));
  EXPECT_EQ(stored.turns[1].speaker_id, "q\"");
  EXPECT_EQ(stored.summary->overview, odd.summary->overview);
  EXPECT_EQ(stored.summary->action_items, odd.summary->action_items);
  EXPECT_EQ(stored.summary->speaker_guesses, (std::vector<SpeakerGuess>{guess("s3", "Robert")}));
  EXPECT_EQ(stored.chat[0].content, "What did {q\"} say?");
}

TEST(MeetingDismissSpeakerGuess, DropsEveryGuessOfTheIdByteForByte) {
  StoreFixture f;
  MeetingLibrary library(*f.store);
  Meeting m = people_meeting();
  f.place(m);
  // Not trimmed: " s2" is another id.
  ASSERT_TRUE(library.meeting_dismiss_speaker_guess(&f.shell, kSignedIn, m.id, " s2"));
  EXPECT_EQ(f.stored(m.id), m);
  EXPECT_EQ(f.syncs(), 0u);
  ASSERT_TRUE(library.meeting_dismiss_speaker_guess(&f.shell, kSignedIn, m.id, "s2"));
  Meeting expected = m;
  expected.summary->speaker_guesses = {guess("s3", "Robert")};
  Meeting stored = f.stored(m.id);
  EXPECT_GT(stored.updated_at_ms, m.updated_at_ms);
  stored.updated_at_ms = m.updated_at_ms;
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(f.syncs(), 1u);

  Meeting plain = small_meeting(meeting_id(2));
  f.place(plain);
  const std::string before = f.document(plain.id);
  ASSERT_TRUE(library.meeting_dismiss_speaker_guess(&f.shell, kSignedIn, plain.id, "s1"));
  EXPECT_EQ(f.document(plain.id), before);
  EXPECT_EQ(f.updated_events().size(), 3u);
  EXPECT_EQ(f.syncs(), 1u);
}

TEST(MeetingTagTurns, FindsOrAddsTheSpeaker) {
  struct Case {
    const char* label;
    std::vector<uint64_t> indexes;
    std::string name;
    std::vector<Speaker> speakers;
    std::vector<std::string> turn_speakers;
  };
  const std::vector<Speaker> start = {{"s1", "Ana"}, {"s2", std::nullopt}, {"s10", "Bob"}};
  for (const Case& c : std::vector<Case>{
           {"new name after s10",
            {0, 2},
            " Cleo ",
            {start[0], start[1], start[2], {"s11", "Cleo"}},
            {"s11", "s2", "s11"}},
           {"only out-of-range indexes",
            {3, 99},
            "Cleo",
            {start[0], start[1], start[2], {"s11", "Cleo"}},
            {"s1", "s2", "s10"}},
           {"other-case reuse", {1}, "BOB", start, {"s1", "s10", "s10"}},
       }) {
    StoreFixture f;
    MeetingLibrary library(*f.store);
    Meeting m = small_meeting(meeting_id(1));
    m.speakers = start;
    m.turns = {{"s1", 0, 1, "a"}, {"s2", 1, 2, "b"}, {"s10", 2, 3, "c"}};
    f.place(m);
    ASSERT_TRUE(library.meeting_tag_turns(&f.shell, kSignedIn, m.id, c.indexes, c.name)) << c.label;
    Meeting stored = f.stored(m.id);
    EXPECT_EQ(stored.speakers, c.speakers) << c.label;
    std::vector<std::string> turn_speakers;
    for (const Turn& t : stored.turns) turn_speakers.push_back(t.speaker_id);
    EXPECT_EQ(turn_speakers, c.turn_speakers) << c.label;
  }
}

TEST(SpeakerCommands, SignInUnknownMeetingsAndTheBlankTag) {
  StoreFixture f;
  MeetingLibrary library(*f.store);
  Meeting m = people_meeting();
  f.place(m);
  const std::string before = f.document(m.id);
  for (const std::optional<std::string>& user :
       std::vector<std::optional<std::string>>{std::nullopt, std::string()}) {
    EXPECT_EQ(library.meeting_set_speaker_name(&f.shell, user, m.id, "s2", "Cleo").error().message,
              kSignInToUseMeetings);
    EXPECT_EQ(library.meeting_dismiss_speaker_guess(&f.shell, user, m.id, "s2").error().message,
              kSignInToUseMeetings);
    EXPECT_EQ(library.meeting_tag_turns(&f.shell, user, m.id, {0}, "Cleo").error().message,
              kSignInToUseMeetings);
    // A blank name answers before the account is asked.
    EXPECT_TRUE(library.meeting_tag_turns(&f.shell, user, m.id, {0}, " \u3000"));
  }
  EXPECT_TRUE(library.meeting_tag_turns(&f.shell, kSignedIn, m.id, {0}, ""));
  for (const std::string& id : {meeting_id(7), std::string("not-an-id")}) {
    EXPECT_EQ(
        library.meeting_set_speaker_name(&f.shell, kSignedIn, id, "s2", "Cleo").error().message,
        kUnknownMeeting);
    EXPECT_EQ(library.meeting_dismiss_speaker_guess(&f.shell, kSignedIn, id, "s2").error().message,
              kUnknownMeeting);
    EXPECT_EQ(library.meeting_tag_turns(&f.shell, kSignedIn, id, {0}, "Cleo").error().message,
              kUnknownMeeting);
  }
  EXPECT_EQ(f.document(m.id), before);
  EXPECT_TRUE(f.updated_events().empty());
}

}  // namespace
}  // namespace sondrel::meetings
